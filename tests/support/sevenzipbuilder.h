#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// Writes small 7z archives item by item, in exactly the order given: stored (Copy) data, an
// uncompressed header with names and no times or attributes. For fixtures that 7zz does not
// make, such as an empty item or a folder after a file of the same name.
class SevenZipBuilder
{
public:
    // A file with data; it starts a block of its own unless sameBlock puts it after the
    // previous file's data in that file's block.
    void addFile(const QString &name, const QByteArray &data, bool sameBlock = false);
    void addEmptyFile(const QString &name);
    void addFolder(const QString &name);

    QByteArray build() const;
    bool write(const QString &path) const;

private:
    struct Item {
        QString name;
        QByteArray data;
        bool hasData = false;
        bool isFolder = false;
        bool sameBlock = false;
    };
    std::vector<Item> m_items;
};
