/*
 * Keeps the case-folded files of a list and the folders they imply in two sets that must stay
 * disjoint, which is why add looks in both before it inserts.
 */
#include "integrity/GameManifestPathSet.h"

#include "integrity/RepairTransactionJournal.h"

#include <QStringView>

using namespace Qt::StringLiterals;

void GameManifestPathSet::reserve(qsizetype count)
{
    m_files.reserve(count);
}

bool GameManifestPathSet::isReservedPath(const QString &path)
{
    const QString folded = path.toCaseFolded();
    const QStringView firstSegment = QStringView(folded).left(folded.indexOf(u'/'));
    // Without a slash indexOf gives -1, for which left returns the whole path, so a root file such
    // as ".Halvern-x" is caught too.
    return firstSegment.startsWith(u".halvern-"_s) || folded.endsWith(RepairTransactionJournal::temporarySuffix());
}

bool GameManifestPathSet::add(const QString &path)
{
    if (isReservedPath(path))
        return false;
    const QString folded = path.toCaseFolded();
    if (m_files.contains(folded) || m_folders.contains(folded))
        return false;
    // For "a/b/c" this asks for "a", then "a/b". Inserting waits for a second loop, so a refusal
    // leaves no folders behind.
    for (qsizetype slash = folded.indexOf(u'/'); slash >= 0; slash = folded.indexOf(u'/', slash + 1)) {
        if (m_files.contains(QStringView(folded).left(slash).toString()))
            return false;
    }
    for (qsizetype slash = folded.indexOf(u'/'); slash >= 0; slash = folded.indexOf(u'/', slash + 1))
        m_folders.insert(folded.left(slash));
    m_files.insert(folded);
    return true;
}
