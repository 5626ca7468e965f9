/*
 * Feeds 7z archives with altered or handmade headers to the extraction and compares the outcome
 * with what 7zz makes of the same file. Most tests start from plainArchive, which packs a small
 * tree with 7zz and tells where the header starts; they change bytes there and either rebuild the
 * archive around the new header or leave its checksums stale on purpose. The last test states
 * sizes and counts above the limits and expects a message naming the limit. The class is skipped
 * where 7zz is not installed.
 */
#include "archive/archive7z.h"
#include "tests/support/archiveextraction.h"
#include "tests/support/filetree.h"
#include "tests/support/sevenzipbytes.h"
#include "tests/support/sevenziptool.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using SevenZipBytes::allBits;
using SevenZipBytes::crc;
using SevenZipBytes::emptyFilesHeader;
using SevenZipBytes::littleEndian;
using SevenZipBytes::number;

QByteArray sevenZip(const QByteArray &packed, const QByteArray &header)
{
    return SevenZipBytes::archive(packed, header);
}

} // namespace

// The 7z header is read by our own reader before anything else sees it: what 7zz takes opens,
// a header that cannot be read fails, and what a header may ask for is bounded.
class SevenZipHeaderTest : public QObject
{
    Q_OBJECT

private:
    // Made anew by init and deleted by cleanup around each data row, so rows can use the same file
    // names without seeing each other's files.
    QTemporaryDir *m_dir = nullptr;

    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // A small archive with a plain (not packed) header, its bytes and where the header starts.
    QByteArray plainArchive(int *headerStart)
    {
        // The checks return from the enclosing function without a value, which a function
        // returning QByteArray does not allow; hence the lambda. A failed check leaves only the
        // lambda, so callers still have to test the result for being empty.
        [&] {
            QVERIFY(TestFiles::write(path("source/readme.txt"), QByteArray(5000, 'r')));
            QVERIFY(TestFiles::write(path("source/sub/data.bin"), TestFiles::noise(3000, 2)));
            QVERIFY(TestFiles::write(path("source/empty.txt"), QByteArray()));
            QString output;
            // No times stored: the same bytes every run (7zz's own search for a lost header reads them).
            QVERIFY2(SevenZipTool::run({ "a", "-mhc=off", "-mtm=off", path("plain.7z"), "*" }, path("source"), &output),
                     qPrintable(output));
        }();
        QFile file(path("plain.7z"));
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        // The start header takes 32 bytes, and the little-endian offset at byte 12 counts from its
        // end: an offset of 500 puts the header at byte 532.
        const QByteArray bytes = file.readAll();
        *headerStart = 32 + int(qFromLittleEndian<quint64>(bytes.constData() + 12));
        return bytes;
    }

    // Has 7zz test the archive without extracting it, as a second opinion on the files built here.
    bool sevenZipTakes(const QString &archive)
    {
        return SevenZipTool::run({ "t", archive });
    }

private slots:
    void initTestCase()
    {
        if (!SevenZipTool::available())
            QSKIP("7zz is not installed (scripts/deps.sh installs the 7zip package)");
        Archive7z::registerCodecs();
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

    // An archive-properties record before the streams: 7zz reads past it, and so do we.
    void opensArchivesWithAnArchivePropertiesRecord()
    {
        int start = 0;
        const QByteArray bytes = plainArchive(&start);
        QVERIFY(!bytes.isEmpty());
        QByteArray header = bytes.mid(start);
        // Makes sure that the header is plain, so that position 1 is right behind its id. A packed
        // header starts with 0x17 instead, as in the "packed" case further down.
        QCOMPARE(header.at(0), '\x01');
        header.insert(1, QByteArray("\x02\x21\x02\xAB\xCD\x00", 6));
        QVERIFY(TestFiles::write(path("properties.7z"), sevenZip(bytes.mid(32, start - 32), header)));
        QVERIFY(sevenZipTakes(path("properties.7z")));

        QCOMPARE(ArchiveExtraction::failure(path("properties.7z"), path("target")), QString());
        QCOMPARE(FileTree::read(path("target")), FileTree::read(path("source")));
    }

    void failsOnHeadersThatCannotBeRead_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("sevenZipExtracts"); // with the warning "Headers Error"
        QTest::newRow("header cut short") << "cut" << false;
        QTest::newRow("unknown property, checksums mended") << "garble" << false;
        QTest::newRow("file count beyond the names, checksums mended") << "count" << false;
        QTest::newRow("header checksum wrong") << "header-crc" << false;
        QTest::newRow("start header garbled") << "start" << false;
        QTest::newRow("header offset past the end, checksums mended") << "offset" << false;
        // The only row where the two differ: 7zz searches for the lost header and copes, while our
        // reader must still refuse the archive.
        QTest::newRow("start header zeroed (an unfinished archive)") << "zeroed" << true;
        QTest::newRow("nothing after the start header") << "signature-only" << false;
        // libarchive would allocate the stream whole (34 GiB; an out-of-memory abort under ASan).
        QTest::newRow("BCJ2 inner stream of 34 GiB, checksums mended") << "inner-size" << false;
    }

