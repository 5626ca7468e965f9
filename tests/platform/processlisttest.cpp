#include "platform/processlist.h"
#include "tests/support/testregistry.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class ProcessListTest : public QObject
{
    Q_OBJECT

private:
    // Starts a copy of sleep under `name`; the copy's path is returned in `copyPath`.
    bool startNamedSleep(QProcess &process, const QTemporaryDir &dir, const QString &name, QString *copyPath = nullptr)
    {
        const QString path = dir.filePath(name);
        if (!QFile::copy(QStringLiteral("/bin/sleep"), path))
            return false;
        if (copyPath)
            *copyPath = path;
        process.start(path, {QStringLiteral("30")});
        return process.waitForStarted(5000);
    }

    static void stopProcess(QProcess &process)
    {
        process.kill();
        process.waitForFinished(5000);
    }

private slots:
    void findsRunningChildByExactName()
    {
        // The name carries this process's id: other runs of this test on the machine must not
        // be seen as this child, nor keep the name running after it stopped.
        const QByteArray name = "Kgrid Maya" + QByteArray::number(QCoreApplication::applicationPid()) + ".exe";
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess child;
        QVERIFY(startNamedSleep(child, dir, QString::fromLatin1(name)));

        QVERIFY(platform::isProcessNameRunning(name));
        QVERIFY(platform::runningProcessNames().contains(name));
        QVERIFY(!platform::isProcessNameRunning(name.toLower()));
        QVERIFY(!platform::isProcessNameRunning(name.toUpper()));
        QVERIFY(!platform::isProcessNameRunning(name.chopped(4)));
        QVERIFY(!platform::isProcessNameRunning(QFile::encodeName(dir.filePath(QString::fromLatin1(name)))));
        QVERIFY(!platform::isProcessNameRunning(" " + name));
        QVERIFY(!platform::isProcessNameRunning(QByteArray()));

        stopProcess(child);
        QVERIFY(!platform::isProcessNameRunning(name));
    }

    void programRemovedWhileRunningKeepsItsName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess child;
        QString path;
        const QByteArray name = "nuke11-" + QByteArray::number(QCoreApplication::applicationPid()) + ".bin";
        QVERIFY(startNamedSleep(child, dir, QString::fromLatin1(name), &path));
        QVERIFY(QFile::remove(path));

        QVERIFY(platform::isProcessNameRunning(name));
        stopProcess(child);
    }

    void fallsBackToCommandLineThenCommandName()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        auto writeFile = [&](const QString &name, const QByteArray &data) {
            QFile file(root.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(data);
        };
        QDir top(root.path());
        // exe link readable (its target need not exist)
        top.mkdir(QStringLiteral("101"));
        QVERIFY(QFile::link(QStringLiteral("/opt/houdini/bin/houdini.exe"), root.filePath(QStringLiteral("101/exe"))));
        writeFile(QStringLiteral("101/cmdline"), QByteArray("other\0", 6));
        // no exe link: first argument of the command line
        top.mkdir(QStringLiteral("102"));
        writeFile(QStringLiteral("102/cmdline"), QByteArray("/usr/lib/max/3dsmax.exe\0-q\0", 28));
        writeFile(QStringLiteral("102/comm"), "3dsmax\n");
        // no exe link, empty command line: the command name
        top.mkdir(QStringLiteral("103"));
        writeFile(QStringLiteral("103/cmdline"), QByteArray());
        writeFile(QStringLiteral("103/comm"), "kworker/0:1\n");
        // not a process folder
        top.mkdir(QStringLiteral("self1"));
        writeFile(QStringLiteral("self1/comm"), "ignored\n");
        // a process that has gone: nothing readable
        top.mkdir(QStringLiteral("104"));

        QList<QByteArray> names = platform::runningProcessNames(root.path());
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (QList<QByteArray>{"3dsmax.exe", "houdini.exe", "kworker/0:1"}));
        QCOMPARE(platform::processExecutableName(root.filePath(QStringLiteral("102"))), QByteArray("3dsmax.exe"));
        QVERIFY(platform::isProcessNameRunning("houdini.exe", root.path()));
        QVERIFY(!platform::isProcessNameRunning("ignored", root.path()));
    }
};

AW_TEST_CLASS(ProcessListTest)
#include "processlisttest.moc"
