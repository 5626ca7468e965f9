#include "engine/fileshandletask.h"
#include "progress/progressmanager.h"
#include "tests/support/lockedpath.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>

class FilesHandleTaskTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

    QString path(const QString &relative) const { return dir->filePath(relative); }

    void writeFile(const QString &relative, const QByteArray &data)
    {
        const QString full = path(relative);
        QVERIFY(QDir().mkpath(QFileInfo(full).absolutePath()));
        QFile file(full);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(data), qint64(data.size()));
    }

    static QByteArray contentOf(const QString &fullPath)
    {
        QFile file(fullPath);
        if (!file.open(QIODevice::ReadOnly))
            return "<missing>";
        return file.readAll();
    }

    // Runs the task on the global pool; returns the `failed` of its one signal, or -1.
    static int runToEnd(FilesHandleTask &task, int expectedMode)
    {
        QSignalSpy spy(&task, &FilesHandleTask::taskFinished);
        task.setAutoDelete(false);
        QThreadPool::globalInstance()->start(&task);
        QThreadPool::globalInstance()->waitForDone();
        // The spy records on the emitting thread, so the count is final once the pool is done.
        if (spy.count() != 1 || spy.at(0).at(0).toInt() != expectedMode)
            return -1;
        return spy.at(0).at(1).toInt();
    }

    FilesHandleInfo copyJob(const QString &source, const QStringList &targets) const
    {
        FilesHandleInfo info;
        info.mode = CopyFiles;
        info.sourcePath = source;
        info.targetPaths = targets;
        info.fileListPath = path(QStringLiteral("data/item/file_list.json"));
        return info;
    }

    FilesHandleInfo deleteJob() const
    {
        FilesHandleInfo info;
        info.mode = DeleteFiles;
        info.targetPaths = QStringList{path(QStringLiteral("t1")), path(QStringLiteral("locked"))};
        info.fileListPath = path(QStringLiteral("data/item/file_list.json"));
        return info;
    }

    void writeList(const QByteArray &json) { writeFile(QStringLiteral("data/item/file_list.json"), json); }
    QByteArray listText() const { return contentOf(path(QStringLiteral("data/item/file_list.json"))); }
    bool listExists() const { return QFile::exists(path(QStringLiteral("data/item/file_list.json"))); }

    void makeSourceTree()
    {
        writeFile(QStringLiteral("src/b.txt"), "bee");
        writeFile(QStringLiteral("src/Alpha/inner.dll"), QByteArray(100000, 'x'));
        writeFile(QStringLiteral("src/Alpha/deeper/z.py"), "print(1)\n");
        writeFile(QStringLiteral("src/C.cfg"), "");
        writeFile(QStringLiteral("src/.hidden"), "h");
        writeFile(QStringLiteral("src/.cache/c.bin"), "c");
        writeFile(QStringLiteral("src/Alpha/.secret"), "s");
    }

