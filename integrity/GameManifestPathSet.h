#pragma once

#include <QSet>
#include <QString>

// The paths of one game manifest as they are read, one after the other,
// refusing the shapes that no repair could ever complete or that would let a
// signed list reach the launcher's own files. The launcher's manifest parser
// and the helper program's manifest check both go through it.
//
// add() refuses, comparing case-folded as Windows file systems do:
// - a path listed before (a duplicate);
// - a path that is a folder of one listed before ("a" after "a/b"), or that
//   has one listed before as a folder ("a/b" after "a"): both cannot exist;
// - a path whose first segment starts with ".halvern-": the transaction
//   journal, the installed-generation marker, the backup tree and the rest
//   of what the launcher keeps in an installation;
// - a path whose last segment ends in ".halvern-new", the transaction's
//   temporary copy of the file beside it.
// The refused path is always the later one. Paths are expected to have
// passed isSafeRelativePath already.
class GameManifestPathSet
{
public:
    void reserve(qsizetype count);
    // False, leaving the set unchanged, when path may not join the list.
    bool add(const QString &path);

    // The launcher-owned shapes alone, without the list.
    static bool isReservedPath(const QString &path);

private:
    QSet<QString> m_files;
    QSet<QString> m_folders;
};
