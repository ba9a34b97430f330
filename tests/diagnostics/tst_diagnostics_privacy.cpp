#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <memory>

#include "ClientTelemetryUploadServiceTestAccess.h"
#include "TelemetryFolder.h"
#include "accounts/AuthenticationFixture.h"
#include "accounts/SecretScan.h"
#include "diagnostics/ClientTelemetryUploadService.h"

using namespace Qt::StringLiterals;

namespace {

using Access = ClientTelemetryUploadServiceTestAccess;

const QString uploadPath = u"/api/v1/client-diagnostics"_s;

// Keys a game client may well write that are not whitelisted; each carries
// an identifier-shaped value, so only the key rule keeps it back.
const char *const freeKeys[] = {"message", "user", "username", "email", "path", "file", "url", "account_id",
                                "character", "ip", "command_line", "stack", "details", "token", "ticket",
                                "installation_id", "window_title", "Operation", "moduleOffset", "crashId"};
const char *const identifierKeys[] = {"operation", "error", "source", "reason", "packet_header", "recovery_path",
                                      "callback", "slowest_callback", "hook", "kind", "outcome"};
const char16_t unsafeCharacters[] = {u' ', u'@', u'/', u'\\', u'?'};

void collectStrings(const QJsonValue &value, QStringList &strings)
{
    if (value.isString()) {
        strings.append(value.toString());
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            collectStrings(item, strings);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            strings.append(it.key());
            collectStrings(it.value(), strings);
        }
    }
}

} // namespace

class DiagnosticsPrivacyTest : public QObject
{
    Q_OBJECT

private:
    QStringList canaries;

    QString canary(const QString &name)
    {
        const QString value = u"qzc"_s + name;
        canaries.append(value);
        return value;
    }

