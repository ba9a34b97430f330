#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

// Looks for secrets in every file a test left behind: each secret in UTF-8,
// UTF-16, base64, base64url and hex, so that no encoding hides a leak.
namespace SecretScan {

inline QList<QByteArray> encodingsOf(const QString &secret)
{
    const QByteArray utf8 = secret.toUtf8();
    const QByteArray utf16(reinterpret_cast<const char *>(secret.utf16()), secret.size() * 2);
    return {utf8, utf16, utf8.toBase64(),
            utf8.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals), utf8.toHex()};
}

// Every regular file below the test's own folders (the parent of HOME), read
// whole. Returns where the first secret was found, or an empty text; scanned
// receives every file that was read.
inline QString findSecret(const QStringList &secrets, QStringList &scanned)
{
    scanned.clear();
    QDir root(qEnvironmentVariable("HOME"));
    root.cdUp();
    QDirIterator it(root.absolutePath(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        scanned.append(path);
        const QByteArray content = file.readAll();
        for (const QString &secret : secrets) {
            for (const QByteArray &needle : encodingsOf(secret)) {
                if (content.contains(needle))
                    return QStringLiteral("%1 holds %2").arg(path, QString::fromLatin1(needle.left(12)));
            }
        }
    }
    return QString();
}

inline bool anyEndsWith(const QStringList &paths, const QString &suffix)
{
    for (const QString &path : paths) {
        if (path.endsWith(suffix))
            return true;
    }
    return false;
}

} // namespace SecretScan
