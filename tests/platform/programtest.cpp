/*
 * Checks that startDetachedProgram cuts a started program loose from this process, and that it
 * reports the system's reason when a program cannot be started. The successful case runs a shell
 * script that inspects its own /proc entries and leaves its findings in a mark file; the test
 * waits for that file and compares its text.
 */
#include "platform/program.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

class ProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void suffix()
    {
        // No suffix is expected on the platform these tests run on.
        QCOMPARE(platform::programSuffix(), QString());
    }

    // A program that runs is on its own: a session of its own, the null device as its standard
    // streams and none of this process's other files; it gets its arguments as given.
    void startedOnItsOwn()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString mark = dir.filePath(QStringLiteral("mark"));
        const QString program = dir.filePath(QStringLiteral("detached.sh"));
        // The script gets a text, a descriptor number and the mark's path. Field 6 of its stat
        // entry is the session id, which equals its own process id only for a session leader. The
        // result is written under another name and then moved, so the mark is complete as soon as
        // it exists.
        QVERIFY(TestFiles::write(program, "#!/bin/sh\n"
                                          "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | tr '\\n' ' ')\n"
                                          "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
                                          "inherited=no; [ -e /proc/$$/fd/$2 ] && inherited=yes\n"
                                          "echo \"$1|$streams|leader=$([ \"$sid\" = $$ ] && echo yes)|inherited=$inherited\" > \"$3.tmp\"\n"
                                          "mv \"$3.tmp\" \"$3\"\n"));
        QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        // A file of ours that a child would keep if nothing closed it (a number the shell leaves alone).
        const int opened = ::open("/dev/zero", O_RDONLY);
        QVERIFY(opened > 2);
        // F_DUPFD takes the lowest free number from 200 up and leaves close-on-exec off, so exec
        // alone would not close this descriptor.
        const int fd = ::fcntl(opened, F_DUPFD, 200);
        ::close(opened);
        QVERIFY(fd >= 200);
        // Filled beforehand to show that a successful start empties the error text.
        QString error = QStringLiteral("left over");
        const bool started =
            platform::startDetachedProgram(program, {QStringLiteral("a b"), QString::number(fd), mark}, &error);
        ::close(fd);
        QVERIFY2(started, qPrintable(error));
        QCOMPARE(error, QString());
        // The detached program offers nothing to wait on here, so its mark file is polled for up
        // to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mark), 10000);
        QFile file(mark);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // "a b" arrives as one argument; the space after the last /dev/null is the line end that
        // tr replaced.
        QCOMPARE(file.readAll(), QByteArray("a b|/dev/null /dev/null /dev/null |leader=yes|inherited=no\n"));
    }

    void notStarted_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // empty: no file
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("reason");
        // The length is given because the bytes contain zeros, where a plain C string would end.
        QTest::newRow("a Windows program") << QByteArray("MZ\x90\x00\x03\x00\x00\x00", 8) + TestFiles::noise(4000, 5)
                                           << true << "Exec format error";
        // The first line names an interpreter, but the system still demands the execute right on
        // the script itself.
        QTest::newRow("a script without execute right") << QByteArray("#!/bin/sh\nexit 0\n") << false << "Permission denied";
        QTest::newRow("no file") << QByteArray() << false << "No such file or directory";
    }

    void notStarted()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, executable);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath(QStringLiteral("setup.exe"));
        if (!bytes.isEmpty()) {
            QVERIFY(TestFiles::write(program, bytes));
            // Both rights are set explicitly, so the execute right depends on the row alone.
            QFileDevice::Permissions rights = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
            if (executable)
                rights |= QFileDevice::ExeOwner;
            QVERIFY(QFile::setPermissions(program, rights));
        }
        QString error;
        QVERIFY(!platform::startDetachedProgram(program, {}, &error));
        QCOMPARE(error, reason);
    }
};

AW_TEST_CLASS(ProgramTest)
#include "programtest.moc"
