/*
 * Tests unpacking a 7z package in the background, at two levels. ExtractFiles is driven through
 * start() and its taskFinished signal, which carries 0 for success and 1 for failure;
 * UnzipArchiveTask is driven through a future, which carries progress, cancellation and the
 * exception. makePackage packs a small source tree with 7zz, and a good run has to leave a target
 * that reads back equal to that tree. Expected debug messages are announced with ignoreMessage
 * before the run that prints them.
 */
#include "archive/extractfiles.h"
#include "download/storedinterfacememberfunctioncall0.h"
#include "archive/unziparchiveexception.h"
#include "archive/unziparchivetask.h"
#include "tests/support/filetree.h"
#include "tests/support/sevenziptool.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class ExtractFilesTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir *m_dir = nullptr;

    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // A small package: a nested file, an empty folder and a file at the top.
    void makePackage(const QString &archive)
    {
        QVERIFY(TestFiles::write(path("source/plugin/bin/plugin.so"), QByteArray(20000, 'p')));
        QVERIFY(TestFiles::write(path("source/readme.txt"), "read me\n"));
        // No file path leads through this folder, so it reaches the target only through an archive
        // item of its own.
        QVERIFY(QDir().mkpath(path("source/plugin/empty")));
        QString output;
        QVERIFY2(SevenZipTool::run({ "a", "-t7z", archive, "*" }, path("source"), &output), qPrintable(output));
    }

    // Runs start and collects the taskFinished results of the run.
    static QList<int> runOnce(Payload::ExtractFiles &extract, bool stopOnTheWay = false)
    {
        // The spy is attached before start(), so a signal sent at any moment of the run is
        // counted.
        QSignalSpy spy(&extract, &Payload::ExtractFiles::taskFinished);
        extract.start();
        if (stopOnTheWay)
            extract.stop();
        // wait() looks for a further signal, so calling it when one has already arrived would sit
        // out the full 20 seconds.
        if (spy.isEmpty())
            spy.wait(20000);
        QTest::qWait(20); // no second signal follows
        QList<int> results;
        for (const auto &arguments : qAsConst(spy))
            results << arguments.at(0).toInt();
        // One entry for each signal: a list of one value checks the result and the count together,
        // and a run that timed out gives an empty list.
        return results;
    }

