#include "engine/copyjournal.h"
#include "engine/fileshandletask.h"
#include "engine/keptfiles.h"
#include "tests/support/exfatfolder.h"
#include "progress/progressmanager.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/filetree.h"
#include "tests/support/heldlease.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/otherfilesystemfolder.h"
#include "tests/support/lockedpath.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

    // The names in a folder, hidden ones too: a file left under a temporary name shows here.
    QStringList namesIn(const QString &relative) const
    {
        return QDir(path(relative)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                                QDir::Name | QDir::IgnoreCase);
    }

    static unsigned modeOf(const QString &fullPath)
    {
        struct stat st;
        return ::stat(QFile::encodeName(fullPath).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
    }

    static bool isKilledCopyChild()
    {
        return IsolatedRun::isChild() && qEnvironmentVariableIsSet("AW_KILLED_COPY_JOB");
    }

    // In the child: the copy of pkg into app that the parent kills.
    static void runKilledCopyJob()
    {
        const QStringList paths = QString::fromLocal8Bit(qgetenv("AW_KILLED_COPY_JOB")).split(QLatin1Char('\n'));
        FilesHandleInfo info;
        info.mode = CopyFiles;
        info.sourcePath = paths.at(0);
        info.targetPaths = QStringList{paths.at(1)};
        info.fileListPath = paths.at(2);
        if (paths.size() > 3)
            info.recordFolders = QStringList{paths.at(3)}; // installed over its own record
        FilesHandleTask task(info);
        task.run();
    }

    // Starts this test (`testFunction`) again in a child that copies pkg into app (with the list
    // data/item/file_list.json) until it is killed; false when it did not start.
    bool startKilledCopyChild(QProcess &child, const char *testFunction, const QString &target = QString(),
                              bool overOwnRecord = false) const
    {
        const QString app = target.isEmpty() ? path(QStringLiteral("app")) : target;
        QStringList job{path(QStringLiteral("pkg")), app, path(QStringLiteral("data/item/file_list.json"))};
        if (overOwnRecord)
            job << app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("AW_ISOLATED_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("AW_KILLED_COPY_JOB"), job.join(QLatin1Char('\n')));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("-class"), QStringLiteral("FilesHandleTaskTest"), QLatin1String(testFunction)});
        return child.waitForStarted();
    }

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
        // The child that copies until it is killed makes nothing of its own: no one would
        // remove it.
        if (isKilledCopyChild())
            return;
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
                                     {path(QStringLiteral("app/tool_old.dll")), path(QStringLiteral("plugins"))}));
        QCOMPARE(runToEnd(task, CopyFiles), 0);
        QCOMPARE(contentOf(path(QStringLiteral("app/tool_old.dll"))), QByteArray("new"));
        QCOMPARE(contentOf(path(QStringLiteral("plugins/tool.dll"))), QByteArray("new"));
        QCOMPARE(listText(), QStringLiteral("{\"file_list\":[\"%1\",\"%2\"]}")
                                 .arg(path(QStringLiteral("app/tool_old.dll")), path(QStringLiteral("plugins/tool.dll")))
                                 .toUtf8());
    }

    // Every target takes the package or the copy fails: when the source or one target cannot
    // take part, nothing at all is copied, the log says which and why, and no list is written.
    void nothingToCopyFailsWithoutList_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<QString>("logged"); // {dir} stands for the test folder
        const QString notThere = QStringLiteral("LOG_ERROR [FilesHandleTask::copyFile] Cannot install into \"{dir}/%1\": %2");
        QTest::newRow("no target exists") << "src" << QStringList{"missing1", "missing2"}
                                          << notThere.arg("missing1", "it does not exist");
        QTest::newRow("empty source folder") << "empty" << QStringList{"t1"}
                                             << "LOG_ERROR [FilesHandleTask::writeConfigFile] Config file list is empty!";
        QTest::newRow("source missing") << "gone" << QStringList{"t1"}
                                        << "LOG_ERROR [FilesHandleTask::copyFile] Nothing to install from \"{dir}/gone\": "
                                           "it does not exist";
        QTest::newRow("source a link that leads nowhere")
            << "deadlink" << QStringList{"t1"}
            << "LOG_ERROR [FilesHandleTask::copyFile] Nothing to install from \"{dir}/deadlink\": "
               "it is a link that leads nowhere";
        QTest::newRow("folder onto a file") << "src" << QStringList{"t1/file"}
                                            << notThere.arg("t1/file", "it is not a folder");
        QTest::newRow("one of two folders missing") << "src" << QStringList{"t1", "missing"}
                                                    << notThere.arg("missing", "it does not exist");
        QTest::newRow("a folder and a file") << "src" << QStringList{"t1", "t1/file"}
                                             << notThere.arg("t1/file", "it is not a folder");
        QTest::newRow("a folder and a link that leads nowhere")
            << "src" << QStringList{"t1", "deadlink"} << notThere.arg("deadlink", "it is a link that leads nowhere");
        QTest::newRow("single file, one folder missing") << "pkg/tool.dll" << QStringList{"t1", "nowhere"}
                                                         << notThere.arg("nowhere", "it does not exist");
        QTest::newRow("single file onto a file and a link that leads nowhere")
            << "pkg/tool.dll" << QStringList{"t1/file", "deadlink"}
            << notThere.arg("deadlink", "it is a link that leads nowhere");
        QTest::newRow("single file, a pipe among the targets") << "pkg/tool.dll" << QStringList{"t1", "pipe"}
                                                               << notThere.arg("pipe", "it is not a file or a folder");
    }

    void nothingToCopyFailsWithoutList()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, targets);
        QFETCH(QString, logged);
        makeSourceTree();
        QVERIFY(QDir().mkpath(path(QStringLiteral("empty"))));
        writeFile(QStringLiteral("t1/file"), "f");
        writeFile(QStringLiteral("pkg/tool.dll"), "new");
        QVERIFY(QFile::link(path(QStringLiteral("nothing-here")), path(QStringLiteral("deadlink"))));
        QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe"))).constData(), 0644), 0);
        QStringList full;
        for (const QString &target : qAsConst(targets))
            full << path(target);
        LogLineCapture::instance().clear();

        FilesHandleTask task(copyJob(path(source), full));
        QCOMPARE(runToEnd(task, CopyFiles), 1);
        QVERIFY(!listExists());
        QCOMPARE(QDir(path(QStringLiteral("t1"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"file"});
        QCOMPARE(contentOf(path(QStringLiteral("t1/file"))), QByteArray("f"));
        QVERIFY2(LogLineCapture::instance().waitForLine(logged.replace(QStringLiteral("{dir}"), dir->path())),
                 qPrintable(logged));
    }

    void readOnlyTargetFileFailsSingleFileCopy()
    {
        AW_RUN_UNPRIVILEGED();
        writeFile(QStringLiteral("pkg/tool.dll"), "new");
        writeFile(QStringLiteral("app/tool.dll"), "old");
        LockedPath lock(path(QStringLiteral("app/tool.dll")));
        QVERIFY(lock.isLocked());

        FilesHandleTask task(copyJob(path(QStringLiteral("pkg/tool.dll")), {path(QStringLiteral("app/tool.dll"))}));
        QCOMPARE(runToEnd(task, CopyFiles), 1);
        QCOMPARE(contentOf(path(QStringLiteral("app/tool.dll"))), QByteArray("old"));
        QCOMPARE(namesIn(QStringLiteral("app")), QStringList{"tool.dll"});
        QVERIFY(!listExists());
    }

    void readOnlyFileInsideTreeFailsTheCopy()
    {
        AW_RUN_UNPRIVILEGED();
        makeSourceTree();
        writeFile(QStringLiteral("t1/b.txt"), "locked");
        LockedPath lock(path(QStringLiteral("t1/b.txt")));
        QVERIFY(lock.isLocked());
        LogLineCapture::instance().clear();

        FilesHandleTask task(copyJob(path(QStringLiteral("src")), {path(QStringLiteral("t1"))}));
        QCOMPARE(runToEnd(task, CopyFiles), 1);
        QCOMPARE(contentOf(path(QStringLiteral("t1/b.txt"))), QByteArray("locked"));
        // The copy is undone: what it created and the folders it made are gone, nothing is listed.
        QVERIFY(!listExists());
        QCOMPARE(namesIn(QStringLiteral("t1")), QStringList{"b.txt"});
        QVERIFY(LogLineCapture::instance().waitForLine(
            QStringLiteral("[FilesHandleTask::doCopyFile] %1 copy failed").arg(path(QStringLiteral("t1/b.txt")))));
    }

    // A write that fails part-way (a full disk, here a size limit) fails the copy, and the copy
    // is undone: the files that were there are as they were, no part of a new one is left
    // behind. The retry's list names what the retry wrote.
    void failedWriteIsUndoneAndTheRetryListsItsOwnFiles_data()
    {
        QTest::addColumn<bool>("fromFolder");
        QTest::newRow("single file into two folders") << false;
        QTest::newRow("folder tree") << true;
    }

    void failedWriteIsUndoneAndTheRetryListsItsOwnFiles()
    {
        QFETCH(bool, fromFolder);
        writeFile(QStringLiteral("pkg/a.txt"), "small a");
        writeFile(QStringLiteral("pkg/deep/er/big.bin"), QByteArray(200000, 'b'));
        writeFile(QStringLiteral("pkg/z.txt"), "small z");
        writeFile(QStringLiteral("t1/deep/er/big.bin"), "old big");
        writeFile(QStringLiteral("t1/a.txt"), "old a");
        QVERIFY(QDir().mkpath(path(QStringLiteral("t2"))));
        const QString t1 = fromFolder ? QStringLiteral("t1") : QStringLiteral("t1/deep/er");
        FilesHandleInfo job = fromFolder
            ? copyJob(path(QStringLiteral("pkg")), {path(QStringLiteral("t1"))})
            : copyJob(path(QStringLiteral("pkg/deep/er/big.bin")), {path(t1), path(QStringLiteral("t2"))});
        FilesHandleTask task(job);
        LogLineCapture::instance().clear();
        {
            FileSizeLimit limit(100000);
            QVERIFY(limit.isActive());
            QCOMPARE(runToEnd(task, CopyFiles), 1);
        }
        QVERIFY(!listExists());
        QCOMPARE(contentOf(path(QStringLiteral("t1/deep/er/big.bin"))), QByteArray("old big"));
        QCOMPARE(namesIn(QStringLiteral("t1/deep/er")), QStringList{"big.bin"});
        QCOMPARE(namesIn(QStringLiteral("t2")), QStringList());
        QVERIFY(LogLineCapture::instance().waitForLine(
            QStringLiteral("Writing to file \"%1\" failed").arg(path(QStringLiteral("t1/deep/er/big.bin")))));
        if (fromFolder) {
            QCOMPARE(contentOf(path(QStringLiteral("t1/a.txt"))), QByteArray("old a"));
            QCOMPARE(namesIn(QStringLiteral("t1")), (QStringList{"a.txt", "deep"}));
        }

        QCOMPARE(runToEnd(task, CopyFiles), 0);
        QCOMPARE(contentOf(path(QStringLiteral("t1/deep/er/big.bin"))), QByteArray(200000, 'b'));
        QStringList listed;
        if (fromFolder) {
            const QString a = path(QStringLiteral("t1/a.txt"));
            const QString z = path(QStringLiteral("t1/z.txt"));
            QCOMPARE(contentOf(z), QByteArray("small z"));
            listed << a << path(QStringLiteral("t1/deep/er/big.bin")) << z;
        } else {
            QCOMPARE(contentOf(path(QStringLiteral("t2/big.bin"))), QByteArray(200000, 'b'));
            listed << path(QStringLiteral("t1/deep/er/big.bin")) << path(QStringLiteral("t2/big.bin"));
        }
        QCOMPARE(listText(), QStringLiteral("{\"file_list\":[\"%1\"]}").arg(listed.join(QStringLiteral("\",\""))).toUtf8());
    }

    void folderThatCannotBeMadeIsLoggedWithItsReason()
    {
        makeSourceTree();
        writeFile(QStringLiteral("t1/Alpha"), "a file where a folder should go");
        LogLineCapture::instance().clear();

        FilesHandleTask task(copyJob(path(QStringLiteral("src")), {path(QStringLiteral("t1"))}));
        QCOMPARE(runToEnd(task, CopyFiles), 1);
        QVERIFY(!listExists());
        QVERIFY(LogLineCapture::instance().waitForLine(
            QStringLiteral("[FilesHandleTask::copyDir] Cannot create folder \"%1\": ")
                .arg(QDir::toNativeSeparators(path(QStringLiteral("t1/Alpha"))))));
        const QString line = LogLineCapture::instance().lines().filter(QStringLiteral("Cannot create folder")).value(0);
        QVERIFY2(line.contains(QString::fromLocal8Bit(std::strerror(EEXIST))), qPrintable(line));
    }

    // A folder of the package that cannot be read fails the copy, and the log names it and the
    // reason; what was copied is undone.
    void unreadableFolderFailsTheCopy_data()
    {
        QTest::addColumn<unsigned>("mode");
        QTest::newRow("no rights") << 0u;
        QTest::newRow("search only") << 0100u;
    }

    void unreadableFolderFailsTheCopy()
    {
        AW_RUN_UNPRIVILEGED();
        QFETCH(unsigned, mode);
        makeSourceTree();
        QVERIFY(QDir().mkpath(path(QStringLiteral("t1"))));
        const QString closed = path(QStringLiteral("src/Alpha/deeper"));
        QCOMPARE(::chmod(QFile::encodeName(closed).constData(), mode), 0);
        LogLineCapture::instance().clear();

        FilesHandleTask task(copyJob(path(QStringLiteral("src")), {path(QStringLiteral("t1"))}));
        const int failed = runToEnd(task, CopyFiles);
        QCOMPARE(::chmod(QFile::encodeName(closed).constData(), 0755), 0);
        QCOMPARE(failed, 1);
        QVERIFY(!listExists());
        // Undone: the copy leaves nothing behind.
        QCOMPARE(namesIn(QStringLiteral("t1")), QStringList());
        QVERIFY(LogLineCapture::instance().waitForLine(
            QStringLiteral("LOG_ERROR [FilesHandleTask::copyDir] Cannot read folder \"%1\": %2")
                .arg(QDir::toNativeSeparators(closed), QString::fromLocal8Bit(std::strerror(EACCES)))));
    }

    // As cp does: the source's permission bits, masked by the umask, also over an existing file.
    void copyKeepsTheSourceModeMaskedByTheUmask_data()
    {
        QTest::addColumn<unsigned>("sourceMode");
        QTest::addColumn<unsigned>("umaskBits");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<unsigned>("expected");
        QTest::newRow("script 0755") << 0755u << 022u << false << 0755u;
        QTest::newRow("data 0644") << 0644u << 022u << false << 0644u;
        QTest::newRow("script, umask 077") << 0755u << 077u << false << 0700u;
        QTest::newRow("script, umask 002") << 0775u << 002u << false << 0775u;
        QTest::newRow("script over a 0600 file") << 0755u << 022u << true << 0755u;
        QTest::newRow("data over a 0755 file") << 0640u << 022u << true << 0640u;
        // Else a reinstall could not replace it.
        QTest::newRow("read-only data stays writable by its owner") << 0444u << 022u << false << 0644u;
    }

    void copyKeepsTheSourceModeMaskedByTheUmask()
    {
        QFETCH(unsigned, sourceMode);
        QFETCH(unsigned, umaskBits);
        QFETCH(bool, existing);
        QFETCH(unsigned, expected);
        writeFile(QStringLiteral("pkg/bin/run.sh"), "#!/bin/sh\necho kestrel\n");
        QVERIFY(QFile::setPermissions(path(QStringLiteral("pkg/bin/run.sh")), QFile::ReadOwner)); // reset below
        QCOMPARE(::chmod(QFile::encodeName(path(QStringLiteral("pkg/bin/run.sh"))).constData(), sourceMode), 0);
        QVERIFY(QDir().mkpath(path(QStringLiteral("app"))));
        if (existing) {
            writeFile(QStringLiteral("app/bin/run.sh"), "old");
            QCOMPARE(::chmod(QFile::encodeName(path(QStringLiteral("app/bin/run.sh"))).constData(),
                             sourceMode == 0755u ? 0600u : 0755u), 0);
        }

        FilesHandleTask task(copyJob(path(QStringLiteral("pkg")), {path(QStringLiteral("app"))}));
        const mode_t previous = ::umask(umaskBits);
        const int failed = runToEnd(task, CopyFiles);
        ::umask(previous);
        QCOMPARE(failed, 0);
        QCOMPARE(contentOf(path(QStringLiteral("app/bin/run.sh"))), QByteArray("#!/bin/sh\necho kestrel\n"));
        QCOMPARE(QString::number(modeOf(path(QStringLiteral("app/bin/run.sh"))), 8), QString::number(expected, 8));
    }

    // Killed in the middle of replacing recorded files, a copy leaves each of them old or new,
    // never cut short or missing.
    void killedCopyLeavesEveryFileWhole()
    {
        if (isKilledCopyChild()) {
            runKilledCopyJob();
            return;
        }

        const int files = 24;
        const int size = 4 << 20;
        for (int i = 0; i < files; ++i) {
            const QString name = QStringLiteral("part%1.bin").arg(i, 2, 10, QLatin1Char('0'));
            writeFile(QStringLiteral("pkg/") + name, QByteArray(size, char('a' + i % 20)));
            writeFile(QStringLiteral("app/") + name, QByteArray(size / 2 + i, 'o'));
        }
        const QStringList before = namesIn(QStringLiteral("app"));
        // A lease on a source file in the middle holds the copy there (opening it waits), so
        // the copy is still under way when it is killed however fast the machine is.
        HeldLease lease(path(QStringLiteral("pkg/part12.bin")));
        QVERIFY2(lease.isHeld(), lease.errorText());

        QProcess child;
        QVERIFY(startKilledCopyChild(child, "killedCopyLeavesEveryFileWhole"));
        // Kill it as soon as the folder starts to change: the copy is then under way.
        const QString first = path(QStringLiteral("app/part00.bin"));
        QElapsedTimer waited;
        waited.start();
        while (namesIn(QStringLiteral("app")) == before && QFileInfo(first).size() == size / 2
               && child.state() == QProcess::Running && waited.elapsed() < 30000)
            QThread::usleep(200);
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        lease.letGo();

        int replaced = 0;
        for (int i = 0; i < files; ++i) {
            const QString name = QStringLiteral("part%1.bin").arg(i, 2, 10, QLatin1Char('0'));
            const QByteArray content = contentOf(path(QStringLiteral("app/") + name));
            const bool isOld = content == QByteArray(size / 2 + i, 'o');
            const bool isNew = content == QByteArray(size, char('a' + i % 20));
            QVERIFY2(isOld || isNew, qPrintable(QStringLiteral("%1 holds %2 bytes").arg(name).arg(content.size())));
            replaced += isNew ? 1 : 0;
        }
        QVERIFY2(replaced < files, "the copy ended before it was killed");
    }

    // A file of the package that cannot be read (as a normal user) fails the copy part-way;
    // everything it wrote is undone and the user's file it had replaced is back.
    void unreadableFileUndoesTheCopy()
    {
        AW_RUN_UNPRIVILEGED();
        makeUserAndPackage(60);
        const QMap<QString, QByteArray> before = FileTree::read(path(QStringLiteral("app")));
        const QString closed = path(QStringLiteral("pkg/z_sub/deep/030.py"));
        QCOMPARE(::chmod(QFile::encodeName(closed).constData(), 0), 0);
        LogLineCapture::instance().clear();

        FilesHandleTask task(copyJob(path(QStringLiteral("pkg")), {path(QStringLiteral("app"))}));
        QCOMPARE(runToEnd(task, CopyFiles), 1);
        QCOMPARE(FileTree::read(path(QStringLiteral("app"))), before);
        QVERIFY(!listExists());
        QVERIFY(!journalLeft());
        QVERIFY(LogLineCapture::instance().waitForLine(
            QStringLiteral("Cannot open file \"%1\" for reading").arg(QDir::toNativeSeparators(closed))));
    }

    // An application folder with a user's own files, and a package that replaces one of them.
    void makeUserAndPackage(int bulkFiles)
    {
        writeFile(QStringLiteral("app/userSetup.mel"), "// the user's own start-up script\n");
        writeFile(QStringLiteral("app/keep.txt"), "the application's");
        writeFile(QStringLiteral("app/a_sub/existing.txt"), "was there");
        writeFile(QStringLiteral("pkg/userSetup.mel"), "// the plug-in's\n");
        writeFile(QStringLiteral("pkg/m_held.bin"), QByteArray(70000, 'm'));
        for (int i = 0; i < bulkFiles; ++i) {
            writeFile(QStringLiteral("pkg/a_sub/%1.txt").arg(i, 3, 10, QLatin1Char('0')), QByteArray::number(i));
            writeFile(QStringLiteral("pkg/z_sub/deep/%1.py").arg(i, 3, 10, QLatin1Char('0')), QByteArray::number(-i));
        }
    }

    // The start's settling, with the application folders the program knows (records, scan).
    int recoverJournals(int recorded, const QStringList &known = QStringList())
    {
        return CopyJournal::recoverAll(path(QStringLiteral("data")), known.isEmpty() ? QStringList{path(QStringLiteral("app"))} : known,
                                       [recorded](const QString &, const QString &, const QStringList &) { return recorded; });
    }

    bool restoreKept(QString *error, const QString &app = QString())
    {
        return KeptFiles::restoreUnclaimed(path(QStringLiteral("data")), {}, {app.isEmpty() ? path(QStringLiteral("app")) : app},
                                           error);
    }

    bool journalLeft() const { return QFileInfo::exists(path(QStringLiteral("data/item/copy_journal"))); }

    // Killed while it copies, a copy leaves its journal; the next start undoes what it wrote:
    // the files it created and the folders it made are gone, the user's file it replaced is
    // back, the files it did not touch are as they were. Also when its item is recorded as the
    // journal says: the copy never wrote its list, so the record is not of this copy.
    void killedCopyIsUndoneAtTheNextStart_data()
    {
        QTest::addColumn<int>("recorded");
        QTest::newRow("not recorded") << 0;
        QTest::newRow("recorded as the journal says, list not written") << 1;
    }

    void killedCopyIsUndoneAtTheNextStart()
    {
        if (isKilledCopyChild()) {
            runKilledCopyJob();
            return;
        }
        QFETCH(int, recorded);
        makeUserAndPackage(150);
        const QMap<QString, QByteArray> before = FileTree::read(path(QStringLiteral("app")));
        // The copy cannot end while this file is held: the kill comes in the middle of it.
        HeldLease lease(path(QStringLiteral("pkg/m_held.bin")));
        QVERIFY2(lease.isHeld(), lease.errorText());

        QProcess child;
        QVERIFY(startKilledCopyChild(child, "killedCopyIsUndoneAtTheNextStart"));
        // Killed once the user's file has been replaced and files were created on both sides.
        QElapsedTimer waited;
        waited.start();
        while ((contentOf(path(QStringLiteral("app/userSetup.mel"))) != "// the plug-in's\n"
                || !QFileInfo::exists(path(QStringLiteral("app/a_sub/010.txt"))))
               && child.state() == QProcess::Running && waited.elapsed() < 30000)
            QThread::usleep(200);
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        lease.letGo();
        QCOMPARE(contentOf(path(QStringLiteral("app/userSetup.mel"))), QByteArray("// the plug-in's\n"));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("app/a_sub/010.txt"))));
        QVERIFY(journalLeft());
        QVERIFY(!listExists());

        QCOMPARE(recoverJournals(recorded), 1);
        QCOMPARE(FileTree::read(path(QStringLiteral("app"))), before);
        QVERIFY(!journalLeft());
        QCOMPARE(namesIn(QStringLiteral("data/item")), QStringList());
        // Nothing is left to do at the start after.
        QCOMPARE(recoverJournals(recorded), 0);
    }

    // Without a journal nothing could be undone: a copy whose journal cannot be written (a
    // data folder that cannot be written) writes nothing into the application.
    void copyWithoutJournalWritesNothing()
    {
        AW_RUN_UNPRIVILEGED();
        makeUserAndPackage(5);
        const QMap<QString, QByteArray> before = FileTree::read(path(QStringLiteral("app")));
        QVERIFY(QDir().mkpath(path(QStringLiteral("data/item"))));
        QCOMPARE(::chmod(QFile::encodeName(path(QStringLiteral("data/item"))).constData(), 0555), 0);
        FilesHandleTask task(copyJob(path(QStringLiteral("pkg")), {path(QStringLiteral("app"))}));
        const int failed = runToEnd(task, CopyFiles);
        ::chmod(QFile::encodeName(path(QStringLiteral("data/item"))).constData(), 0755);
        QCOMPARE(failed, 1);
        QCOMPARE(FileTree::read(path(QStringLiteral("app"))), before);
        QVERIFY(!listExists());
    }

    // The end of a journal that a kill cut short, or that a power cut filled with zeros, names
    // nothing that was written: the file whose name it starts is not removed.
    void journalTailCutShortIsNotActedOn_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("line cut short") << QByteArray("C ") + QFile::encodeName(QStringLiteral("{app}/user"));
        QTest::newRow("zeros") << QByteArray("C ") + QFile::encodeName(QStringLiteral("{app}/user")) + QByteArray(8, '\0') + '\n';
    }

    void journalTailCutShortIsNotActedOn()
    {
        QFETCH(QByteArray, tail);
        writeFile(QStringLiteral("app/user"), "the user's");
        writeFile(QStringLiteral("app/new.txt"), "created by the copy");
        tail.replace("{app}", QFile::encodeName(path(QStringLiteral("app"))));
        writeFile(QStringLiteral("data/item/copy_journal"),
                  QByteArray("V 1\nT ") + QFile::encodeName(path(QStringLiteral("app"))) + "\nC "
                      + QFile::encodeName(path(QStringLiteral("app/new.txt"))) + '\n' + tail);
        QCOMPARE(recoverJournals(0), 1);
        QCOMPARE(namesIn(QStringLiteral("app")), QStringList{"user"});
        QVERIFY(!journalLeft());
    }

    // A file that was there before the copy and that no record names is the user's: the copy
    // replaces it (the plug-in needs its file in place) and keeps it in the item's folder;
    // uninstalling the item, or undoing the copy, puts it back. A file that a record names is
    // the program's: nothing is kept of it. A copy that has ended is undone until it is
    // recorded; a journal left between the copy's end and the record is settled at the next
    // start as the record says.
    void replacedUserFileComesBack_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("owner");
        QTest::newRow("recorded, then uninstalled") << "commit" << "user";
        QTest::newRow("not recorded") << "discard" << "user";
        QTest::newRow("ended before the record") << "die unrecorded" << "user";
        QTest::newRow("ended after the record, then uninstalled") << "die recorded" << "user";
        QTest::newRow("another record names it") << "commit" << "other record";
        QTest::newRow("the item's own list names it") << "commit" << "own list";
    }

    void replacedUserFileComesBack()
    {
        QFETCH(QString, ending);
        QFETCH(QString, owner);
        makeUserAndPackage(5);
        const QString user = path(QStringLiteral("app/userSetup.mel"));
        if (owner == QLatin1String("own list"))
            writeList(QStringLiteral("{\"file_list\":[\"%1\"]}").arg(user).toUtf8());
        const QMap<QString, QByteArray> before = FileTree::read(path(QStringLiteral("app")));
        const QByteArray listBefore = listText();

        FilesHandleInfo job = copyJob(path(QStringLiteral("pkg")), {path(QStringLiteral("app"))});
        if (owner == QLatin1String("other record"))
            job.otherRecordsFiles.insert(user);
        auto task = std::make_unique<FilesHandleTask>(job);
        QCOMPARE(runToEnd(*task, CopyFiles), 0);
        QCOMPARE(contentOf(user), QByteArray("// the plug-in's\n"));
        QVERIFY(journalLeft());

        bool undone = false;
        if (ending == QLatin1String("commit")) {
            QVERIFY(task->commitCopy());
        } else if (ending == QLatin1String("discard")) {
            task->discardCopy();
            undone = true;
        } else {
            task.reset();
            const bool recorded = ending == QLatin1String("die recorded");
            QCOMPARE(recoverJournals(recorded ? 1 : 0), 1);
            undone = !recorded;
        }
        QVERIFY(!journalLeft());
        if (undone) {
            QCOMPARE(FileTree::read(path(QStringLiteral("app"))), before);
            QCOMPARE(listText(), listBefore);
            QCOMPARE(namesIn(QStringLiteral("data/item")), QStringList());
            return;
        }
        QCOMPARE(contentOf(user), QByteArray("// the plug-in's\n"));
        QVERIFY(listText().contains(user.toUtf8()));
        const bool kept = owner == QLatin1String("user");
        QCOMPARE(QFileInfo::exists(KeptFiles::indexPath(path(QStringLiteral("data")))), kept);

        // The uninstall: the listed files go, the user's file comes back as it was.
        task.reset();
        FilesHandleInfo removal = deleteJob();
        removal.targetPaths = QStringList{path(QStringLiteral("app"))};
        FilesHandleTask uninstall(removal);
        QCOMPARE(runToEnd(uninstall, DeleteFiles), 0);
        // The record went (no record is left): the kept file's place is nobody's now.
        QString error;
        QVERIFY2(restoreKept(&error), qPrintable(error));
        QVERIFY(!QFileInfo::exists(KeptFiles::indexPath(path(QStringLiteral("data")))));
        QMap<QString, QByteArray> expected = before;
        expected.remove(QStringLiteral("z_sub/"));
        if (!kept)
            expected.remove(QStringLiteral("userSetup.mel"));
        QMap<QString, QByteArray> after = FileTree::read(path(QStringLiteral("app")));
        // Folders the copy made stay after an uninstall.
        after.remove(QStringLiteral("z_sub/"));
        after.remove(QStringLiteral("z_sub/deep/"));
        QCOMPARE(after, expected);
        QCOMPARE(namesIn(QStringLiteral("data/item")), QStringList());
    }

    // ---- the copy as one transaction

    // An install of the item (its list names its files) and the package of a new version: one
    // old file is not in it, one changes, one stays the same; the user's own start-up script is
    // replaced by the package's.
    void makeOldInstallAndNewPackage()
    {
        writeFile(QStringLiteral("app/plugin/old_only.txt"), "only in the old package");
        writeFile(QStringLiteral("app/plugin/changed.py"), "print('old')\n");
        writeFile(QStringLiteral("app/plugin/same.txt"), "same");
        writeFile(QStringLiteral("app/userSetup.mel"), "// the user's own start-up script\n");
        writeList(QStringLiteral("{\"file_list\":[\"%1\",\"%2\",\"%3\"]}")
                      .arg(path(QStringLiteral("app/plugin/old_only.txt")), path(QStringLiteral("app/plugin/changed.py")),
                           path(QStringLiteral("app/plugin/same.txt")))
                      .toUtf8());
        writeFile(QStringLiteral("pkg/m_held.bin"), QByteArray(70000, 'm'));
        writeFile(QStringLiteral("pkg/plugin/changed.py"), "print('new')\n");
        writeFile(QStringLiteral("pkg/plugin/new_only.txt"), "only in the new package");
        writeFile(QStringLiteral("pkg/plugin/same.txt"), "same");
        writeFile(QStringLiteral("pkg/userSetup.mel"), "// the plug-in's\n");
    }

    FilesHandleInfo reinstallJob() const
    {
        FilesHandleInfo job = copyJob(path(QStringLiteral("pkg")), {path(QStringLiteral("app"))});
        job.recordFolders = job.targetPaths;
        job.recordVersion = QStringLiteral("2.0");
        return job;
    }

    // Installed over its own record, the item is at every point either its whole old install
    // (files, list) or its whole new one: a kill, a stop, a failure before the record gives the
    // old one back, the file the new package lacks included; once recorded, the new one stays,
    // without the old file, and the user's replaced file is in the kept-files store.
    void reinstallIsTheWholeOldOrTheWholeNew_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("newOne");
        QTest::newRow("killed while copying") << "killed" << false;
        QTest::newRow("stopped before the record") << "discard" << false;
        QTest::newRow("ended before the record") << "die unrecorded" << false;
        QTest::newRow("ended after the record") << "die recorded" << true;
        QTest::newRow("recorded") << "commit" << true;
    }

    void reinstallIsTheWholeOldOrTheWholeNew()
    {
        if (isKilledCopyChild()) {
            runKilledCopyJob();
            return;
        }
        QFETCH(QString, ending);
        QFETCH(bool, newOne);
        makeOldInstallAndNewPackage();
        const QMap<QString, QByteArray> before = FileTree::read(path(QStringLiteral("app")));
        const QByteArray listBefore = listText();

        std::unique_ptr<FilesHandleTask> task;
        if (ending == QLatin1String("killed")) {
            HeldLease lease(path(QStringLiteral("pkg/m_held.bin")));
            QVERIFY2(lease.isHeld(), lease.errorText());
            QProcess child;
            QVERIFY(startKilledCopyChild(child, "reinstallIsTheWholeOldOrTheWholeNew", QString(), true));
            QElapsedTimer waited;
            waited.start();
            while ((contentOf(path(QStringLiteral("app/plugin/changed.py"))) != "print('new')\n"
                    || contentOf(path(QStringLiteral("app/userSetup.mel"))) != "// the plug-in's\n")
                   && child.state() == QProcess::Running && waited.elapsed() < 30000)
                QThread::usleep(200);
            child.kill();
            QVERIFY(child.waitForFinished(10000));
            lease.letGo();
            QCOMPARE(contentOf(path(QStringLiteral("app/plugin/changed.py"))), QByteArray("print('new')\n"));
            // Recorded as the journal says (the same folders): the list was not written, so the
            // record is the old install's.
            QCOMPARE(recoverJournals(1), 1);
        } else {
            task = std::make_unique<FilesHandleTask>(reinstallJob());
            QCOMPARE(runToEnd(*task, CopyFiles), 0);
            QVERIFY(!QFileInfo::exists(path(QStringLiteral("app/plugin/old_only.txt"))));
            if (ending == QLatin1String("discard")) {
                task->discardCopy();
            } else if (ending == QLatin1String("commit")) {
                QVERIFY(task->commitCopy());
            } else {
                task.reset();
                QCOMPARE(recoverJournals(ending == QLatin1String("die recorded") ? 1 : 0), 1);
            }
        }
        QVERIFY(!journalLeft());
        QCOMPARE(namesIn(QStringLiteral("data/item")), QStringList{QStringLiteral("file_list.json")});
        if (!newOne) {
            QCOMPARE(FileTree::read(path(QStringLiteral("app"))), before);
            QCOMPARE(listText(), listBefore);
            QVERIFY(!QFileInfo::exists(KeptFiles::indexPath(path(QStringLiteral("data")))));
            return;
        }
        QMap<QString, QByteArray> expected = before;
        expected.remove(QStringLiteral("plugin/old_only.txt"));
        expected.insert(QStringLiteral("plugin/changed.py"), "print('new')\n");
        expected.insert(QStringLiteral("plugin/new_only.txt"), "only in the new package");
        expected.insert(QStringLiteral("userSetup.mel"), "// the plug-in's\n");
        expected.insert(QStringLiteral("m_held.bin"), QByteArray(70000, 'm'));
        QCOMPARE(FileTree::read(path(QStringLiteral("app"))), expected);
        QStringList listed{path(QStringLiteral("app/m_held.bin")), path(QStringLiteral("app/plugin/changed.py")),
                           path(QStringLiteral("app/plugin/new_only.txt")), path(QStringLiteral("app/plugin/same.txt")),
                           path(QStringLiteral("app/userSetup.mel"))};
        QCOMPARE(listText(), QStringLiteral("{\"file_list\":[\"%1\"]}").arg(listed.join(QStringLiteral("\",\""))).toUtf8());
        // The user's script waits in the store until no record names its place.
        QVERIFY(QFileInfo::exists(KeptFiles::indexPath(path(QStringLiteral("data")))));
        QVERIFY(::unlink(QFile::encodeName(path(QStringLiteral("app/userSetup.mel"))).constData()) == 0);
        QString error;
        QVERIFY2(restoreKept(&error), qPrintable(error));
        QCOMPARE(contentOf(path(QStringLiteral("app/userSetup.mel"))), QByteArray("// the user's own start-up script\n"));
    }

    // A copy of the item that ended unrecorded (the program died before its record) leaves its
    // journal; the next copy of the item undoes it before it writes anything: the files only
    // the earlier package had are gone, the user's file the earlier copy replaced is the user's
    // again, and the new list names only what the new copy wrote.
    void earlierCopyIsUndoneWhenTheNextBegins_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::newRow("the next copy recorded") << true;
        QTest::newRow("the next copy not recorded") << false;
    }

    void earlierCopyIsUndoneWhenTheNextBegins()
    {
        QFETCH(bool, recorded);
        makeUserAndPackage(5);
        const QMap<QString, QByteArray> before = FileTree::read(path(QStringLiteral("app")));
        {
            FilesHandleTask earlier(copyJob(path(QStringLiteral("pkg")), {path(QStringLiteral("app"))}));
            QCOMPARE(runToEnd(earlier, CopyFiles), 0);
        }
        QVERIFY(journalLeft());
        QVERIFY(QFileInfo::exists(path(QStringLiteral("app/z_sub/deep/000.py"))));

        writeFile(QStringLiteral("next/userSetup.mel"), "// the next plug-in's\n");
        writeFile(QStringLiteral("next/tool.py"), "next");
        FilesHandleTask next(copyJob(path(QStringLiteral("next")), {path(QStringLiteral("app"))}));
        QCOMPARE(runToEnd(next, CopyFiles), 0);
        QMap<QString, QByteArray> expected = before;
        expected.insert(QStringLiteral("userSetup.mel"), "// the next plug-in's\n");
        expected.insert(QStringLiteral("tool.py"), "next");
        QCOMPARE(FileTree::read(path(QStringLiteral("app"))), expected);
        QCOMPARE(listText(), QStringLiteral("{\"file_list\":[\"%1\",\"%2\"]}")
                                 .arg(path(QStringLiteral("app/tool.py")), path(QStringLiteral("app/userSetup.mel")))
                                 .toUtf8());
        if (recorded) {
            QVERIFY(next.commitCopy());
            QVERIFY(::unlink(QFile::encodeName(path(QStringLiteral("app/userSetup.mel"))).constData()) == 0);
            QString error;
            QVERIFY2(restoreKept(&error), qPrintable(error));
        } else {
            next.discardCopy();
        }
        QVERIFY(!journalLeft());
        // Either way the user's own script is the user's.
        QCOMPARE(contentOf(path(QStringLiteral("app/userSetup.mel"))), QByteArray("// the user's own start-up script\n"));
    }

    // A copy whose item was recorded but whose journal stayed (its commit could not finish) is
    // what the record names: the next copy of the item keeps it as the old install, and a next
    // copy that is stopped gives that install back whole.
    void recordedEarlierCopyIsKeptWhenTheNextBegins()
    {
        makeUserAndPackage(5);
        FilesHandleInfo first = copyJob(path(QStringLiteral("pkg")), {path(QStringLiteral("app"))});
        first.recordVersion = QStringLiteral("2.4.1");
        {
            FilesHandleTask earlier(first);
            QCOMPARE(runToEnd(earlier, CopyFiles), 0);
        }
        QVERIFY(journalLeft());
        const QMap<QString, QByteArray> installed = FileTree::read(path(QStringLiteral("app")));
        const QByteArray list = listText();

        writeFile(QStringLiteral("next/tool.py"), "next");
        FilesHandleInfo again = copyJob(path(QStringLiteral("next")), {path(QStringLiteral("app"))});
        again.recordVersion = QStringLiteral("2.4.2");
        again.recordFolders = first.targetPaths;
        again.recordedVersion = first.recordVersion;
        FilesHandleTask next(again);
        QCOMPARE(runToEnd(next, CopyFiles), 0);
        next.discardCopy();
        QCOMPARE(FileTree::read(path(QStringLiteral("app"))), installed);
        QCOMPARE(listText(), list);
        QVERIFY(!journalLeft());
    }

    // A reinstall of the same version into the same folders, killed after its journal named the
    // new list but before the new list replaced the old one: the record still names the old list,
    // so the next start undoes the copy instead of keeping it.
    void reinstallKilledBeforeItsListIsInPlaceIsUndone()
    {
        makeUserAndPackage(5);
        FilesHandleInfo first = copyJob(path(QStringLiteral("pkg")), {path(QStringLiteral("app"))});
        first.recordVersion = QStringLiteral("2.4.1");
        {
            FilesHandleTask install(first);
            QCOMPARE(runToEnd(install, CopyFiles), 0);
            QVERIFY(install.commitCopy());
        }
        const QMap<QString, QByteArray> installed = FileTree::read(path(QStringLiteral("app")));
        const QByteArray oldList = listText();

        writeFile(QStringLiteral("pkg/tool.py"), "new in the same version");
        FilesHandleInfo again = first;
        again.recordFolders = first.targetPaths;
        again.recordedVersion = first.recordVersion;
        FilesHandleTask reinstall(again);
        QCOMPARE(runToEnd(reinstall, CopyFiles), 0);
        QVERIFY(journalLeft());
        // As the kill left it: the old list still in place, under the second name it was given.
        QByteArray keptList;
        const QByteArrayList lines = contentOf(path(QStringLiteral("data/item/copy_journal"))).split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("L "))
                keptList = QByteArray::fromPercentEncoding(line.split(' ').value(2));
        }
        QVERIFY(!keptList.isEmpty());
        const QByteArray listPath = QFile::encodeName(path(QStringLiteral("data/item/file_list.json")));
        QVERIFY(::unlink(listPath.constData()) == 0);
        QVERIFY(::link(keptList.constData(), listPath.constData()) == 0);

        QCOMPARE(recoverJournals(1), 1);
        QCOMPARE(FileTree::read(path(QStringLiteral("app"))), installed);
        QCOMPARE(listText(), oldList);
        QVERIFY(!journalLeft());
    }

    // A journal that says more than a copy of the item writes (a damaged line, or a hand-made or
    // planted entry that names a file outside the item's folders, a kept copy outside its backup
    // folder, a temporary name elsewhere) is never acted on, removed or rewritten: the start
    // leaves it and names it, and the next copy of the item fails with nothing written.
    void damagedJournalIsLeftAsItIs_data()
    {
        QTest::addColumn<QByteArray>("entries");
        QTest::newRow("stray comma") << QByteArray("C {app}/new.txt\n,\n");
        QTest::newRow("unknown entry") << QByteArray("C {app}/new.txt\nQ {app}/new.txt\n");
        QTest::newRow("file outside the folders") << QByteArray("C {app}/new.txt\nC {out}/victim.txt\n");
        QTest::newRow("path leaving the folders") << QByteArray("C {app}/new.txt\nC {app}/../out/victim.txt\n");
        QTest::newRow("the target folder itself") << QByteArray("C {app}/new.txt\nD {app}\n");
        QTest::newRow("kept copy from anywhere") << QByteArray("R {app}/new.txt {out}/victim.txt .awcopy-1-1 1.1\n");
        QTest::newRow("removed file outside") << QByteArray("X {out}/victim.txt {data}/item/copy_backups/1 .awcopy-1-1 1.1\n");
        QTest::newRow("temporary name elsewhere") << QByteArray("C {app}/new.txt ../out/victim.txt\n");
        QTest::newRow("list elsewhere") << QByteArray("C {app}/new.txt\nL {out}/victim.txt\n");
        QTest::newRow("a folder its own head names") << QByteArray("T {out}\nC {app}/new.txt\nC {out}/victim.txt\n");
        QTest::newRow("a kept copy put back where its own head says")
            << QByteArray("T {out}\nR {out}/victim.txt {data}/item/copy_backups/1 .awcopy-1-1 1.1\n");
    }

    void damagedJournalIsLeftAsItIs()
    {
        QFETCH(QByteArray, entries);
        writeFile(QStringLiteral("app/new.txt"), "the copy's");
        writeFile(QStringLiteral("out/victim.txt"), "someone else's");
        writeFile(QStringLiteral("pkg/new.txt"), "the next copy's");
        entries.replace("{app}", QFile::encodeName(path(QStringLiteral("app"))));
        entries.replace("{out}", QFile::encodeName(path(QStringLiteral("out"))));
        entries.replace("{data}", QFile::encodeName(path(QStringLiteral("data"))));
        const QByteArray journal = "V 1\nT " + QFile::encodeName(path(QStringLiteral("app"))) + '\n' + entries;
        writeFile(QStringLiteral("data/item/copy_journal"), journal);
        const QString journalPath = QDir::toNativeSeparators(path(QStringLiteral("data/item/copy_journal")));
        const QMap<QString, QByteArray> app = FileTree::read(path(QStringLiteral("app")));
        const QMap<QString, QByteArray> out = FileTree::read(path(QStringLiteral("out")));
        LogLineCapture::instance().clear();

        QCOMPARE(recoverJournals(0), 1);
        QCOMPARE(contentOf(path(QStringLiteral("data/item/copy_journal"))), journal);
        QCOMPARE(FileTree::read(path(QStringLiteral("app"))), app);
        QCOMPARE(FileTree::read(path(QStringLiteral("out"))), out);
        QVERIFY(LogLineCapture::instance().waitForLine(
            QStringLiteral("[CopyJournal::recoverAll] The journal %1 is damaged").arg(journalPath)));

        FilesHandleTask next(copyJob(path(QStringLiteral("pkg")), {path(QStringLiteral("app"))}));
        QCOMPARE(runToEnd(next, CopyFiles), 1);
        QCOMPARE(contentOf(path(QStringLiteral("data/item/copy_journal"))), journal);
        QCOMPARE(FileTree::read(path(QStringLiteral("app"))), app);
        QCOMPARE(FileTree::read(path(QStringLiteral("out"))), out);
        QVERIFY(!listExists());
        QVERIFY(LogLineCapture::instance().waitForLine(
            QStringLiteral("Cannot keep the journal of the copy in %1: the journal %2 of an earlier copy is damaged")
                .arg(QDir::toNativeSeparators(path(QStringLiteral("data/item"))), journalPath)));
    }

    // What is at a place the package writes is asked there, once, before anything is written:
    // anything but nothing, a file or a link (a pipe, a socket, a folder where a file goes, a
    // file where a folder goes, a place that cannot be looked at) fails the copy with nothing
    // written, and nothing there is ever opened (a pipe would hold the copy, and the window's
    // stop, forever).
    void whatIsNoFileFailsBeforeAnythingIsWritten_data()
    {
        QTest::addColumn<QString>("inTheWay");
        QTest::addColumn<QString>("logged");
        QTest::newRow("named pipe") << "pipe" << "Cannot install \"{app}/b.txt\": what is there is no file";
        QTest::newRow("socket") << "socket" << "Cannot install \"{app}/b.txt\": what is there is no file";
        QTest::newRow("folder where a file goes") << "folder" << "Cannot install \"{app}/b.txt\": a folder is in its place";
        QTest::newRow("file where a folder goes") << "file" << "Cannot create folder \"{app}/Alpha\"";
        QTest::newRow("folder that cannot be looked into") << "closed" << "Cannot install \"{app}/Alpha/inner.dll\": what is there cannot be looked at";
    }

    void whatIsNoFileFailsBeforeAnythingIsWritten()
    {
        AW_RUN_UNPRIVILEGED();
        QFETCH(QString, inTheWay);
        QFETCH(QString, logged);
        makeSourceTree();
        writeFile(QStringLiteral("app/user.txt"), "the user's");
        const QByteArray place = QFile::encodeName(path(QStringLiteral("app/b.txt")));
        if (inTheWay == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(place.constData(), 0644), 0);
        } else if (inTheWay == QLatin1String("socket")) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            QVERIFY(size_t(place.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, place.constData(), size_t(place.size()));
            QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
            ::close(fd);
        } else if (inTheWay == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path(QStringLiteral("app/b.txt"))));
        } else if (inTheWay == QLatin1String("file")) {
            writeFile(QStringLiteral("app/Alpha"), "a file where the package has a folder");
        } else {
            QVERIFY(QDir().mkpath(path(QStringLiteral("app/Alpha"))));
            QCOMPARE(::chmod(QFile::encodeName(path(QStringLiteral("app/Alpha"))).constData(), 0), 0);
        }
        const QStringList namesBefore = namesIn(QStringLiteral("app"));
        LogLineCapture::instance().clear();

        auto task = std::make_unique<FilesHandleTask>(copyJob(path(QStringLiteral("src")), {path(QStringLiteral("app"))}));
        task->setAutoDelete(false);
        QSignalSpy spy(task.get(), &FilesHandleTask::taskFinished);
        QThreadPool::globalInstance()->start(task.get());
        const bool ended = QThreadPool::globalInstance()->waitForDone(20000);
        if (!ended && inTheWay == QLatin1String("pipe")) {
            // Held in open(): let it go so that the test can end.
            const int writer = ::open(place.constData(), O_WRONLY | O_NONBLOCK);
            QThreadPool::globalInstance()->waitForDone();
            ::close(writer);
        }
        ::chmod(QFile::encodeName(path(QStringLiteral("app/Alpha"))).constData(), 0755);
        QVERIFY2(ended, "the copy waited on what was in its way");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toInt(), 1);
        QCOMPARE(namesIn(QStringLiteral("app")), namesBefore);
        QCOMPARE(contentOf(path(QStringLiteral("app/user.txt"))), QByteArray("the user's"));
        QVERIFY(namesIn(QStringLiteral("app/Alpha")).isEmpty() || inTheWay == QLatin1String("file"));
        QVERIFY(!listExists());
        QVERIFY(!journalLeft());
        logged.replace(QStringLiteral("{app}"), QDir::toNativeSeparators(path(QStringLiteral("app"))));
        QVERIFY2(LogLineCapture::instance().waitForLine(logged), qPrintable(logged));
    }

    // A user's file in a folder this user may search and write but not list (mode 0333) is
    // found at its own path: it is kept before the package's file replaces it, and an undo
    // puts it back instead of deleting it as a file the copy created.
    void unlistableFolderKeepsTheUsersFile()
    {
        AW_RUN_UNPRIVILEGED();
        writeFile(QStringLiteral("app/closed/a.txt"), "the user's a.txt");
        writeFile(QStringLiteral("pkg/closed/a.txt"), "the package's a.txt");
        writeFile(QStringLiteral("pkg/closed/b.txt"), "b");
        const QByteArray closed = QFile::encodeName(path(QStringLiteral("app/closed")));
        QCOMPARE(::chmod(closed.constData(), 0333), 0);
        FilesHandleTask task(copyJob(path(QStringLiteral("pkg")), {path(QStringLiteral("app"))}));
        const int failed = runToEnd(task, CopyFiles);
        const QByteArray installed = contentOf(path(QStringLiteral("app/closed/a.txt")));
        task.discardCopy();
        const QByteArray afterUndo = contentOf(path(QStringLiteral("app/closed/a.txt")));
        const bool createdGone = !QFileInfo::exists(path(QStringLiteral("app/closed/b.txt")));
        QCOMPARE(::chmod(closed.constData(), 0755), 0);
        QCOMPARE(failed, 0);
        QCOMPARE(installed, QByteArray("the package's a.txt"));
        QCOMPARE(afterUndo, QByteArray("the user's a.txt"));
        QVERIFY(createdGone);
        QVERIFY(!journalLeft());
    }

    // The application on another file system than the data folder (a separate /home): second
    // names are copies there. A user's file this user may not replace fails the copy, and the
    // undo knows it was never touched: nothing is left to do, the next attempt is not held up
    // by it. A user's link is kept as a link and comes back as one.
    void applicationOnAnotherFileSystem_data()
    {
        QTest::addColumn<QString>("userEntry");
        QTest::addColumn<QString>("ending");
        QTest::newRow("file this user may not replace") << "read-only" << "fails";
        QTest::newRow("link, copy undone") << "link" << "discard";
        QTest::newRow("link, recorded then uninstalled") << "link" << "commit";
    }

    void applicationOnAnotherFileSystem()
    {
        AW_RUN_UNPRIVILEGED();
        QFETCH(QString, userEntry);
        QFETCH(QString, ending);
        OtherFileSystemFolder other(path(QString()), QStringLiteral("aw-app"));
        QVERIFY(other.isValid());
        if (!other.onOtherFileSystem())
            QSKIP("the temporary folder is on the file system of /dev/shm");
        const QString app = other.filePath(QStringLiteral("app"));
        const QString user = app + QStringLiteral("/tool.cfg");
        QVERIFY(QDir().mkpath(app + QStringLiteral("/elsewhere")));
        if (userEntry == QLatin1String("link")) {
            QVERIFY(QFile::link(QStringLiteral("elsewhere/my.cfg"), user));
        } else {
            QFile file(user);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the user's, read-only");
            file.close();
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner));
        }
        writeFile(QStringLiteral("pkg/tool.cfg"), "the package's");
        writeFile(QStringLiteral("pkg/new.txt"), "new");
        const QMap<QString, QByteArray> before = FileTree::read(app);

        for (int attempt = 0; attempt < 2; ++attempt) {
            FilesHandleTask task(copyJob(path(QStringLiteral("pkg")), {app}));
            const int failed = runToEnd(task, CopyFiles);
            if (ending == QLatin1String("fails")) {
                QCOMPARE(failed, 1);
            } else {
                QCOMPARE(failed, 0);
                QCOMPARE(contentOf(user), QByteArray("the package's"));
                if (ending == QLatin1String("discard")) {
                    task.discardCopy();
                } else {
                    QVERIFY(task.commitCopy());
                    // Uninstalled: the listed files and the list go.
                    QVERIFY(QFile::remove(user));
                    QVERIFY(QFile::remove(app + QStringLiteral("/new.txt")));
                    QVERIFY(QFile::remove(path(QStringLiteral("data/item/file_list.json"))));
                    QString error;
                    QVERIFY2(restoreKept(&error, app), qPrintable(error));
                }
            }
            QVERIFY(!journalLeft());
            QCOMPARE(FileTree::read(app), before);
            QCOMPARE(QFileInfo(user).isSymLink(), userEntry == QLatin1String("link"));
        }
        QFile::setPermissions(user, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // One folder reached under two names (a link to it, as a registry hint can name it) is one
    // target: the copy goes into it once and never takes what it has just written for a user's
    // file. The user's own file at a place the package writes comes back after the uninstall,
    // and nothing of the plug-in's comes back after the user deletes it.
    void oneFolderUnderTwoNames()
    {
        const QString user = path(QStringLiteral("app/maya2018/scripts/submit.py"));
        writeFile(QStringLiteral("app/maya2018/scripts/submit.py"), "the user's");
        QVERIFY(QFile::link(path(QStringLiteral("app/maya2018")), path(QStringLiteral("app/maya"))));
        writeFile(QStringLiteral("pkg/submit.py"), "the plug-in's");
        writeFile(QStringLiteral("pkg/kg.py"), "kg");
        const QStringList targets{path(QStringLiteral("app/maya2018/scripts")), path(QStringLiteral("app/maya/scripts"))};
        FilesHandleTask task(copyJob(path(QStringLiteral("pkg")), targets));
        QCOMPARE(runToEnd(task, CopyFiles), 0);
        QVERIFY(task.commitCopy());
        QCOMPARE(contentOf(user), QByteArray("the plug-in's"));
        QCOMPARE(listText(), QStringLiteral("{\"file_list\":[\"%1/kg.py\",\"%1/submit.py\"]}").arg(targets.at(0)).toUtf8());

        FilesHandleInfo removal;
        removal.mode = DeleteFiles;
        removal.targetPaths = targets;
        removal.fileListPath = path(QStringLiteral("data/item/file_list.json"));
        FilesHandleTask uninstall(removal);
        QCOMPARE(runToEnd(uninstall, DeleteFiles), 0);
        QString error;
        QVERIFY2(restoreKept(&error), qPrintable(error));
        QCOMPARE(namesIn(QStringLiteral("app/maya2018/scripts")), QStringList{"submit.py"});
        QCOMPARE(contentOf(user), QByteArray("the user's"));

        // The user deletes their file: a later start puts nothing back.
        QVERIFY(QFile::remove(user));
        QVERIFY2(restoreKept(&error), qPrintable(error));
        QCOMPARE(namesIn(QStringLiteral("app/maya2018/scripts")), QStringList());
        QVERIFY(!QFileInfo::exists(KeptFiles::indexPath(path(QStringLiteral("data")))));
    }

    // The application folder on a read-only file system: the copy fails, and its undo knows
    // that what it was about to make (a file under its temporary name, a folder) was never
    // made. Nothing of the copy is left in the data folder (no journal, no second names), the
    // folder is as it was, and the next attempt ends the same way.
    void readOnlyFileSystem_data()
    {
        QTest::addColumn<QString>("package"); // what the package brings
        QTest::newRow("a new file") << "new.txt";
        QTest::newRow("a new folder") << "sub/inner.txt";
        QTest::newRow("over a user's file") << "tool.cfg";
    }

    void readOnlyFileSystem()
    {
        if (::geteuid() != 0 && !IsolatedRun::isChild())
            QSKIP("a read-only mount needs root");
        AW_RUN_ISOLATED();
        QFETCH(QString, package);
        // A private mount namespace, whose mounts no other process sees.
        QVERIFY2(::unshare(CLONE_NEWNS) == 0, std::strerror(errno));
        QVERIFY2(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, std::strerror(errno));
        const QString app = path(QStringLiteral("app"));
        writeFile(QStringLiteral("app/tool.cfg"), "the user's");
        writeFile(QStringLiteral("pkg/") + package, "the package's");
        const QByteArray mountPoint = QFile::encodeName(app);
        QVERIFY2(::mount(mountPoint.constData(), mountPoint.constData(), nullptr, MS_BIND, nullptr) == 0,
                 std::strerror(errno));
        struct Unmount {
            QByteArray at;
            ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
        } unmount{mountPoint};
        QVERIFY2(::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0,
                 std::strerror(errno));
        const QMap<QString, QByteArray> before = FileTree::read(app);

        for (int attempt = 0; attempt < 2; ++attempt) {
            FilesHandleTask task(copyJob(path(QStringLiteral("pkg")), {app}));
            QCOMPARE(runToEnd(task, CopyFiles), 1);
            QVERIFY(!journalLeft());
            QVERIFY(!QFileInfo::exists(path(QStringLiteral("data/item/copy_backups"))));
            QVERIFY(!listExists());
            QCOMPARE(FileTree::read(app), before);
        }
    }

    // On a file system that compares names without regard to case (exFAT), the package's
    // "README.txt" is where the user's "Readme.txt" is: the user's file is kept, and undoing the
    // copy or uninstalling the item gives it back. A copy killed while a file is written under
    // its temporary name (exFAT has no unnamed files) leaves that name in its journal: the next
    // start removes it with the rest.
    void caseBlindFileSystem_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("copy undone") << "discard";
        QTest::newRow("recorded, then uninstalled") << "commit";
        QTest::newRow("killed while a file is written") << "killed";
    }

    void caseBlindFileSystem()
    {
        if (isKilledCopyChild()) {
            runKilledCopyJob();
            return;
        }
        QFETCH(QString, ending);
        ExfatFolder exfat;
        if (!exfat.isMounted())
            QSKIP(qPrintable(exfat.errorText()));
        const QString app = exfat.path() + QStringLiteral("/app");
        QVERIFY(QDir().mkpath(app + QStringLiteral("/docs")));
        {
            QFile file(app + QStringLiteral("/docs/Readme.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the user's notes");
        }
        writeFile(QStringLiteral("pkg/docs/README.txt"), "the package's readme");
        writeFile(QStringLiteral("pkg/big.bin"), QByteArray(24 << 20, 'b'));
        const QMap<QString, QByteArray> before = FileTree::read(app);

        if (ending == QLatin1String("killed")) {
            QProcess child;
            QVERIFY(startKilledCopyChild(child, "caseBlindFileSystem", app));
            QElapsedTimer waited;
            waited.start();
            auto temporaryThere = [&app] {
                return !QDir(app).entryList({QStringLiteral(".awcopy-*")}, QDir::Files | QDir::Hidden).isEmpty();
            };
            while (!temporaryThere() && child.state() == QProcess::Running && waited.elapsed() < 30000)
                QThread::usleep(100);
            child.kill();
            QVERIFY(child.waitForFinished(10000));
            QVERIFY2(temporaryThere(), "the copy ended before it was killed");
            QCOMPARE(recoverJournals(0, {app}), 1);
        } else {
            FilesHandleTask task(copyJob(path(QStringLiteral("pkg")), {app}));
            QCOMPARE(runToEnd(task, CopyFiles), 0);
            QCOMPARE(contentOf(app + QStringLiteral("/docs/README.txt")), QByteArray("the package's readme"));
            if (ending == QLatin1String("discard")) {
                task.discardCopy();
            } else {
                QVERIFY(task.commitCopy());
                for (const QString &file : {QStringLiteral("/docs/README.txt"), QStringLiteral("/big.bin")})
                    QVERIFY(QFile::remove(app + file));
                QString error;
                QVERIFY2(restoreKept(&error, app), qPrintable(error));
            }
        }
        QVERIFY(!journalLeft());
        const QMap<QString, QByteArray> after = FileTree::read(app);
        QCOMPARE(after.size(), before.size());
        // Back under its own name, not the package's.
        QCOMPARE(QDir(app + QStringLiteral("/docs")).entryList(QDir::Files | QDir::Hidden), QStringList{"Readme.txt"});
        QCOMPARE(contentOf(app + QStringLiteral("/docs/readme.txt")), QByteArray("the user's notes"));
    }

    // On a case-blind file system a new version that writes "docs/readme.txt" where the old one
    // wrote "docs/README.txt" writes the same file: the reinstall replaces it, removes nothing the
    // new version wrote, keeps nothing of the program's as the user's, and after the uninstall
    // nothing comes back.
    void reinstallUnderAnotherSpelling()
    {
        ExfatFolder exfat;
        if (!exfat.isMounted())
            QSKIP(qPrintable(exfat.errorText()));
        const QString app = exfat.path() + QStringLiteral("/app");
        QVERIFY(QDir().mkpath(app));
        writeFile(QStringLiteral("v1/docs/README.txt"), "version 1");
        writeFile(QStringLiteral("v1/kg.py"), "1");
        writeFile(QStringLiteral("v2/docs/readme.txt"), "version 2");
        writeFile(QStringLiteral("v2/kg.py"), "2");
        {
            FilesHandleTask first(copyJob(path(QStringLiteral("v1")), {app}));
            QCOMPARE(runToEnd(first, CopyFiles), 0);
            QVERIFY(first.commitCopy());
        }
        FilesHandleInfo job = copyJob(path(QStringLiteral("v2")), {app});
        job.recordFolders = QStringList{app};
        FilesHandleTask second(job);
        QCOMPARE(runToEnd(second, CopyFiles), 0);
        QVERIFY(second.commitCopy());
        QCOMPARE(QDir(app + QStringLiteral("/docs")).entryList(QDir::Files | QDir::Hidden), QStringList{"readme.txt"});
        QCOMPARE(contentOf(app + QStringLiteral("/docs/readme.txt")), QByteArray("version 2"));
        QCOMPARE(listText(), QStringLiteral("{\"file_list\":[\"%1/docs/readme.txt\",\"%1/kg.py\"]}").arg(app).toUtf8());
        QVERIFY(!QFileInfo::exists(KeptFiles::indexPath(path(QStringLiteral("data")))));

        FilesHandleInfo removal;
        removal.mode = DeleteFiles;
        removal.targetPaths = QStringList{app};
        removal.fileListPath = job.fileListPath;
        FilesHandleTask uninstall(removal);
        QCOMPARE(runToEnd(uninstall, DeleteFiles), 0);
        QString error;
        QVERIFY2(restoreKept(&error, app), qPrintable(error));
        QCOMPARE(QDir(app + QStringLiteral("/docs")).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(QDir(app).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // The files of a tree in the order the default directory listing walks it, as the list names them.
    static void listedByDefaultListing(const QString &source, const QString &target, QStringList &out)
    {
        const QFileInfoList entries = QDir(source).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                                                 QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo &entry : entries) {
            const QString targetPath = target + QLatin1Char('/') + entry.fileName();
            if (entry.isDir())
                listedByDefaultListing(entry.filePath(), targetPath, out);
            else
                out << targetPath;
        }
    }

    void copiesWhatTheDefaultListingShowsInItsOrder()
    {
        for (const char *name : {"b.txt", "A.txt", "a.txt", "Zeta/x.bin", "zeta2/y.bin", "_under.txt", "10.txt",
                                 "9.txt", "\xc3\xa9t\xc3\xa9.txt", "\xc3\x89TAT.txt", ".hidden/h.txt"})
            writeFile(QStringLiteral("src/") + QString::fromUtf8(name), name);
        QVERIFY(QFile::link(path(QStringLiteral("src/b.txt")), path(QStringLiteral("src/linkToFile"))));
        QVERIFY(QFile::link(path(QStringLiteral("src/Zeta")), path(QStringLiteral("src/LinkToFolder"))));
        QVERIFY(QFile::link(path(QStringLiteral("src/missing")), path(QStringLiteral("src/brokenLink"))));
        QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("src/pipe"))).constData(), 0644), 0);
        QVERIFY(QDir().mkpath(path(QStringLiteral("t1"))));

        FilesHandleTask task(copyJob(path(QStringLiteral("src")), {path(QStringLiteral("t1"))}));
        QCOMPARE(runToEnd(task, CopyFiles), 0);

        QStringList expected;
        listedByDefaultListing(path(QStringLiteral("src")), path(QStringLiteral("t1")), expected);
        QCOMPARE(expected.size(), 12);
        QStringList quoted;
        for (const QString &file : qAsConst(expected)) {
            QCOMPARE(contentOf(file), contentOf(path(QStringLiteral("src")) + file.mid(path(QStringLiteral("t1")).size())));
            quoted << QLatin1Char('"') + file + QLatin1Char('"');
        }
        QCOMPARE(QString::fromUtf8(listText()), QStringLiteral("{\"file_list\":[%1]}").arg(quoted.join(QLatin1Char(','))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("t1/brokenLink"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("t1/pipe"))));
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

    // The files of a tree are copied side by side. Whichever copy ends first, the files are
    // listed in the listing's order; a stop ends the copies that are under way, and nothing
    // of them is left. The first file is held back: a lease on it makes opening it wait until
    // the files after it are in place.
    void copiesSideBySideListInOrder_data()
    {
        QTest::addColumn<bool>("stopWhileHeld");
        QTest::newRow("all copied") << false;
        QTest::newRow("stopped while the first file is held") << true;
    }

    void copiesSideBySideListInOrder()
    {
        QFETCH(bool, stopWhileHeld);
        const int later = 40;
        writeFile(QStringLiteral("src/a_first.bin"), QByteArray(300000, 'a'));
        for (int i = 0; i < later; ++i)
            writeFile(QStringLiteral("src/b/%1.txt").arg(i, 2, 10, QLatin1Char('0')), QByteArray::number(i));
        QVERIFY(QDir().mkpath(path(QStringLiteral("t1"))));

        HeldLease lease(path(QStringLiteral("src/a_first.bin")));
        QVERIFY2(lease.isHeld(), lease.errorText());

        FilesHandleTask task(copyJob(path(QStringLiteral("src")), {path(QStringLiteral("t1"))}));
        task.setAutoDelete(false);
        QSignalSpy spy(&task, &FilesHandleTask::taskFinished);
        QThreadPool::globalInstance()->start(&task);
        QElapsedTimer waited;
        waited.start();
        while (namesIn(QStringLiteral("t1/b")).size() < later && waited.elapsed() < 20000)
            QThread::msleep(5);
        const bool laterCopiedFirst = namesIn(QStringLiteral("t1/b")).size() == later;
        if (stopWhileHeld)
            task.stop();
        lease.letGo();
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(laterCopiedFirst);
        QCOMPARE(spy.count(), 1);

        if (stopWhileHeld) {
            QCOMPARE(spy.at(0).at(1).toInt(), 1);
            QVERIFY(!listExists());
            // Undone: the files copied meanwhile and the folder made for them are gone.
            QCOMPARE(namesIn(QStringLiteral("t1")), QStringList());
            return;
        }
        QCOMPARE(spy.at(0).at(1).toInt(), 0);
        QCOMPARE(contentOf(path(QStringLiteral("t1/a_first.bin"))), QByteArray(300000, 'a'));
        QStringList quoted{QLatin1Char('"') + path(QStringLiteral("t1/a_first.bin")) + QLatin1Char('"')};
        for (int i = 0; i < later; ++i)
            quoted << QStringLiteral("\"%1\"").arg(path(QStringLiteral("t1/b/%1.txt").arg(i, 2, 10, QLatin1Char('0'))));
        QCOMPARE(QString::fromUtf8(listText()), QStringLiteral("{\"file_list\":[%1]}").arg(quoted.join(QLatin1Char(','))));
    }

    // With no thread to be had (here: a process limit of one for this user), the task's own
    // thread copies the tree.
    void copiesWhenNoThreadCanStart()
    {
        AW_RUN_UNPRIVILEGED();
        makeSourceTree();
        QVERIFY(QDir().mkpath(path(QStringLiteral("t1"))));
        FilesHandleTask task(copyJob(path(QStringLiteral("src")), {path(QStringLiteral("t1"))}));
        QSignalSpy spy(&task, &FilesHandleTask::taskFinished);

        struct rlimit before = {};
        QCOMPARE(::getrlimit(RLIMIT_NPROC, &before), 0);
        struct rlimit one = before;
        one.rlim_cur = 1;
        QCOMPARE(::setrlimit(RLIMIT_NPROC, &one), 0);
        task.run();
        ::setrlimit(RLIMIT_NPROC, &before);

        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toInt(), 0);
        QCOMPARE(contentOf(path(QStringLiteral("t1/Alpha/inner.dll"))), QByteArray(100000, 'x'));
        QCOMPARE(contentOf(path(QStringLiteral("t1/Alpha/deeper/z.py"))), QByteArray("print(1)\n"));
        QCOMPARE(QString::fromUtf8(listText()),
                 QStringLiteral("{\"file_list\":[\"%1\",\"%2\",\"%3\",\"%4\"]}")
                     .arg(path(QStringLiteral("t1/Alpha/deeper/z.py")), path(QStringLiteral("t1/Alpha/inner.dll")),
                          path(QStringLiteral("t1/b.txt")), path(QStringLiteral("t1/C.cfg"))));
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
        // The list stays for a later uninstall, naming what is left.
        QCOMPARE(QString::fromUtf8(listText()),
                 QStringLiteral("{\"file_list\":[\"%1\"]}").arg(path(QStringLiteral("locked/stuck.dll"))));
    }

    // A delete that fails keeps its list, rewritten to name exactly the listed paths that are
    // still there (once each); when that cannot be written, the old list stays as it was.
    void failedDeleteListsWhatIsLeft_data()
    {
        QTest::addColumn<bool>("listFolderLocked");
        QTest::newRow("list rewritten") << false;
        QTest::newRow("list cannot be rewritten") << true;
    }

    void failedDeleteListsWhatIsLeft()
    {
        AW_RUN_UNPRIVILEGED();
        QFETCH(bool, listFolderLocked);
        writeFile(QStringLiteral("t1/a.dll"), "a");
        writeFile(QStringLiteral("t1/ro.dll"), "read-only");
        writeFile(QStringLiteral("t1/sub/inner.txt"), "a folder");
        writeFile(QStringLiteral("t1/z.dll"), "z");
        writeFile(QStringLiteral("outside/x.txt"), "not the item's");
        QVERIFY(QFile::setPermissions(path(QStringLiteral("t1/ro.dll")), QFileDevice::ReadOwner));
        const QStringList listed{path(QStringLiteral("t1/a.dll")), path(QStringLiteral("t1/ro.dll")),
                                 path(QStringLiteral("t1/never-there")), path(QStringLiteral("outside/x.txt")),
                                 QString(), path(QStringLiteral("t1/ro.dll")), path(QStringLiteral("t1/sub")),
                                 path(QStringLiteral("t1/a.dll")), path(QStringLiteral("t1/z.dll"))};
        writeList(QStringLiteral("{\"file_list\":[\"%1\"]}").arg(listed.join(QStringLiteral("\",\""))).toUtf8());
        const QByteArray before = listText();
        const QString listFolder = path(QStringLiteral("data/item"));
        if (listFolderLocked)
            QVERIFY(QFile::setPermissions(listFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        LogLineCapture::instance().clear();

        FilesHandleTask task(deleteJob());
        const int failed = runToEnd(task, DeleteFiles);
        QFile::setPermissions(listFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(failed, 1);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("t1/a.dll"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("t1/z.dll"))));
        QCOMPARE(contentOf(path(QStringLiteral("t1/ro.dll"))), QByteArray("read-only"));
        QCOMPARE(contentOf(path(QStringLiteral("t1/sub/inner.txt"))), QByteArray("a folder"));
        QCOMPARE(contentOf(path(QStringLiteral("outside/x.txt"))), QByteArray("not the item's"));
        if (listFolderLocked) {
            QCOMPARE(listText(), before);
            QVERIFY(LogLineCapture::instance().waitForLine(
                QStringLiteral("LOG_ERROR [FilesHandleTask::deleteFile] Cannot rewrite the file list \"%1\": ")
                    .arg(QDir::toNativeSeparators(path(QStringLiteral("data/item/file_list.json"))))));
        } else {
            QCOMPARE(QString::fromUtf8(listText()),
                     QStringLiteral("{\"file_list\":[\"%1\",\"%2\",\"%3\"]}")
                         .arg(path(QStringLiteral("t1/ro.dll")), path(QStringLiteral("outside/x.txt")),
                              path(QStringLiteral("t1/sub"))));
        }
        QFile::setPermissions(path(QStringLiteral("t1/ro.dll")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // What stands at a listed path may be no regular file any more. A link or a special file is
    // removed as it is, never opened or followed (opening a pipe would wait for ever); a folder
    // is kept, and stays listed.
    void listedPathThatIsNoPlainFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        QTest::newRow("named pipe") << "pipe" << true;
        QTest::newRow("socket") << "socket" << true;
        QTest::newRow("link to a read-only file") << "link to file" << true;
        QTest::newRow("link to a folder") << "link to folder" << true;
        QTest::newRow("link that leads nowhere") << "dead link" << true;
        QTest::newRow("folder") << "folder" << false;
    }

    void listedPathThatIsNoPlainFile()
    {
        AW_RUN_UNPRIVILEGED();
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        writeFile(QStringLiteral("t1/a.dll"), "a");
        writeFile(QStringLiteral("t1/z.dll"), "z");
        writeFile(QStringLiteral("outside/ro.txt"), "not the item's");
        QVERIFY(QFile::setPermissions(path(QStringLiteral("outside/ro.txt")), QFileDevice::ReadOwner));
        const QString entry = path(QStringLiteral("t1/entry"));
        const QByteArray encoded = QFile::encodeName(entry);
        if (kind == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(encoded.constData(), 0644), 0);
        } else if (kind == QLatin1String("socket")) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            struct sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            QVERIFY(size_t(encoded.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
            const int bound = ::bind(fd, reinterpret_cast<const struct sockaddr *>(&address), sizeof address);
            ::close(fd);
            QCOMPARE(bound, 0);
        } else if (kind == QLatin1String("link to file")) {
            QVERIFY(QFile::link(path(QStringLiteral("outside/ro.txt")), entry));
        } else if (kind == QLatin1String("link to folder")) {
            QVERIFY(QFile::link(path(QStringLiteral("outside")), entry));
        } else if (kind == QLatin1String("dead link")) {
            QVERIFY(QFile::link(path(QStringLiteral("t1/nothing")), entry));
        } else {
            writeFile(QStringLiteral("t1/entry/inner.txt"), "inside");
        }
        writeList(QStringLiteral("{\"file_list\":[\"%1\",\"%2\",\"%3\"]}")
                      .arg(path(QStringLiteral("t1/a.dll")), entry, path(QStringLiteral("t1/z.dll")))
                      .toUtf8());
        LogLineCapture::instance().clear();

        FilesHandleTask task(deleteJob());
        task.setAutoDelete(false);
        QSignalSpy spy(&task, &FilesHandleTask::taskFinished);
        QThreadPool::globalInstance()->start(&task);
        const bool ended = QThreadPool::globalInstance()->waitForDone(30000);
        if (!ended) {
            // Let a delete stuck opening the pipe go on, so that the test can end.
            const int reader = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK);
            QThreadPool::globalInstance()->waitForDone();
            ::close(reader);
        }
        QVERIFY2(ended, "the delete did not end");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toInt(), removed ? 0 : 1);

        QVERIFY(!QFileInfo::exists(path(QStringLiteral("t1/a.dll"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("t1/z.dll"))));
        QCOMPARE(QFileInfo(entry).exists() || QFileInfo(entry).isSymLink(), !removed);
        // What a link led to is untouched.
        QCOMPARE(contentOf(path(QStringLiteral("outside/ro.txt"))), QByteArray("not the item's"));
        QVERIFY(QFileInfo(path(QStringLiteral("outside"))).isDir());
        if (removed) {
            QVERIFY(!listExists());
        } else {
            QCOMPARE(contentOf(path(QStringLiteral("t1/entry/inner.txt"))), QByteArray("inside"));
            QCOMPARE(QString::fromUtf8(listText()), QStringLiteral("{\"file_list\":[\"%1\"]}").arg(entry));
            QVERIFY(LogLineCapture::instance().waitForLine(
                QStringLiteral("LOG_ERROR [FilesHandleTask::doDeleteFile] %1 is a folder, it is kept!").arg(entry)));
        }
    }

    void stoppedDeleteLeavesTheRestAndFails()
    {
        writeFile(QStringLiteral("t1/a.dll"), "a");
        writeList(QStringLiteral("{\"file_list\":[\"%1\"]}").arg(path(QStringLiteral("t1/a.dll"))).toUtf8());
        FilesHandleTask task(deleteJob());
        task.stop();
        QCOMPARE(runToEnd(task, DeleteFiles), 1);
        QVERIFY(QFile::exists(path(QStringLiteral("t1/a.dll"))));
        QCOMPARE(QString::fromUtf8(listText()),
                 QStringLiteral("{\"file_list\":[\"%1\"]}").arg(path(QStringLiteral("t1/a.dll"))));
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