    void failsOnHeadersThatCannotBeRead()
    {
        QFETCH(QString, damage);
        QFETCH(bool, sevenZipExtracts);
        int start = 0;
        QByteArray bytes = plainArchive(&start);
        QVERIFY(!bytes.isEmpty());
        QByteArray header = bytes.mid(start);
        const QByteArray packed = bytes.mid(32, start - 32);
        // The items are readme.txt, empty.txt, sub and sub/data.bin. The count is the byte after
        // the id, which the "count" case raises to 9 while the names stay at four.
        const int files = header.indexOf(QByteArray("\x05\x04", 2)); // FilesInfo, 4 items
        QVERIFY(files > 0);
        if (damage == "cut") {
            // The start header still states the full length, so the header now runs past the end
            // of the file.
            bytes.chop(header.size() / 2);
        } else if (damage == "garble") {
            header[1] = char(0x3F); // no such property
            bytes = sevenZip(packed, header);
        } else if (damage == "count") {
            header[files + 1] = char(0x09);
            bytes = sevenZip(packed, header);
        } else if (damage == "header-crc") {
            // The header is the last thing in the file, so this byte belongs to it and the
            // checksum stored for the header no longer matches.
            bytes[bytes.size() - 3] = char(bytes.at(bytes.size() - 3) ^ 0x01);
        } else if (damage == "start") {
            // Byte 14 is the third byte of the header offset, so the flipped bit moves the offset
            // by 1 MiB. The checksum at byte 8, which covers bytes 12 to 31, is left as it was.
            bytes[14] = char(bytes.at(14) ^ 0x10);
        } else if (damage == "zeroed") {
            // Clears both checksums, the offset and the size; the signature and version in the
            // first 8 bytes stay.
            bytes.replace(8, 24, QByteArray(24, '\0'));
        } else if (damage == "signature-only") {
            bytes.truncate(32);
        } else if (damage == "offset") {
            // The extra byte raises the stated offset by one, and the chop then shortens the file
            // by one. The start header keeps a matching checksum, yet the header it points to ends
            // one byte past the file.
            bytes = sevenZip(packed + QByteArray(1, '\0'), header);
            bytes.chop(1);
        }
        // This case needs an archive packed with BCJ2, so it replaces the bytes read above; the
        // source tree that plainArchive wrote is packed again.
        if (damage == "inner-size") {
            QString output;
            QVERIFY2(SevenZipTool::run({ "a", "-mhc=off", "-mf=BCJ2", path("bcj2.7z"), "*" }, path("source"), &output),
                     qPrintable(output));
            QFile file(path("bcj2.7z"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            bytes = file.readAll();
            start = 32 + int(qFromLittleEndian<quint64>(bytes.constData() + 12));
            header = bytes.mid(start);
            // The first coder size after the BCJ2 coder's id is an inner stream's.
            const int sizes = header.indexOf('\x0C', header.indexOf(QByteArray("\x03\x03\x01\x1B", 4)));
            QVERIFY(sizes > 0);
            // Each leading one bit in a 7z number's first byte stands for one more byte: 0x8B
            // begins a number of two bytes, 0xC1 one of three. The old number has to be replaced
            // whole, since the new one may differ in length and leftover bytes would shift all
            // that follows.
            int length = 1;
            for (quint8 mask = 0x80; quint8(header.at(sizes + 1)) & mask; mask >>= 1)
                ++length;
            header.replace(sizes + 1, length, number(34ull << 30));
            bytes = sevenZip(bytes.mid(32, start - 32), header);
        }
        QVERIFY(TestFiles::write(path("damaged.7z"), bytes));
        QCOMPARE(sevenZipTakes(path("damaged.7z")), sevenZipExtracts);

        const QString message = ArchiveExtraction::failure(path("damaged.7z"), path("target"));
        QVERIFY2(!message.isNull(), "the extraction succeeded");
        QCOMPARE(message, QString("Cannot open archive \"%1\".").arg(path("damaged.7z")));
        // A refused archive must leave nothing behind: the target folder is either missing or
        // empty.
        QVERIFY(!QFileInfo::exists(path("target")) || QDir(path("target")).isEmpty());
    }

    // Headers written here (empty files only) open like the ones 7zz writes.
    void extractsAHeaderOfEmptyFiles()
    {
        QVERIFY(TestFiles::write(path("empty.7z"), sevenZip(QByteArray(), emptyFilesHeader(1500))));
        QVERIFY(sevenZipTakes(path("empty.7z")));
        QCOMPARE(ArchiveExtraction::failure(path("empty.7z"), path("target")), QString());
        // The names go 1000 to a folder, so 1500 files fill d0 and leave f1000 to f1499 in d1.
        QCOMPARE(QDir(path("target/d0")).entryList(QDir::Files).size(), 1000);
        QCOMPARE(QFileInfo(path("target/d1/f1499")).size(), qint64(0));
    }

    void boundsWhatAHeaderMayAskFor_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected"); // %1 is the archive's path
        QTest::newRow("more files than allowed")
            << "files" << QString("Cannot open archive \"%1\": it lists more than 1048576 items.");
        QTest::newRow("packed header larger than allowed")
            << "packed" << QString("Cannot open archive \"%1\": its header is larger than 64 MiB.");
        QTest::newRow("plain header larger than allowed")
            << "plain" << QString("Cannot open archive \"%1\": its header is larger than 64 MiB.");
    }

    void boundsWhatAHeaderMayAskFor()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QByteArray bytes;
        if (kind == "files") {
            // One item above the limit, so that a limit off by one would show.
            bytes = sevenZip(QByteArray(), emptyFilesHeader(1048576 + 1));
        } else if (kind == "packed") {
            // Packed header: one LZMA folder said to unpack to 100 MiB.
            const QByteArray lzmaData(64, '\0');
            // The file itself is tiny: number(64) is the size of lzmaData, and only the stated
            // unpacked size, 104857600 bytes, is above 64 MiB. The expected message thus requires
            // the limit to be applied to the stated size, before anything is unpacked.
            const QByteArray header = QByteArray("\x17\x06", 2) + number(0) + number(1) + '\x09' + number(64)
                + QByteArray("\x00\x07\x0B\x01\x00\x01\x23\x03\x01\x01\x05\x5D\x00\x00\x01\x00\x0C", 17)
                + number(100ull << 20) + QByteArray(2, '\0');
            bytes = sevenZip(lzmaData, header);
        } else {
            bytes = sevenZip(QByteArray(), emptyFilesHeader(3));
            // Bytes 20 to 27 hold the header's size, here 65 MiB in a file of far fewer bytes. The
            // checksum at byte 8 covers this field and so must be computed after it is changed;
            // with a stale one the archive would be refused as damaged, without the message about
            // the limit.
            bytes.replace(20, 8, littleEndian(65ull << 20, 8));
            bytes.replace(8, 4, littleEndian(crc(bytes.mid(12, 20)), 4));
        }
        QVERIFY(TestFiles::write(path("big.7z"), bytes));
        const QString message = ArchiveExtraction::failure(path("big.7z"), path("target"));
        QCOMPARE(message, QString(expected).arg(path("big.7z")));
    }
};

AW_TEST_CLASS(SevenZipHeaderTest)

#include "sevenzipheadertest.moc"
