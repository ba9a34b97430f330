#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// "plan.json": what the launcher asks the helper to put in place. The staged
// copies lie below "files" next to it, at their manifest paths, and the
// signed manifest they must match beside it as "manifest.envelope.json".
struct GameRepairPlan
{
    QString channel;
    // Manifest paths of the staged files, in the order they were staged.
    QStringList files;
    QString gameId;
    qint64 generation = 0;
    // Absolute, with "/" separators.
    QString installationRoot;
    QString manifestId;

    // Filled by the helper's reader only, never written to "plan.json".
    struct SignedFile
    {
        qint64 size = 0;
        // 32 raw bytes.
        QByteArray sha256;
    };
    // Absolute directory of "plan.json" and of its "files".
    QString planDirectory;
    QString stagedFilesDirectory;
    // Every file of the signed manifest, keyed by its case-folded path.
    QHash<QString, SignedFile> manifestFiles;
    // The signed manifest's client, which a launch starts: written executable.
    QString clientRelativePath;

    // Compact JSON with "schemaVersion" 1, keys in sorted order.
    QByteArray toJson() const;

    static QString fileName();          // "plan.json"
    static QString manifestFileName();  // "manifest.envelope.json"
    static QString filesDirectoryName(); // "files"
};