private slots:
    void initTestCase()
    {
        // The workers post status texts; the manager belongs to the main thread, as in the program.
        ProgressManager::instance();
    }

    void init()
    {
        dir.reset(new QTemporaryDir);
        QVERIFY(dir->isValid());
    }

    void cleanup()
    {
        dir.reset();
    }

    void copiesTreeIntoTwoTargetsAndListsEveryFile()
    {
        makeSourceTree();
        QVERIFY(QDir().mkpath(path(QStringLiteral("t1"))));
        writeFile(QStringLiteral("t2/b.txt"), "old content that is longer");
        writeFile(QStringLiteral("t2/keep.me"), "mine");

        FilesHandleTask task(copyJob(path(QStringLiteral("src")), {path(QStringLiteral("t1")), path(QStringLiteral("t2"))}));
        QCOMPARE(runToEnd(task, CopyFiles), 0);

        const QStringList names{"Alpha/deeper/z.py", "Alpha/inner.dll", "b.txt", "C.cfg"};
        QStringList expected;
        for (const QString &target : {QStringLiteral("t1"), QStringLiteral("t2")}) {
            for (const QString &name : names) {
                QCOMPARE(contentOf(path(target + QLatin1Char('/') + name)), contentOf(path(QStringLiteral("src/") + name)));
                expected << QLatin1Char('"') + path(target) + QLatin1Char('/') + name + QLatin1Char('"');
            }
            QVERIFY(!QFile::exists(path(target + QStringLiteral("/.hidden"))));
            QVERIFY(!QFile::exists(path(target + QStringLiteral("/.cache"))));
            QVERIFY(!QFile::exists(path(target + QStringLiteral("/Alpha/.secret"))));
        }
        QCOMPARE(contentOf(path(QStringLiteral("t2/keep.me"))), QByteArray("mine"));
        QCOMPARE(listText(), QStringLiteral("{\"file_list\":[%1]}").arg(expected.join(QLatin1Char(','))).toUtf8());
    }

    void copiesSingleFileOntoFileOrIntoFolder()
    {
        writeFile(QStringLiteral("pkg/tool.dll"), "new");
        writeFile(QStringLiteral("app/tool_old.dll"), "old bytes");
        QVERIFY(QDir().mkpath(path(QStringLiteral("plugins"))));

        FilesHandleTask task(copyJob(path(QStringLiteral("pkg/tool.dll")),
                                     {path(QStringLiteral("app/tool_old.dll")), path(QStringLiteral("plugins")),
                                      path(QStringLiteral("nowhere"))}));
        QCOMPARE(runToEnd(task, CopyFiles), 0);
        QCOMPARE(contentOf(path(QStringLiteral("app/tool_old.dll"))), QByteArray("new"));
        QCOMPARE(contentOf(path(QStringLiteral("plugins/tool.dll"))), QByteArray("new"));
        QCOMPARE(listText(), QStringLiteral("{\"file_list\":[\"%1\",\"%2\"]}")
                                 .arg(path(QStringLiteral("app/tool_old.dll")), path(QStringLiteral("plugins/tool.dll")))
                                 .toUtf8());
    }

    void nothingToCopyFailsWithoutList_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("targets");
        QTest::newRow("no target exists") << "src" << QStringList{"missing1", "missing2"};
        QTest::newRow("empty source folder") << "empty" << QStringList{"t1"};
        QTest::newRow("source missing") << "gone" << QStringList{"t1"};
        QTest::newRow("folder onto a file") << "src" << QStringList{"t1/file"};
    }

    void nothingToCopyFailsWithoutList()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, targets);
        makeSourceTree();
        QVERIFY(QDir().mkpath(path(QStringLiteral("empty"))));
        writeFile(QStringLiteral("t1/file"), "f");
        QStringList full;
        for (const QString &target : qAsConst(targets))
            full << path(target);

        FilesHandleTask task(copyJob(path(source), full));
        QCOMPARE(runToEnd(task, CopyFiles), 1);
        QVERIFY(!listExists());
        QCOMPARE(QDir(path(QStringLiteral("t1"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"file"});
    }

    void readOnlyTargetFileFailsSingleFileCopy()
    {
        writeFile(QStringLiteral("pkg/tool.dll"), "new");
        writeFile(QStringLiteral("app/tool.dll"), "old");
        LockedPath lock(path(QStringLiteral("app/tool.dll")));
        if (!lock.isLocked())
            QSKIP("cannot make a file read-only here");

        FilesHandleTask task(copyJob(path(QStringLiteral("pkg/tool.dll")), {path(QStringLiteral("app/tool.dll"))}));
        QCOMPARE(runToEnd(task, CopyFiles), 1);
        QCOMPARE(contentOf(path(QStringLiteral("app/tool.dll"))), QByteArray("old"));
        QVERIFY(!listExists());
    }

    void readOnlyFileInsideTreeIsSkippedButListed()
    {
        makeSourceTree();
        writeFile(QStringLiteral("t1/b.txt"), "locked");
        LockedPath lock(path(QStringLiteral("t1/b.txt")));
        if (!lock.isLocked())
            QSKIP("cannot make a file read-only here");

        FilesHandleTask task(copyJob(path(QStringLiteral("src")), {path(QStringLiteral("t1"))}));
        QCOMPARE(runToEnd(task, CopyFiles), 0);
        QCOMPARE(contentOf(path(QStringLiteral("t1/b.txt"))), QByteArray("locked"));
        QCOMPARE(contentOf(path(QStringLiteral("t1/C.cfg"))), QByteArray(""));
        QVERIFY(listText().contains(path(QStringLiteral("t1/b.txt")).toUtf8()));
    }

    void failedWriteFailsTheCopyAndRetryListsBothAttempts()
    {
        // Writing to the device that is always full fails part-way.
        QVERIFY(QFileInfo(QStringLiteral("/dev/full")).exists());
        writeFile(QStringLiteral("pkg/big.bin"), QByteArray(200000, 'b'));
        QVERIFY(QDir().mkpath(path(QStringLiteral("t1"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("t2"))));
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), path(QStringLiteral("t2/big.bin"))));

        FilesHandleTask task(copyJob(path(QStringLiteral("pkg/big.bin")), {path(QStringLiteral("t1")), path(QStringLiteral("t2"))}));
        QCOMPARE(runToEnd(task, CopyFiles), 1);
        QVERIFY(!listExists());
        QCOMPARE(contentOf(path(QStringLiteral("t1/big.bin"))).size(), 200000);

        QVERIFY(QFile::remove(path(QStringLiteral("t2/big.bin"))));
        QCOMPARE(runToEnd(task, CopyFiles), 0);
        QCOMPARE(contentOf(path(QStringLiteral("t2/big.bin"))).size(), 200000);
        const QString t1 = path(QStringLiteral("t1/big.bin"));
        const QString t2 = path(QStringLiteral("t2/big.bin"));
        QCOMPARE(listText(), QStringLiteral("{\"file_list\":[\"%1\",\"%2\",\"%1\",\"%2\"]}").arg(t1, t2).toUtf8());
    }

    void linkBackIntoSourceIsNotFollowedForever()
    {
        writeFile(QStringLiteral("src/a/file.txt"), "a");
        QVERIFY(QFile::link(path(QStringLiteral("src")), path(QStringLiteral("src/a/up"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("t1"))));

        FilesHandleTask task(copyJob(path(QStringLiteral("src")), {path(QStringLiteral("t1"))}));
        QCOMPARE(runToEnd(task, CopyFiles), 0);
        QCOMPARE(contentOf(path(QStringLiteral("t1/a/file.txt"))), QByteArray("a"));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("t1/a/up"))));
    }

    void stoppedCopyCopiesNothing()
    {
        makeSourceTree();
        QVERIFY(QDir().mkpath(path(QStringLiteral("t1"))));
        FilesHandleTask task(copyJob(path(QStringLiteral("src")), {path(QStringLiteral("t1"))}));
        task.stop();
        QCOMPARE(runToEnd(task, CopyFiles), 1);
        QVERIFY(QDir(path(QStringLiteral("t1"))).isEmpty());
        QVERIFY(!listExists());
    }

    void deletesListedFilesThenTheList()
    {
        writeFile(QStringLiteral("t1/a.dll"), "a");
        writeFile(QStringLiteral("t1/sub/b.dll"), "b");
        writeFile(QStringLiteral("t1/other.txt"), "keep");
        writeList(QStringLiteral("{\"file_list\":[\"%1\",\"%2\",\"%1\",\"\",\"%3\"]}")
                      .arg(path(QStringLiteral("t1/a.dll")), path(QStringLiteral("t1/sub/b.dll")),
                           path(QStringLiteral("t1/never-there")))
                      .toUtf8());

        FilesHandleTask task(deleteJob());
        QCOMPARE(runToEnd(task, DeleteFiles), 0);
        QVERIFY(!QFile::exists(path(QStringLiteral("t1/a.dll"))));
        QVERIFY(!QFile::exists(path(QStringLiteral("t1/sub/b.dll"))));
        QVERIFY(QDir(path(QStringLiteral("t1/sub"))).exists());
        QCOMPARE(contentOf(path(QStringLiteral("t1/other.txt"))), QByteArray("keep"));
        QVERIFY(!listExists());
        QVERIFY(QDir(path(QStringLiteral("data/item"))).exists());
    }

    void deleteWithOddLists_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<int>("failed");
        QTest::addColumn<bool>("listRemains");
        QTest::newRow("no list file") << QByteArray() << 0 << false;
        QTest::newRow("file_list not an array") << QByteArray("{\"file_list\":\"t1/a.dll\"}") << 0 << false;
        QTest::newRow("array at the top") << QByteArray("[\"x\"]") << 0 << false;
        QTest::newRow("not JSON") << QByteArray("file_list: a.dll") << 1 << true;
        QTest::newRow("empty file") << QByteArray("") << 1 << true;
    }

    void deleteWithOddLists()
    {
        QFETCH(QByteArray, list);
        QFETCH(int, failed);
        QFETCH(bool, listRemains);
        writeFile(QStringLiteral("t1/a.dll"), "a");
        if (!list.isNull())
            writeList(list);

        FilesHandleTask task(deleteJob());
        QCOMPARE(runToEnd(task, DeleteFiles), failed);
        QCOMPARE(listExists(), listRemains);
        QVERIFY(QFile::exists(path(QStringLiteral("t1/a.dll"))));
    }

    void fileThatCannotGoKeepsItsContent_data()
    {
        QTest::addColumn<bool>("lockFolder");
        QTest::newRow("read-only file") << false;
        QTest::newRow("file in a folder that cannot change") << true;
    }

    void fileThatCannotGoKeepsItsContent()
    {
        QFETCH(bool, lockFolder);
        writeFile(QStringLiteral("t1/first.dll"), "first");
        writeFile(QStringLiteral("locked/stuck.dll"), "precious content");
        writeFile(QStringLiteral("t1/last.dll"), "last");
        writeList(QStringLiteral("{\"file_list\":[\"%1\",\"%2\",\"%3\"]}")
                      .arg(path(QStringLiteral("t1/first.dll")), path(QStringLiteral("locked/stuck.dll")),
                           path(QStringLiteral("t1/last.dll")))
                      .toUtf8());
        LockedPath lock(path(lockFolder ? QStringLiteral("locked") : QStringLiteral("locked/stuck.dll")));
        if (!lock.isLocked())
            QSKIP("cannot lock a path here");

        FilesHandleTask task(deleteJob());
        QCOMPARE(runToEnd(task, DeleteFiles), 1);
        lock.unlock();
        QCOMPARE(contentOf(path(QStringLiteral("locked/stuck.dll"))), QByteArray("precious content"));
        QVERIFY(!QFile::exists(path(QStringLiteral("t1/first.dll"))));
        QVERIFY(!QFile::exists(path(QStringLiteral("t1/last.dll"))));
        QVERIFY(!listExists());
    }

    void stoppedDeleteLeavesTheRestAndFails()
    {
        writeFile(QStringLiteral("t1/a.dll"), "a");
        writeList(QStringLiteral("{\"file_list\":[\"%1\"]}").arg(path(QStringLiteral("t1/a.dll"))).toUtf8());
        FilesHandleTask task(deleteJob());
        task.stop();
        QCOMPARE(runToEnd(task, DeleteFiles), 1);
        QVERIFY(QFile::exists(path(QStringLiteral("t1/a.dll"))));
        QVERIFY(listExists());
    }

    void unknownModeDoesNothing()
    {
        FilesHandleInfo info = deleteJob();
        info.mode = 2;
        writeList("{\"file_list\":[]}");
        FilesHandleTask task(info);
        QSignalSpy spy(&task, &FilesHandleTask::taskFinished);
        task.run();
        QCOMPARE(spy.count(), 0);
        QVERIFY(listExists());
    }
};

AW_TEST_CLASS(FilesHandleTaskTest)
#include "fileshandletasktest.moc"
