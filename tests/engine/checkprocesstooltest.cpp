/*
 * Checks that the process tool reports the entries of which a named process is running. Copies of
 * /bin/sleep under chosen names are started once for the whole class, and the rows then ask for
 * those names, for near misses and for names nobody runs. A row's text is split into an entry's
 * name and its process names before the tool gets the list.
 */
#include "engine/checkprocesstool.h"
#include "tests/support/testregistry.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Entries are written "Name:proc1,proc2" ("Name:" for an entry without process names).
class CheckProcessToolTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> children;

    void startAs(const QString &name)
    {
        const QString path = dir.filePath(name);
        // The system names a process after the file it was started from, so a renamed copy runs
        // under the new name.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), path));
        children.emplace_back(new QProcess);
        children.back()->start(path, {QStringLiteral("60")});
        QVERIFY(children.back()->waitForStarted(5000));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        startAs(QStringLiteral("kgmaya.bin"));
        startAs(QStringLiteral("Kg Nuke 13.exe"));
        startAs(QStringLiteral("kgcafé.exe"));
    }

    void cleanupTestCase()
    {
        // The copies sleep for 60 s; they are ended here, before the folder that holds them is
        // removed with the test object.
        for (auto &child : children) {
            child->kill();
            child->waitForFinished(5000);
        }
    }

    void check_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("running");

        QTest::newRow("no entries") << QStringList() << QStringList();
        QTest::newRow("both run, entry order")
            << QStringList{"Nuke:Kg Nuke 13.exe", "Idle:kgnothing.exe", "Maya:kgmaya.bin"}
            << QStringList{"Nuke", "Maya"};
        QTest::newRow("second name runs, reported once")
            << QStringList{"Maya:kgnothing.exe,kgmaya.bin,kgmaya.bin"} << QStringList{"Maya"};
        // Matching is exact: letter case, blanks, a missing extension or an added path prevent a
        // hit in this row and the next two.
        QTest::newRow("other letter case") << QStringList{"Maya:KGMAYA.BIN", "Nuke:kg nuke 13.exe"}
                                           << QStringList();
        QTest::newRow("blank around the name") << QStringList{"Maya: kgmaya.bin", "Nuke:Kg Nuke 13.exe "}
                                               << QStringList();
        QTest::newRow("without extension or with a path")
            << QStringList{"Maya:kgmaya", "Nuke:/bin/Kg Nuke 13.exe"} << QStringList();
        QTest::newRow("empty or no name") << QStringList{"Maya:", "Nuke"} << QStringList();
        QTest::newRow("non-ASCII name") << QStringList{"Cafe:kgcafé.exe", "Cafe2:kgcafe.exe"}
                                        << QStringList{"Cafe"};
    }

    void check()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, running);

        QList<CgProcessEntry> list;
        for (const QString &text : qAsConst(entries)) {
            CgProcessEntry entry;
            entry.cgName = text.section(QLatin1Char(':'), 0, 0);
            // "Maya:" gives a list with one empty name, since split() keeps empty parts, while
            // "Nuke" leaves the list empty; neither may match.
            if (text.contains(QLatin1Char(':')))
                entry.processNames = text.section(QLatin1Char(':'), 1).split(QLatin1Char(','));
            list << entry;
        }
        CheckProcessTool tool(list);
        QVERIFY(tool.check());
        QCOMPARE(tool.getRunningList(), running);
    }
};

AW_TEST_CLASS(CheckProcessToolTest)
#include "checkprocesstooltest.moc"