private slots:
    void initTestCase()
    {
        if (!SevenZipTool::available())
            QSKIP("7zz is not installed (scripts/deps.sh installs the 7zip package)");
    }

    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
    }

    void cleanup()
    {
        delete m_dir;
        m_dir = nullptr;
    }

    void unpacksAndReportsOnce()
    {
        makePackage(path("package.7z"));
        QVERIFY(QDir().mkpath(path("target")));
        Payload::ExtractFiles extract(path("package.7z"), path("target"));
        // stop() is called right after start(), and the run is still expected to finish the whole
        // package and report 0 once.
        QCOMPARE(runOnce(extract, true), QList<int> { 0 });
        QCOMPARE(FileTree::read(path("target")), FileTree::read(path("source")));
    }

    void reportsAMissingTargetFolderFromTheEventLoop()
    {
        makePackage(path("package.7z"));
        Payload::ExtractFiles extract(path("package.7z"), path("missing"));
        QSignalSpy spy(&extract, &Payload::ExtractFiles::taskFinished);
        QTest::ignoreMessage(QtDebugMsg, "Cannot create unique temporary directory.");
        extract.start();
        // Nothing may have been emitted by the time start() returns, even though the failure is
        // found early; a caller that connects or sets up state after start() still gets the
        // signal.
        QCOMPARE(spy.count(), 0);
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 1);
        QVERIFY(!QFileInfo::exists(path("missing")));
    }

    void reportsFailures_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<QString>("debugPattern"); // %1 the archive path
        QTest::newRow("missing archive") << "missing.7z" << QByteArray()
                                         << "^error msg is Cannot open file \"%1\" for reading: .+$";
        QTest::newRow("not an archive") << "notes.7z" << QByteArray("just some notes\n")
                                        << "^error msg is Error while extracting archive \"%1\": "
                                           "Cannot open archive \"%1\"\\.$";
    }

    void reportsFailures()
    {
        QFETCH(QString, archiveName);
        QFETCH(QByteArray, content);
        QFETCH(QString, debugPattern);
        // An empty content column means the archive is not created at all, which is the missing
        // archive row.
        if (!content.isEmpty())
            QVERIFY(TestFiles::write(path(archiveName), content));
        QVERIFY(QDir().mkpath(path("target")));
        Payload::ExtractFiles extract(path(archiveName), path("target"));
        // The path is escaped because it goes into a regular expression, where a dot or a
        // backslash would otherwise have a meaning of its own.
        const QString native = QRegularExpression::escape(QDir::toNativeSeparators(path(archiveName)));
        // Both places of %1 in the second row's pattern are filled. QtTest fails the test if the
        // announced message does not appear, so this line checks the text as well as silencing it.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QString(debugPattern).replace("%1", native)));
        QCOMPARE(runOnce(extract), QList<int> { 1 });
    }

    void startsAgainAfterAFailure()
    {
        const QString archive = path("package.7z");
        QVERIFY(TestFiles::write(archive, "not yet a package"));
        QVERIFY(QDir().mkpath(path("target")));
        // One object serves both runs, so this shows that a failed run leaves nothing behind that
        // blocks the next start().
        Payload::ExtractFiles extract(archive, path("target"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^error msg is Error while extracting"));
        QCOMPARE(runOnce(extract), QList<int> { 1 });

        // The text file has to go first, since "7zz a" would try to update an existing file as an
        // archive.
        QVERIFY(QFile::remove(archive));
        makePackage(archive);
        QCOMPARE(runOnce(extract), QList<int> { 0 });
        QCOMPARE(FileTree::read(path("target")), FileTree::read(path("source")));
    }

    void taskReportsThroughItsFuture()
    {
        QVERIFY(QDir().mkpath(path("target")));
        Payload::UnzipArchiveTask task(path("nothing.7z"), path("target"));
        QFutureWatcher<void> watcher;
        QList<int> progress;
        connect(&watcher, &QFutureWatcher<void>::progressValueChanged, [&](int value) { progress << value; });
        QSignalSpy finished(&watcher, &QFutureWatcher<void>::finished);
        // The watcher is connected before it gets the future, so early progress is not missed. The
        // task lives on the stack and is used by another thread, and the wait below keeps it alive
        // until that thread is done.
        watcher.setFuture(QtConcurrent::run(&Payload::UnzipArchiveTask::execute, &task));
        QVERIFY(finished.wait(10000));
        QCOMPARE(watcher.progressMaximum(), 1);
        // The failed task has announced one step but not completed it, so the value stays at 0 and
        // 1 is not seen on the way either.
        QCOMPARE(watcher.progressValue(), 0);
        QVERIFY(!progress.contains(1));
        try {
            // The exception thrown in the worker thread is stored in the future and thrown again
            // here, in the thread that waits.
            watcher.waitForFinished();
            QFAIL("no exception reached the waiter");
        } catch (const Payload::UnzipArchiveException &e) {
            QVERIFY2(e.message().startsWith("Cannot open file \"" + QDir::toNativeSeparators(path("nothing.7z"))
                                            + "\" for reading: "),
                     qPrintable(e.message()));
        }
    }

    void canceledRunDoesNothing()
    {
        makePackage(path("package.7z"));
        Payload::UnzipArchiveTask task(path("package.7z"), path("target"));
        QFutureInterface<void> futureInterface;
        futureInterface.reportStarted();
        // Canceled before execute() is called. The archive is a valid one, so a missing target can
        // only come from the cancellation and not from a failure to open it.
        futureInterface.cancel();
        task.execute(futureInterface);
        // Even a canceled run has to report that it finished, or anyone waiting on the future
        // would wait forever.
        QVERIFY(futureInterface.isFinished());
        QVERIFY(!QFileInfo::exists(path("target")));
    }
};

AW_TEST_CLASS(ExtractFilesTest)

#include "extractfilestest.moc"
