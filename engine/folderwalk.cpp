/*
 * Keeps each queued folder with its parent's index, so the queue doubles as the tree that enter
 * climbs to find link cycles.
 */
#include "engine/folderwalk.h"

FolderWalk::FolderWalk(const QString &root)
{
    queue.append({root, QFileInfo(root).canonicalFilePath(), -1, false});
}

bool FolderWalk::closesCycle(int index) const
{
    const QString &canonical = queue.at(index).canonical;
    // Only ancestors are compared: the same real folder met on another branch is no cycle.
    for (int i = queue.at(index).parent; i >= 0; i = queue.at(i).parent) {
        if (queue.at(i).canonical == canonical)
            return true;
    }
    return false;
}

bool FolderWalk::enter(int index)
{
    const Pending &folder = queue.at(index);
    if (folder.canonical.isEmpty())
        return false;
    if (!folder.throughLink)
        return true;
    if (closesCycle(index))
        return false;
    int &paths = linkPaths[folder.canonical];
    if (paths >= kMaxLinkPathsPerFolder)
        return false;
    ++paths;
    return true;
}

void FolderWalk::addChild(int parent, const QFileInfo &entry)
{
    const Pending &from = queue.at(parent);
    const bool link = entry.isSymLink() || entry.isJunction();
    QString canonical;
    if (link || from.canonical.isEmpty())
        canonical = entry.canonicalFilePath();
    else if (from.canonical.endsWith(QLatin1Char('/')))
        canonical = from.canonical + entry.fileName();
    else
        canonical = from.canonical + QLatin1Char('/') + entry.fileName();
    // The flag is inherited, so plain folders below a link count against the limit too.
    queue.append({entry.absoluteFilePath(), canonical, parent, from.throughLink || link});
}
