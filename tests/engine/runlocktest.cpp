// The run lock against another process of this user that holds it, or held it and was killed,
// and the sweep of the unpack folders that only the holder of the lock may make.

#include "engine/paths.h"
#include "engine/runlock.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

// Every entry below root, as paths relative to it, sorted; links are listed, not followed.
QStringList entriesBelow(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(root).relativeFilePath(it.next()));
    entries.sort();
    return entries;
}

} // namespace

class RunLockTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        RunLock::release();
        m_env.reset();
    }

    // Another running process holds the lock: this one does not get it and sweeps nothing.
    // Killed, that process leaves its lock file behind, which then counts for nothing.
    void heldByAnotherRun()
    {
        m_env.reset(new SandboxEnvironment);
        QVERIFY(m_env->isValid());
        const QString leftover = tempSubDir(QStringLiteral("Maya 2018")) + QStringLiteral("/run-left/kg_maya.py");
        QVERIFY(TestFiles::write(leftover, "left\n"));

        QProcess holder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("AW_RUNLOCK_HOLD"), QStringLiteral("1"));
        env.remove(QStringLiteral("AW_ISOLATED_CHILD"));
        holder.setProcessEnvironment(env);
        holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-class"), QStringLiteral("RunLockHolder")});
        QVERIFY(holder.waitForStarted(10000));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardOutput()).contains("\nHELD\n")
                                     || holder.state() == QProcess::NotRunning,
                                 20000);
        QVERIFY2(said.contains("\nHELD\n"), said.constData());

        QCOMPARE(RunLock::acquire(), RunLock::HeldElsewhere);
        QVERIFY(!RunLock::isHeld());
        QVERIFY(!RunLock::sweepUnpackRoot());
        QVERIFY(QFileInfo::exists(leftover));

        holder.kill();
        QVERIFY(holder.waitForFinished(10000));
        QVERIFY(QFileInfo::exists(RunLock::filePath()));
        QCOMPARE(RunLock::acquire(), RunLock::Taken);
        QVERIFY(RunLock::isHeld());
        QCOMPARE(RunLock::acquire(), RunLock::Taken);
        QVERIFY(RunLock::sweepUnpackRoot());
        QCOMPARE(entriesBelow(unpackRoot()), QStringList());

        // Let go, the file is gone and the lock is free for the next run.
        RunLock::release();
        QVERIFY(!RunLock::isHeld());
        QVERIFY(!QFileInfo::exists(RunLock::filePath()));
        QCOMPARE(RunLock::acquire(), RunLock::Taken);
    }

    // A link at the lock file's place is no lock: it is removed, never followed, and the lock
    // taken on a file of its own.
    void linkInPlaceOfTheLock()
    {
        m_env.reset(new SandboxEnvironment);
        QVERIFY(m_env->isValid());
        const QString target = m_env->path(QStringLiteral("elsewhere/target.txt"));
        QVERIFY(TestFiles::write(target, "keep\n"));
        QVERIFY(QDir().mkpath(QFileInfo(RunLock::filePath()).path()));
        QVERIFY(QFile::link(target, RunLock::filePath()));
        QCOMPARE(RunLock::acquire(), RunLock::Taken);
        QVERIFY(!QFileInfo(RunLock::filePath()).isSymLink());
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep\n"));
    }

    // The sweep takes everything below the unpack root, whatever rights a package left on its
    // folders; links are removed, never followed. Without the lock it touches nothing.
    // Permissions bind only a normal user.
    void sweepRemovesLeftovers()
    {
        AW_RUN_UNPRIVILEGED();
        m_env.reset(new SandboxEnvironment);
        QVERIFY(m_env->isValid());
        const QString root = unpackRoot();
        QVERIFY(!root.isEmpty());
        const QString outside = m_env->path(QStringLiteral("outside"));
        QVERIFY(TestFiles::write(outside + QStringLiteral("/keep.txt"), "keep\n"));

        struct Folder {
            const char *path;
            QFile::Permissions mode;
        };
        const QString run = root + QStringLiteral("/Maya 2018/run-aaaaaa");
        for (const char *file : {"plugin/closed/inner/a.py", "plugin/closed/b.py", "plugin/read-only/c.py",
                                 "plugin/search-only/d.py", "e.py"})
            QVERIFY(TestFiles::write(run + QLatin1Char('/') + QLatin1String(file), "x\n"));
        QVERIFY(TestFiles::write(root + QStringLiteral("/stray.txt"), "x\n"));
        QVERIFY(QFile::link(outside, run + QStringLiteral("/plugin/to-outside")));
        QVERIFY(QFile::link(outside + QStringLiteral("/keep.txt"), run + QStringLiteral("/keep-link.txt")));
        QVERIFY(QFile::link(outside, root + QStringLiteral("/Maya 2019")));
        const Folder closed[] = {
            {"plugin/closed/inner", QFile::Permissions()},
            {"plugin/closed", QFile::Permissions()},
            {"plugin/read-only", QFile::ReadOwner | QFile::ExeOwner},
            {"plugin/search-only", QFile::ExeOwner},
        };
        for (const Folder &folder : closed)
            QVERIFY(QFile::setPermissions(run + QLatin1Char('/') + QLatin1String(folder.path), folder.mode));
        const QStringList before = entriesBelow(root);
        QVERIFY(before.contains(QStringLiteral("Maya 2019")));

        QVERIFY(!RunLock::sweepUnpackRoot());
        QCOMPARE(entriesBelow(root), before);

        QCOMPARE(RunLock::acquire(), RunLock::Taken);
        QVERIFY(RunLock::sweepUnpackRoot());
        QVERIFY(QFileInfo(root).isDir());
        QCOMPARE(entriesBelow(root), QStringList());
        QCOMPARE(entriesBelow(outside), QStringList{"keep.txt"});
        QFile kept(outside + QStringLiteral("/keep.txt"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep\n"));
    }

private:
    std::unique_ptr<SandboxEnvironment> m_env;
};

AW_TEST_CLASS(RunLockTest)
#include "runlocktest.moc"
