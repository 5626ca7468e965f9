/*
 * Builds small 7z archives in which one path turns up more than once, extracts them, and compares
 * the resulting tree, or the failure text, with what extraction in archive order gives. Each data
 * row names a fixture; makeFixture builds it, either with the 7zz tool and a rename or with
 * SevenZipBuilder, and laterItemWins then runs it through ArchiveExtraction::failure and
 * extractInOrder. The expected trees repeat the sizes and seeds used in makeFixture, so the two
 * have to be changed together. Thread count and split gap are static settings of SevenZipReader,
 * set before each row and put back after it.
 */
#include "archive/archive7z.h"
#include "archive/extractcallback.h"
#include "archive/libarchivereader.h"
#include "archive/qiodeviceinstream.h"
#include "archive/refptr.h"
#include "archive/sevenzipexception.h"
#include "archive/sevenzipreader.h"
#include "tests/support/archiveextraction.h"
#include "tests/support/filetree.h"
#include "tests/support/sevenzipbuilder.h"
#include "tests/support/sevenziptool.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Tree = QMap<QString, QByteArray>;

// What differs between two trees, empty when nothing does.
QString difference(const Tree &got, const Tree &want)
{
    // The first pass finds paths that are missing or hold other bytes, the second finds extras the
    // first cannot see, so the result is empty just when both maps are equal.
    QStringList lines;
    for (auto it = want.begin(); it != want.end(); ++it) {
        // Only the last 20 bytes go into the message, because content() puts its text after the
        // noise: a file made by content("two", 300000, 2) ends in "two", which tells which copy
        // was written.
        if (!got.contains(it.key()))
            lines << it.key() + " is missing";
        else if (got.value(it.key()) != it.value())
            lines << it.key() + " holds \"" + QString::fromUtf8(got.value(it.key()).right(20)) + "\"";
    }
    for (auto it = got.begin(); it != got.end(); ++it) {
        if (!want.contains(it.key()))
            lines << it.key() + " should not be there";
    }
    return lines.join("; ");
}

// Some noise before the text so that blocks take a while to decode.
QByteArray content(const QByteArray &text, int noise, quint32 seed)
{
    // The expected trees are built by a second call with the same arguments, so equal size and
    // seed have to give equal bytes.
    return TestFiles::noise(noise, seed) + text;
}

// Text that compresses, different for every seed.
QByteArray prose(int size, quint32 seed)
{
    static const char *const words[] = { "frame ", "scene ", "render ", "queue ", "node ", "\n" };
    QByteArray text;
    // Whole words are appended, so the result can run past size by up to 6 bytes: "render " has 7,
    // and the loop may enter with one byte to go.
    while (text.size() < size) {
        // Unsigned arithmetic wraps at 32 bits, so a seed gives the same text on every run. The
        // word comes from the top 8 bits, as the low bits of such a generator repeat in short
        // cycles; a top byte of 200 gives 200 % 6 = 2, "render ".
        seed = seed * 1664525u + 1013904223u;
        text += words[(seed >> 24) % 6];
    }
    return text;
}

// Unpacks with the archive library's reader in archive order, the way the facade does with it;
// the failure's text, or a null string.
QString extractInOrder(const QString &archive, const QString &target)
{
    using namespace Archive7z;
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly) || !QDir().mkpath(target))
        return "the test could not open " + archive;
    RefPtr<QIODeviceInStream> stream(new QIODeviceInStream(&file));
    LibarchiveReader reader(LibarchiveReader::Kind::SevenZip, stream.get(), QString());
    if (!reader.open())
        return "the library cannot open " + archive;
    RefPtr<ExtractCallback> callback(new ExtractCallback);
    callback->setTarget(target);
    // The callback gets the address of a local object, so the pointer is taken back after a normal
    // return and in the catch block alike, before the reader goes out of scope.
    callback->setArchive(&reader);
    try {
        const Result result = reader.Extract(callback.get());
        callback->setArchive(nullptr);
        if (result != ResultOk)
            return errorTextFromResult(result);
        // Reached only after ResultOk, so folder permissions are applied once the last item is
        // written; a folder made read-only earlier could refuse files still to come.
        callback->applyFolderPermissions();
    } catch (const SevenZipException &e) {
        callback->setArchive(nullptr);
        return e.message();
    }
    // Null, not merely empty: check() tests isNull(), so an empty but non-null text would count as
    // a failure.
    return QString();
}

} // namespace