    // One session's lines: every canary of the session side, and one
    // ordinary warning so that the session is uploaded.
    QByteArray sessionLines(const QString &tag)
    {
        QByteArray lines;
        QJsonObject free{{u"severity"_s, u"error"_s}, {u"event"_s, u"render.fail"_s}};
        for (const char *key : freeKeys)
            free.insert(QLatin1StringView(key), canary(tag + u"free"_s + QString::number(free.size())));
        lines += QJsonDocument(free).toJson(QJsonDocument::Compact) + '\n';

        int n = 0;
        for (const char16_t unsafe : unsafeCharacters) {
            QJsonObject object{{u"severity"_s, u"warning"_s}, {u"event"_s, u"texture.upload"_s}};
            for (const char *key : identifierKeys)
                object.insert(QLatin1StringView(key), canary(tag + u"id"_s + QString::number(++n)) + QChar(unsafe) + u"x"_s);
            object.insert(u"module"_s, canary(tag + u"module"_s + QString::number(n)) + u".dll"_s);
            object.insert(u"crash_id"_s, canary(tag + u"crash"_s + QString::number(n)) + QChar(unsafe));
            lines += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';

            const QJsonObject event{{u"severity"_s, u"critical"_s},
                                    {u"event"_s, canary(tag + u"event"_s + QString::number(n)) + QChar(unsafe) + u"x"_s}};
            lines += QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
        }
        const QJsonObject versions{{u"severity"_s, u"warning"_s},
                                   {u"event"_s, u"client.start"_s},
                                   {u"sdk_version"_s, canary(tag + u"sdk"_s)},
                                   {u"build_id"_s, canary(tag + u"build"_s)},
                                   {u"timestamp"_s, canary(tag + u"time"_s)}};
        lines += QJsonDocument(versions).toJson(QJsonDocument::Compact) + '\n';
        return lines;
    }

private Q_SLOTS:
    void nothingPlantedLeaves()
    {
        AuthenticationFixture f;
        QVERIFY(f.start());
        f.addAccount(u"mira"_s, u"correct horse"_s);
        QVERIFY(f.signIn(u"mira"_s, u"correct horse"_s, false));
        f.accounts.addAuthenticatedRoute("POST", uploadPath,
                                         [](const BackendDouble::Request &, const AccountBackend::Account &) {
                                             return BackendDouble::Answer::json(200, R"({"accepted":true,"schemaVersion":1})");
                                         });

        TelemetryFolder folder;
        const QDateTime startedAt(QDate(2025, 3, 1), QTime(12, 30, 5, 250), Qt::UTC);
        folder.writeSession(TelemetryFolder::stem(startedAt, TelemetryFolder::endedProcessId()), sessionLines(u"main"_s),
                            sessionLines(u"exc"_s));

        ClientTelemetryUploadService service(f.transport.get(), f.service.get(), folder.path());
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", "/home/QzcHomeFolder");
        canaries.append(u"QzcHomeFolder"_s);
        const QString installationId = u"3f1c2b7a-9d4e-4a61-8b2f-0c5d6e7f8a91"_s;
        const QString ticket = u"D2C9E7A0-51B4-4C8E-9F3A-6B7D8E9F0A1B"_s;
        canaries << u"3f1c2b7a"_s << u"d2c9e7a0"_s << u"qzcuser"_s << u"qzcpass"_s << u"qzcsig"_s << u"qzcfrag"_s
                 << u"qzcmail"_s;
        const QStringList details{
            u"cannot open /HOME/qzchomefolder/saves/a.dat"_s,
            u"cannot open \\home\\QZCHOMEFOLDER\\b.dat\r\n"_s,
            u"Artifact download failed: Error transferring https://qzcuser:qzcpass@cdn.test/f?sig=qzcsig#qzcfrag - server replied: Not Found"_s,
            u"account qzcmail@example.net was refused"_s,
            u"installation "_s + installationId + u" ticket "_s + ticket,
        };
        for (const QString &detail : details)
            service.recordLauncherFailure(u"game.launch"_s, u"varnoke-2006"_s, detail);
        qputenv("HOME", savedHome);

        QSignalSpy sessions(&service, &ClientTelemetryUploadService::actionableSessionUploaded);
        service.uploadPending();
        QTRY_VERIFY_WITH_TIMEOUT(Access::idle(service) && sessions.size() == 1
                                     && Access::pendingFailures(service).isEmpty(),
                                 20000);

        const QList<BackendDouble::Request> uploads = f.requestsTo(uploadPath);
        QCOMPARE(uploads.size(), 1 + details.size());
        for (const BackendDouble::Request &request : uploads) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
            QCOMPARE(error.error, QJsonParseError::NoError);
            QStringList strings;
            collectStrings(document.object(), strings);
            for (const QString &text : std::as_const(strings)) {
                for (const QString &planted : std::as_const(canaries))
                    QVERIFY2(!text.contains(planted, Qt::CaseInsensitive), qPrintable(text));
            }
            for (const QString &planted : std::as_const(canaries)) {
                for (const QString &form : {planted, planted.toLower(), planted.toUpper()}) {
                    for (const QByteArray &needle : SecretScan::encodingsOf(form))
                        QVERIFY2(!request.body.contains(needle), needle.constData());
                }
            }
        }
        // What was meant to pass did pass.
        QJsonObject session;
        QStringList sentDetails;
        for (const BackendDouble::Request &request : uploads) {
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            if (body.contains("origin"_L1))
                sentDetails.append(body["records"_L1][0]["detail"_L1].toString());
            else
                session = body;
        }
        QCOMPARE(session["sdkVersion"_L1].toString(), u"unknown"_s);
        QCOMPARE(session["clientBuildId"_L1].toString(), u"unknown"_s);
        QVERIFY(session["summary"_L1]["invalidEventCount"_L1].toInteger() > 0);
        QCOMPARE(sentDetails,
                 (QStringList{u"cannot open %USERPROFILE%/saves/a.dat"_s, u"cannot open %USERPROFILE%\\b.dat"_s,
                              u"Artifact download failed: Error transferring https://<redacted>@cdn.test/f?<redacted>#<redacted> - server replied: Not Found"_s,
                              u"account <redacted-email> was refused"_s,
                              u"installation <redacted-id> ticket <redacted-id>"_s}));
    }
};

QTEST_GUILESS_MAIN(DiagnosticsPrivacyTest)
#include "tst_diagnostics_privacy.moc"
