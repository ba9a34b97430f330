#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

struct TelemetrySessionSummary;
class TelemetryRecordList;

// The two forms of the body posted to "/api/v1/client-diagnostics": one
// finished game client session, or one failed launcher operation. Both are
// compact JSON with their keys in ascending order.

// The session form. uploadId is the lower-case hex SHA-256 of the session's
// hash file; sdkVersion and buildId are what the logs gave (checked here).
QByteArray buildSessionDocument(const QString &uploadId, quint32 processId, const QDateTime &startedAt,
                                const QString &sdkVersion, const QString &buildId,
                                const TelemetrySessionSummary &summary, const TelemetryRecordList &records);

// The launcher failure form: one record carrying the redacted detail.
QByteArray buildLauncherFailureDocument(const QString &operation, const QString &gameId, const QString &detail);

// The detail is the only free text that leaves the machine, and it carries
// outside text (error strings with URLs, paths, ids). Removes control
// characters, lone halves of surrogate pairs, the secret parts of URLs, GUIDs,
// the home folder, folders named after the login name and e-mail addresses,
// simplifies white space and keeps the first 900 characters.
QString redactDetail(const QString &detail);