// The same name more than once in an archive: the outcome is the one of extracting in archive
// order (the later item wins), on every run and with either reader.
class ArchiveOrderTest : public QObject
{
    Q_OBJECT

private:
    // Created in init() and deleted in cleanup(), so each row starts with an empty folder and
    // leaves nothing for the next one.
    QTemporaryDir *m_dir = nullptr;
    quint64 m_defaultGap = 0;
    int m_defaultThreads = 0;

    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // Files of the source folder packed by one "7zz a" call each, as blocks of their own.
    bool append(const QString &archive, const QStringList &switches, const QStringList &files)
    {
        QString output;
        // Running inside the source folder keeps the stored names relative to it. A second call
        // for the same archive adds to what is there, which is how a fixture puts the later copy
        // in another block.
        const bool ok = SevenZipTool::run(QStringList { "a" } + switches + QStringList { archive } + files,
                                          path("source"), &output);
        if (!ok)
            qWarning("%s", qPrintable(output));
        return ok;
    }

    bool write(const QString &name, const QByteArray &data)
    {
        return TestFiles::write(path("source/") + name, data);
    }

    // Builds the named archive; the rows say what extracting it in order gives.
    bool makeFixture(const QString &fixture, const QString &archive)
    {
        // A folder cannot hold two files of one name, so the copies are packed under different
        // names and renamed inside the archive afterwards. The command takes pairs of old and new
        // names: d1.txt and d2.txt both become dup.txt.
        const QString rename = "rn";
        if (fixture == "two solid blocks") {
            // The earlier copy's block is the smaller one, so it tends to be decoded last.
            bool ok = write("one.bin", content("one", 30000, 1)) && write("d1.txt", "earlier\n")
                && write("two.bin", content("two", 300000, 2)) && write("d2.txt", "later\n");
            ok = ok && append(archive, { "-ms=on" }, { "one.bin", "d1.txt" })
                && append(archive, { "-ms=on" }, { "two.bin", "d2.txt" });
            return ok && SevenZipTool::run({ rename, archive, "d1.txt", "dup.txt", "d2.txt", "dup.txt" });
        }
        if (fixture == "three copies, blocks of their own") {
            bool ok = true;
            // Sizes fall as the number rises: f1.bin gets 40000 * 6 = 240000 bytes of noise,
            // f6.bin 40000 * 1 = 40000. The copy that has to win is thus the smallest, and a
            // reader that kept whichever copy finished last would tend to keep f2.bin or f4.bin
            // instead.
            for (int i = 1; i <= 6; ++i)
                ok = ok && write(QString("f%1.bin").arg(i), content(QByteArray::number(i), 40000 * (7 - i), quint32(i)));
            ok = ok && append(archive, { "-ms=off" }, { "f1.bin", "f2.bin", "f3.bin", "f4.bin", "f5.bin", "f6.bin" });
            return ok && SevenZipTool::run({ rename, archive, "f2.bin", "same.bin", "f4.bin", "same.bin",
                                             "f6.bin", "same.bin" });
        }
        if (fixture == "sorted by type") {
            bool ok = write("x.txt", content("text", 20000, 3)) && write("x.bin", content("binary", 20000, 4))
                && write("y.txt", content("later text", 200000, 5));
            // Sorting by type may store the first two files in another order than they are listed.
            // y.txt comes from a second call and stands behind both, so it has to win whichever of
            // them is first.
            ok = ok && append(archive, { "-mqs" }, { "x.txt", "x.bin" }) && append(archive, { "-mqs" }, { "y.txt" });
            return ok && SevenZipTool::run({ rename, archive, "x.bin", "x.txt", "y.txt", "x.txt" });
        }
        if (fixture == "one block cut into parts") {
            // Multi-threaded LZMA2 starts afresh every 128 KiB: parts of one folder side by side.
            bool ok = write("first.txt", "first copy\n");
            // Eight files of about 200000 bytes make some 1.6 million, or about twelve pieces of
            // 131072 bytes, so the two short files at the ends fall into different pieces. Their
            // names sort before and after the m files, which puts the winning copy last.
            for (int i = 0; i < 8; ++i)
                ok = ok && write(QString("m%1.txt").arg(i), prose(200000, quint32(10 + i)));
            ok = ok && write("z-last.txt", "last copy\n");
            ok = ok && append(archive, { "-m0=LZMA2:d=64k:c=128k", "-mmt=4", "-mf=off", "-mqs=off" }, { "." });
            return ok && SevenZipTool::run({ rename, archive, "z-last.txt", "first.txt" });
        }
        // The builder takes the same path twice, so these fixtures need no rename, and the order
        // of the calls is the archive order that the expected results rest on.
        SevenZipBuilder builder;
        if (fixture == "empty file after data") {
            builder.addFile("a.txt", content("data", 50000, 6));
            builder.addFile("other.bin", content("other", 300000, 7));
            builder.addEmptyFile("a.txt");
        } else if (fixture == "data after empty file") {
            builder.addEmptyFile("a.txt");
            builder.addFile("other.bin", content("other", 300000, 7));
            builder.addFile("a.txt", "data\n");
        } else if (fixture == "data, empty, data in one block") {
            builder.addFile("a.txt", "first\n");
            builder.addFile("b.bin", content("b", 100000, 8), true);
            builder.addEmptyFile("a.txt");
            builder.addFile("a.txt", "third\n", true);
            builder.addFile("c.bin", content("c", 300000, 9));
        } else if (fixture == "folder after file") {
            builder.addFile("x", "file\n");
            builder.addFile("other.bin", content("other", 300000, 7));
            builder.addFolder("x");
        } else if (fixture == "file after folder") {
            builder.addFolder("x");
            builder.addFile("other.bin", content("other", 300000, 7));
            builder.addFile("x", "file\n");
        } else if (fixture == "file inside a file") {
            builder.addFile("p", content("p", 20000, 10));
            builder.addFile("other.bin", content("other", 300000, 7));
            builder.addFile("p/q", "q\n");
        } else if (fixture == "file where a folder was made") {
            // The folder p is not added as an item; it comes into being when p/q is extracted, and
            // the later file p then finds a folder in its place.
            builder.addFile("p/q", content("q", 20000, 11));
            builder.addFile("other.bin", content("other", 300000, 7));
            builder.addFile("p", "p\n");
        } else {
            // An unknown name fails the QVERIFY in laterItemWins, so a row without a fixture
            // cannot pass unnoticed.
            return false;
        }
        return builder.write(archive);
    }

private slots:
    void initTestCase()
    {
        // Skipping in initTestCase leaves out the whole class, including the rows that need only
        // the builder.
        if (!SevenZipTool::available())
            QSKIP("7zz is not installed (scripts/deps.sh installs the 7zip package)");
        Archive7z::registerCodecs();
        // Read before init() changes them for the first time, so cleanup() can restore the values
        // the process started with and other tests do not inherit four threads and a gap of 1.
        m_defaultGap = Archive7z::SevenZipReader::splitGap();
        m_defaultThreads = Archive7z::SevenZipReader::threadCount();
    }

    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        // Parts side by side even on a small machine, and folders cut wherever they can be.
        Archive7z::SevenZipReader::setThreadCount(4);
        Archive7z::SevenZipReader::setSplitGap(1);
    }

    void cleanup()
    {
        Archive7z::SevenZipReader::setSplitGap(m_defaultGap);
        Archive7z::SevenZipReader::setThreadCount(m_defaultThreads);
        delete m_dir;
        m_dir = nullptr;
    }

    void laterItemWins_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<Tree>("expected");
        QTest::addColumn<QString>("failure"); // the start of the failure's text, null for success

        const QByteArray other = content("other", 300000, 7);
        QTest::newRow("two solid blocks") << "two solid blocks"
            << Tree { { "one.bin", content("one", 30000, 1) }, { "dup.txt", "later\n" },
                      { "two.bin", content("two", 300000, 2) } }
            << QString();
        // same.bin holds the data of f6.bin, the last of the three renamed files, and the names
        // f2.bin, f4.bin and f6.bin are gone. The sizes follow 40000 * (7 - i), so f3.bin has
        // 160000 bytes of noise.
        QTest::newRow("three copies, blocks of their own") << "three copies, blocks of their own"
            << Tree { { "f1.bin", content("1", 240000, 1) }, { "f3.bin", content("3", 160000, 3) },
                      { "f5.bin", content("5", 80000, 5) }, { "same.bin", content("6", 40000, 6) } }
            << QString();
        QTest::newRow("sorted by type") << "sorted by type"
            << Tree { { "x.txt", content("later text", 200000, 5) } } << QString();
        // Ten files are packed but nine are expected: z-last.txt was renamed to first.txt and
        // replaces its content.
        Tree parts { { "first.txt", "last copy\n" } };
        for (int i = 0; i < 8; ++i)
            parts.insert(QString("m%1.txt").arg(i), prose(200000, quint32(10 + i)));
        QTest::newRow("one block cut into parts") << "one block cut into parts" << parts << QString();
        QTest::newRow("empty file after data") << "empty file after data"
            << Tree { { "a.txt", "" }, { "other.bin", other } } << QString();
        QTest::newRow("data after empty file") << "data after empty file"
            << Tree { { "a.txt", "data\n" }, { "other.bin", other } } << QString();
        QTest::newRow("data, empty, data in one block") << "data, empty, data in one block"
            << Tree { { "a.txt", "third\n" }, { "b.bin", content("b", 100000, 8) }, { "c.bin", content("c", 300000, 9) } }
            << QString();
        // A folder item where a file is already leaves the file; a file where a folder is, or in
        // a folder where a file is, cannot be written.
        QTest::newRow("folder after file") << "folder after file"
            << Tree { { "x", "file\n" }, { "other.bin", other } } << QString();
        // When a failure text is given, check() returns before reading the target, so the empty
        // tree in these rows is a filler and says nothing about files left behind.
        QTest::newRow("file after folder") << "file after folder" << Tree() << QString("Cannot open file \"");
        QTest::newRow("file inside a file") << "file inside a file" << Tree() << QString("Path \"");
        QTest::newRow("file where a folder was made") << "file where a folder was made" << Tree()
            << QString("Cannot open file \"");
    }

    void laterItemWins()
    {
        QFETCH(QString, fixture);
        QFETCH(Tree, expected);
        QFETCH(QString, failure);
        const QString archive = path("package.7z");
        QVERIFY(makeFixture(fixture, archive));

        // The facade takes these archives side by side, in parts.
        {
            QFile file(archive);
            QVERIFY(file.open(QIODevice::ReadOnly));
            Archive7z::RefPtr<Archive7z::QIODeviceInStream> stream(new Archive7z::QIODeviceInStream(&file));
            Archive7z::SevenZipIndex::Status status;
            const std::unique_ptr<Archive7z::SevenZipReader> reader = Archive7z::SevenZipReader::open(stream.get(), &status);
            QVERIFY(reader);
            // With a single part there would be nothing to decode side by side, and the rounds
            // below could pass without putting the order to the test.
            QVERIFY(reader->partCount() >= 2);
        }

        // Returns a null string when the run went as the row says, otherwise a text naming the
        // reader and the round. A null failure column asks for success and an equal tree; a
        // non-null one asks for an error that starts with it, as the rest of the message holds a
        // path that changes with each run.
        const auto check = [&](const QString &reader, int round, const QString &got, const QString &target) {
            const QString where = QString("%1, run %2: ").arg(reader).arg(round);
            if (failure.isNull()) {
                if (!got.isNull())
                    return where + "failed with " + got;
                const QString differs = difference(FileTree::read(target), expected);
                return differs.isEmpty() ? QString() : where + differs;
            }
            if (got.isNull() || !got.startsWith(failure))
                return where + "expected a failure starting with " + failure + ", got " + (got.isNull() ? "success" : got);
            return QString();
        };

        // Which part finishes first can change from run to run, so one good run proves little.
        // Each round has its own target, side/0 to side/19, so files of an earlier round cannot
        // hide a missing one, and the last error is reset so that old text is not taken for a new
        // failure.
        for (int round = 0; round < 20; ++round) {
            const QString target = path(QString("side/%1").arg(round));
            Archive7z::setLastError(QString());
            const QString problem = check("side by side", round, ArchiveExtraction::failure(archive, target), target);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
        // The same rows through the sequential reader show that the expected results really are
        // those of archive order. Fewer rounds do, as no parts compete here.
        for (int round = 0; round < 3; ++round) {
            const QString target = path(QString("ordered/%1").arg(round));
            Archive7z::setLastError(QString());
            const QString problem = check("in order", round, extractInOrder(archive, target), target);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
    }
};

AW_TEST_CLASS(ArchiveOrderTest)
#include "archiveordertest.moc"
