#pragma once

#include <QString>
#include <QStringList>

// Staging folders that a helper program works from on its own. A launcher
// that ended during its work (killed, the session ended) leaves its folder
// behind, and no later run would ever look at it again; the id of the helper
// written into a folder tells a later launcher which of them are still in use.
namespace AbandonedStaging {

// Records processId as the helper working from folder.
bool recordHelper(const QString &folder, qint64 processId);

// The folders directly below parent, but keep and those whose recorded
// helper still runs.
QStringList find(const QString &parent, const QString &keep);

} // namespace AbandonedStaging
