#pragma once

#include <QString>
#include <QtGlobal>

class QMessageLogContext;

// The launcher's log: every Qt message of any thread becomes one compact JSON
// object on one line of "launcher.jsonl" in the per-user "logs" folder,
// rotated by size into ".1" to ".4". Installed once at start-up as Qt's
// message handler; there is no instance.
namespace StructuredLogger {

bool install(QString &error);
QString logDirectory();
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
void rotateIfNeeded();
QString levelName(QtMsgType type);

// Size at which the live file moves to generation ".1".
inline constexpr qint64 rotationBytes = 2097152;
inline constexpr int generations = 4;

} // namespace StructuredLogger
