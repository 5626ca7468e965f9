#pragma once

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QString>

// The queue of a breadth-first folder walk that follows links. A folder reached without a
// link (every folder of the tree itself) is always entered. A folder reached through a link
// is not entered when it closes a link cycle, nor once its real folder was entered along
// kMaxLinkPathsPerFolder link paths, so a web of links keeps the walk proportional to the tree.
class FolderWalk
{
public:
    static constexpr int kMaxLinkPathsPerFolder = 4;

    explicit FolderWalk(const QString &root);

    int size() const { return queue.size(); }
    // The folder as the walk reached it.
    QString path(int index) const { return queue.at(index).path; }
    // Whether the folder at `index` is to be listed; call once per folder, in queue order.
    bool enter(int index);
    // Queues a sub-folder listed in the folder at `parent`.
    void addChild(int parent, const QFileInfo &entry);

private:
    struct Pending
    {
        QString path;      // as the walk reached it
        QString canonical; // with every link resolved; empty when it cannot be resolved
        int parent;        // queue index of the folder it was listed in; -1 for the root
        bool throughLink;  // reached through a link somewhere below the root
    };

    bool closesCycle(int index) const;

    QList<Pending> queue;
    QHash<QString, int> linkPaths; // link paths entered, per real folder
};
