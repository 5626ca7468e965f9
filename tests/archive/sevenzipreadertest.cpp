#include "archive/archive7z.h"
#include "archive/qiodeviceinstream.h"
#include "archive/refptr.h"
#include "archive/sevenzipreader.h"
#include "tests/support/archiveextraction.h"
#include "tests/support/filetree.h"
#include "tests/support/sevenziptool.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Text-like data that compresses, with a seed so that files differ.
QByteArray words(int size, quint32 seed)
{
    static const char *const vocabulary[] = { "render ", "farm ", "plug-in ", "scene ", "frame ",
                                              "node ", "queue ", "shader ", "texture ", "\n" };
    QByteArray text;
    text.reserve(size + 16);
    while (text.size() < size) {
        seed = seed * 1664525u + 1013904223u;
        text += vocabulary[(seed >> 24) % 10];
    }
    text.truncate(size);
    return text;
}

} // namespace

class SevenZipReaderTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir *m_dir = nullptr;
    quint64 m_defaultGap = 0;

    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    void pack(const QString &source, const QString &archive, const QStringList &switches)
    {
        QString output;
        QVERIFY2(SevenZipTool::run(QStringList { "a" } + switches + QStringList { archive, "." }, source, &output),
                 qPrintable(output));
    }

    // Files of many sizes, several (at full scale) larger than the blocks the tests cut folders
    // at, so that restart points fall inside files as well as between them.
    void makeTree(const QString &root, int scale = 1)
    {
        int seed = 1;
        for (int size : { 0, 1, 700, 5000, 40000, 150000, 333333, 90000, 1, 260000, 12, 500000, 65536, 8000 }) {
            QVERIFY(TestFiles::write(QString("%1/text/doc%2.txt").arg(root).arg(seed), words(size / scale, quint32(seed))));
            ++seed;
        }
        QVERIFY(TestFiles::write(root + "/media/clip.bin", TestFiles::noise(400000 / scale, 7)));
        QVERIFY(TestFiles::write(root + "/media/mixed.bin",
                          words(200000 / scale, 9) + TestFiles::noise(100000 / scale, 10) + words(200000 / scale, 11)));
        QVERIFY(QDir().mkpath(root + "/empty folder"));
    }

    // The side-by-side reader for the archive, or null when it leaves the archive to the
    // library's reading in order.
    std::unique_ptr<Archive7z::SevenZipReader> openSideBySide(QFile *file)
    {
        using namespace Archive7z;
        RefPtr<QIODeviceInStream> stream(new QIODeviceInStream(file));
        SevenZipIndex::Status status = SevenZipIndex::Status::Damaged;
        return SevenZipReader::open(stream.get(), &status);
    }

