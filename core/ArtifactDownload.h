#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkReply;

// One streamed artifact GET. The body leaves as chunks the moment they
// arrive (it is never gathered here) and the end is reported exactly once.
// Every redirect is held until its target passed the URL policy.
class ArtifactDownload : public QObject
{
    Q_OBJECT

public:
    ArtifactDownload(QNetworkReply *reply, bool allowLoopbackHttp, QObject *parent);
    // Stops a running download without a signal.
    ~ArtifactDownload() override;

    // Ends a running download; finished() carries reason, or the standard
    // text when reason is blank. May emit finished() before it returns.
    void cancel(const QString &reason);

Q_SIGNALS:
    void chunkReceived(QByteArray chunk);
    void finished(QString error);

private:
    void readAvailable();
    void checkRedirect(const QUrl &url);
    void finish();

    QNetworkReply *m_reply = nullptr;
    bool m_allowLoopbackHttp = false;
    QString m_cancelReason;
    // The URL the reply stands on before a redirect (the reply already shows
    // the target when it asks), to keep https from stepping down to http.
    QUrl m_url;
};
