/*
 * Checks which items of an archive would land on one place on disk, and so fall into one group.
 * Each row's paths become items through itemsOf, and describe turns the group number returned for
 * each item into a short text to compare. Rows therefore state who clashes with whom, not which
 * numbers the groups get; an empty text means that no item clashes.
 */
#include "archive/itemclashes.h"
#include "tests/support/testregistry.h"

#include <QtTest>

namespace {

// Items as "path" or "path/" for a folder item.
std::vector<Archive7z::ArchiveItem> itemsOf(const QStringList &paths)
{
    std::vector<Archive7z::ArchiveItem> items;
    for (const QString &path : paths) {
        Archive7z::ArchiveItem item;
        // The slash is only the rows' mark for a folder. It is cut off, so "x/" and "x" reach the
        // grouping with the same path and differ in isFolder alone.
        item.isFolder = path.endsWith('/');
        item.path = item.isFolder ? path.chopped(1) : path;
        items.push_back(item);
    }
    return items;
}

// The groups as "0 2, 1 3": item numbers per group, items that clash with none left out.
QString describe(const std::vector<quint32> &groups)
{
    QMap<quint32, QStringList> members;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i] != Archive7z::ItemClashes::NoGroup)
            members[groups[i]] << QString::number(i);
    }
    QStringList parts;
    for (const QStringList &group : qAsConst(members))
        parts << group.join(' ');
    // Sorting makes the text independent of the group numbers: {5, 2, 5, 2} is collected as "1 3"
    // and "0 2", and still reads "0 2, 1 3".
    parts.sort();
    return parts.join(", ");
}

} // namespace

class ItemClashesTest : public QObject
{
    Q_OBJECT

private slots:
    void groupsItemsThatLandOnOnePlace_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("groups");
        QTest::newRow("distinct") << QStringList { "a", "b", "d/", "d/a" } << "";
        QTest::newRow("same name") << QStringList { "a", "b", "a" } << "0 2";
        QTest::newRow("spelled differently") << QStringList { "d/a", "d\\a", "./d//a", "x/../d/a" } << "0 1 2 3";
        QTest::newRow("case differs") << QStringList { "a", "A" } << "";
        QTest::newRow("folder and file") << QStringList { "x/", "x" } << "0 1";
        QTest::newRow("file where a folder is needed") << QStringList { "p", "p/q/r", "s" } << "0 1";
        QTest::newRow("folder item above items") << QStringList { "p/", "p/q", "p/r/s" } << "";
        // "a/c" needs a folder where items 0 and 2 put a file, so item 4 joins their group.
        QTest::newRow("chains join") << QStringList { "a", "b", "a", "b", "a/c", "b" } << "0 2 4, 1 3 5";
    }

    void groupsItemsThatLandOnOnePlace()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, groups);
        QCOMPARE(describe(Archive7z::ItemClashes::groups(itemsOf(paths))), groups);
    }
};

AW_TEST_CLASS(ItemClashesTest)
#include "itemclashestest.moc"