private slots:
    void initTestCase()
    {
        if (!SevenZipTool::available())
            QSKIP("7zz is not installed (scripts/deps.sh installs the 7zip package)");
        Archive7z::registerCodecs();
        m_defaultGap = Archive7z::SevenZipReader::splitGap();
    }

    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
    }

    void cleanup()
    {
        Archive7z::SevenZipReader::setSplitGap(m_defaultGap);
        delete m_dir;
        m_dir = nullptr;
    }

    // Which methods are decoded side by side; the others go to the library in order (the
    // extraction tests check that both ways give the packed files back).
    void takesTheMethodsItDecodes_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("lzma2 solid") << QStringList { "-m0=LZMA2" } << true;
        QTest::newRow("lzma2 not solid") << QStringList { "-m0=LZMA2", "-ms=off" } << true;
        QTest::newRow("lzma") << QStringList { "-m0=LZMA" } << true;
        QTest::newRow("lzma with x86 filter") << QStringList { "-m0=BCJ", "-m1=LZMA" } << true;
        QTest::newRow("bcj") << QStringList { "-mf=BCJ" } << true;
        QTest::newRow("copy") << QStringList { "-m0=Copy" } << true;
        QTest::newRow("delta") << QStringList { "-m0=Delta:4", "-m1=LZMA2" } << true;
        QTest::newRow("arm") << QStringList { "-m0=ARM", "-m1=LZMA2" } << true;
        QTest::newRow("header not compressed") << QStringList { "-mhc=off" } << true;
        QTest::newRow("bcj2") << QStringList { "-mf=BCJ2" } << false;
        QTest::newRow("ppmd") << QStringList { "-m0=PPMd", "-mf=off" } << false;
        QTest::newRow("bzip2") << QStringList { "-m0=BZip2" } << false;
        QTest::newRow("encrypted") << QStringList { "-pSecret" } << false;
    }

    void takesTheMethodsItDecodes()
    {
        QFETCH(QStringList, switches);
        QFETCH(bool, sideBySide);
        makeTree(path("source"), 20);
        pack(path("source"), path("package.7z"), switches);
        QFile file(path("package.7z"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(bool(openSideBySide(&file)), sideBySide);
        file.close();
        if (!switches.contains("-pSecret")) {
            QCOMPARE(ArchiveExtraction::failure(path("package.7z"), path("target")), QString());
            QCOMPARE(FileTree::read(path("target")), FileTree::read(path("source")));
        }
    }

    // Multi-threaded LZMA2 starts its dictionary afresh every block; the folder is then cut
    // into parts decoded side by side, whose files must come out whole, including the ones
    // running across a cut.
    void cutsLargeFoldersIntoParts_data()
    {
        QTest::addColumn<quint64>("gap");
        QTest::addColumn<int>("minimumParts");
        QTest::newRow("every restart point") << quint64(1) << 6;
        QTest::newRow("a few") << quint64(400000) << 3;
        QTest::newRow("none") << quint64(64) << 1;
    }

    void cutsLargeFoldersIntoParts()
    {
        QFETCH(quint64, gap);
        QFETCH(int, minimumParts);
        Archive7z::SevenZipReader::setSplitGap(gap == 64 ? quint64(1) << 40 : gap);
        makeTree(path("source"));
        pack(path("source"), path("package.7z"), { "-m0=LZMA2:d=64k:c=128k", "-mmt=4", "-mf=off" });

        QFile file(path("package.7z"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::unique_ptr<Archive7z::SevenZipReader> reader = openSideBySide(&file);
        QVERIFY(reader);
        QVERIFY2(reader->partCount() >= minimumParts, qPrintable(QString::number(reader->partCount())));
        if (gap == 64)
            QCOMPARE(reader->partCount(), 1);
        file.close();

        QCOMPARE(ArchiveExtraction::failure(path("package.7z"), path("target")), QString());
        QCOMPARE(FileTree::read(path("target")), FileTree::read(path("source")));
    }

    // Damage anywhere in a folder cut into parts fails the extraction: in the part that owns
    // the data, or in the bytes a later part decodes only to reach its first file.
    void reportsDamageInEveryPart_data()
    {
        QTest::addColumn<double>("where");
        QTest::newRow("first quarter") << 0.25;
        QTest::newRow("middle") << 0.5;
        QTest::newRow("last quarter") << 0.75;
        QTest::newRow("near the end") << 0.97;
    }

    void reportsDamageInEveryPart()
    {
        QFETCH(double, where);
        Archive7z::SevenZipReader::setSplitGap(1);
        makeTree(path("source"));
        pack(path("source"), path("package.7z"), { "-m0=LZMA2:d=64k:c=128k", "-mmt=4", "-mf=off", "-mhc=off" });

        // The packed data runs from byte 32 to the header at the end.
        QFile file(path("package.7z"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray start = file.read(32);
        qint64 headerOffset = 0;
        for (int i = 7; i >= 0; --i)
            headerOffset = (headerOffset << 8) | quint8(start.at(12 + i));
        const qint64 at = 32 + qint64(double(headerOffset) * where);
        QVERIFY(file.seek(at));
        const char byte = file.read(1).at(0);
        QVERIFY(file.seek(at));
        QCOMPARE(file.write(QByteArray(1, char(byte ^ 0x55))), qint64(1));
        file.close();

        const QString message = ArchiveExtraction::failure(path("package.7z"), path("target"));
        QVERIFY2(message.startsWith("Cannot extract \"") || message.startsWith("Cannot read the archive: "),
                 qPrintable(message));
    }
};

AW_TEST_CLASS(SevenZipReaderTest)
#include "sevenzipreadertest.moc"
