#pragma once

#include <QObject>
#include <QString>

class QNetworkReply;
class QUrl;

// One streamed artifact GET. The body leaves as chunks the moment they
// arrive (it is never gathered here) and the end is reported exactly once.
// A redirect whose target fails the URL policy ends the download.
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
    void checkAnnouncedRedirect();
    void checkRedirect(const QUrl &url);
    void finish();

    QNetworkReply *m_reply = nullptr;
    bool m_allowLoopbackHttp = false;
    QString m_cancelReason;
    // Redirects the network layer will still follow for this download.
    int m_redirectsLeft = 0;
};
