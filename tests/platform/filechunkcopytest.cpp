/*
 * Drives copyFileChunk over real descriptors: file to file, from a pipe, from a source that cannot
 * be read and to a target that cannot be written. copyAll repeats the call until a chunk of zero
 * bytes marks the end or a failure flag stops it. initTestCase writes the source file that later
 * tests read, in a folder shared by the whole class.
 */
#include "platform/filechunkcopy.h"
#include "tests/support/testregistry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

class FileChunkCopyTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    int openFile(const QString &name, int flags)
    {
        // The mode 0644 matters only when the flags contain O_CREAT.
        return ::open(QFile::encodeName(dir.filePath(name)).constData(), flags | O_CLOEXEC, 0644);
    }

    // Copies chunk by chunk to the end; -1 on a failure.
    static qint64 copyAll(int in, int out, bool &kernelCopy, platform::ChunkCopyResult *last = nullptr)
    {
        QByteArray buffer(4096, Qt::Uninitialized);
        qint64 total = 0;
        for (;;) {
            const platform::ChunkCopyResult chunk = platform::copyFileChunk(in, out, buffer.data(), 4096, kernelCopy);
            // Stored before the checks below, so the caller also sees the chunk that failed.
            if (last)
                *last = chunk;
            // Checked before the byte count, so that a failure with zero bytes is not taken for
            // the end of the input.
            if (chunk.readFailed || chunk.writeFailed)
                return -1;
            if (chunk.bytes == 0)
                return total;
            total += chunk.bytes;
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QFile source(dir.filePath(QStringLiteral("source")));
        QVERIFY(source.open(QIODevice::WriteOnly));
        QByteArray data;
        // Gives 38890 digits and 10000 spaces, 48890 bytes in all, so one request of 4096 bytes
        // cannot cover the file and the loop has to continue correctly.
        for (int i = 0; i < 10000; ++i)
            data += QByteArray::number(i) + ' ';
        source.write(data);
    }

    void copiesFileToFile()
    {
        const int in = openFile(QStringLiteral("source"), O_RDONLY);
        const int out = openFile(QStringLiteral("copy"), O_WRONLY | O_CREAT | O_TRUNC);
        QVERIFY(in >= 0 && out >= 0);
        bool kernelCopy = true;
        const qint64 copied = copyAll(in, out, kernelCopy);
        ::close(in);
        ::close(out);
        QFile a(dir.filePath(QStringLiteral("source")));
        QFile b(dir.filePath(QStringLiteral("copy")));
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        const QByteArray original = a.readAll();
        // The sum of the chunks is checked as well as the content, since copyAll counts what each
        // call reports.
        QCOMPARE(copied, qint64(original.size()));
        QCOMPARE(b.readAll(), original);
    }

    void pipeGoesThroughTheBuffer()
    {
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        // Fourteen bytes fit into the pipe's own buffer, so this write does not block although
        // nobody reads yet.
        QCOMPARE(::write(fds[1], "through a pipe", 14), ssize_t(14));
        ::close(fds[1]);
        // The write end is closed by now; while it stayed open, reading the emptied pipe would
        // block instead of reporting the end.
        const int out = openFile(QStringLiteral("from-pipe"), O_WRONLY | O_CREAT | O_TRUNC);
        bool kernelCopy = true;
        QCOMPARE(copyAll(fds[0], out, kernelCopy), qint64(14));
        ::close(fds[0]);
        ::close(out);
        QFile copy(dir.filePath(QStringLiteral("from-pipe")));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("through a pipe"));
    }

    void readFailureIsReported()
    {
        // A folder can be opened for reading, but read() on it fails, which gives a read error
        // without any special rights.
        const int in = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_CLOEXEC);
        const int out = openFile(QStringLiteral("never"), O_WRONLY | O_CREAT | O_TRUNC);
        bool kernelCopy = true;
        platform::ChunkCopyResult last;
        QCOMPARE(copyAll(in, out, kernelCopy, &last), qint64(-1));
        QVERIFY(last.readFailed);
        QVERIFY(!last.writeFailed);
        QVERIFY(!last.errorText.isEmpty());
        ::close(in);
        ::close(out);
    }

    void writeFailureIsReported()
    {
        const int in = openFile(QStringLiteral("source"), O_RDONLY);
        // /dev/full opens normally and refuses each write with "no space left", so the failure is
        // on the output side only.
        const int out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (out < 0)
            QSKIP("no /dev/full");
        bool kernelCopy = true;
        platform::ChunkCopyResult last;
        QCOMPARE(copyAll(in, out, kernelCopy, &last), qint64(-1));
        QVERIFY(last.writeFailed);
        QVERIFY(!last.readFailed);
        ::close(in);
        ::close(out);
    }
};

AW_TEST_CLASS(FileChunkCopyTest)
#include "filechunkcopytest.moc"
