#include "archive/archive7z.h"
#include "archive/directoryguard.h"
#include "platform/filetimes.h"
#include "tests/support/archiveextraction.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/filetree.h"
#include "tests/support/sevenziptool.h"
#include "tests/support/storedattributes.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray littleEndian(quint64 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// Runs an encoder set up on stream over all of data; empty when it fails.
QByteArray encodeAll(lzma_stream &stream, const QByteArray &data)
{
    QByteArray out(data.size() + data.size() / 2 + 4096, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<const uint8_t *>(data.constData());
    stream.avail_in = size_t(data.size());
    stream.next_out = reinterpret_cast<uint8_t *>(out.data());
    stream.avail_out = size_t(out.size());
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    out.truncate(int(out.size() - int(stream.avail_out)));
    lzma_end(&stream);
    return result == LZMA_STREAM_END ? out : QByteArray();
}

// An lzma86 stream made with liblzma: flag, LZMA properties, size, LZMA data.
QByteArray makeLzma86(const QByteArray &data, bool x86, bool endMarker)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.dict_size = 1 << 20;
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_filter filters[3];
    int count = 0;
    if (x86)
        filters[count++] = { LZMA_FILTER_X86, nullptr };
    filters[count++] = { LZMA_FILTER_LZMA1EXT, &options };
    filters[count] = { LZMA_VLI_UNKNOWN, nullptr };
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        return QByteArray();
    const QByteArray packed = encodeAll(stream, data);
    if (packed.isEmpty())
        return QByteArray();
    const char properties = char((options.pb * 5 + options.lp) * 9 + options.lc);
    return QByteArray(1, x86 ? 1 : 0) + properties + littleEndian(options.dict_size, 4)
        + littleEndian(quint64(data.size()), 8) + packed;
}

// A classic .lzma stream (properties, dictionary, size unknown) made with liblzma.
QByteArray makeLzmaAlone(const QByteArray &data)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&stream, &options) != LZMA_OK)
        return QByteArray();
    return encodeAll(stream, data);
}

struct timespec modificationOf(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mtim;
}

struct timespec accessOf(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_atim;
}

int modeOf(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return int(info.st_mode & 07777);
}

} // namespace

class Archive7zTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir *m_dir = nullptr;

    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // The tree most archives are made of: text, empty file and folder, nesting, non-ASCII
    // names, machine code and incompressible data.
    void makeSourceTree(const QString &root)
    {
        QByteArray text;
        for (int i = 0; i < 2000; ++i)
            text += "line " + QByteArray::number(i) + " of a readme that compresses well\n";
        QVERIFY(TestFiles::write(root + "/readme.txt", text));
        QVERIFY(TestFiles::write(root + "/empty.bin", QByteArray()));
        QVERIFY(QDir().mkpath(root + "/emptydir"));
        QVERIFY(TestFiles::write(root + "/nested/deeper/deepest/data.bin", TestFiles::noise(150000, 7)));
        QVERIFY(TestFiles::write(root + QString::fromUtf8("/ünïcødé ✓/naïve файл.txt"), "non-ascii\n"));
        QFile self(QCoreApplication::applicationFilePath());
        QVERIFY(self.open(QIODevice::ReadOnly));
        QVERIFY(TestFiles::write(root + "/bin/tool.so", self.read(400000)));
    }

    // Packs everything in sourceDir with 7zz; the switches come before the archive name.
    void pack(const QString &sourceDir, const QString &archive, const QStringList &switches,
              const QStringList &inputs = { QStringLiteral("*") })
    {
        QString output;
        const bool ok = SevenZipTool::run(QStringList { "a" } + switches + QStringList { archive } + inputs,
                                          sourceDir, &output);
        QVERIFY2(ok, qPrintable(output));
    }

    // Packs a single file and renames its item to the given stored path; a file packed before it
    // can be renamed too.
    void packWithItemPath(const QString &archive, const QString &itemPath, const QStringList &switches = {},
                          const QString &firstPath = QStringLiteral("first.txt"))
    {
        const QString source = path("single");
        QVERIFY(TestFiles::write(source + "/payload.txt", "payload\n"));
        QVERIFY(TestFiles::write(source + "/first.txt", "first\n"));
        pack(source, archive, QStringList { "-ms=off" } + switches, { "first.txt", "payload.txt" });
        QString output;
        QVERIFY2(SevenZipTool::run({ "rn", archive, "payload.txt", itemPath, "first.txt", firstPath }, QString(), &output),
                 qPrintable(output));
    }

private slots:
    void initTestCase()
    {
        if (!SevenZipTool::available())
            QSKIP("7zz is not installed (scripts/deps.sh installs the 7zip package)");
        Archive7z::registerCodecs();
        Archive7z::registerCodecs(); // a second call changes nothing
    }

    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
    }

    void cleanup()
    {
        FileTree::makeWritable(m_dir->path());
        delete m_dir;
        m_dir = nullptr;
    }

    void extractsWhatSevenZipPacked_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::newRow("lzma2 solid") << QStringList { "-m0=LZMA2" };
        QTest::newRow("lzma2 multi-threaded blocks") << QStringList { "-m0=LZMA2:d=64k:c=128k", "-mmt=4" };
        QTest::newRow("lzma2 not solid") << QStringList { "-m0=LZMA2", "-ms=off" };
        QTest::newRow("lzma") << QStringList { "-m0=LZMA" };
        QTest::newRow("bcj2") << QStringList { "-mf=BCJ2" };
        QTest::newRow("bcj") << QStringList { "-mf=BCJ" };
        // libarchive 3.6 cannot undo the x86 filter that 7-Zip puts before PPMd for machine code.
        QTest::newRow("ppmd") << QStringList { "-m0=PPMd", "-mf=off" };
        QTest::newRow("bzip2") << QStringList { "-m0=BZip2" };
        QTest::newRow("deflate") << QStringList { "-m0=Deflate" };
        QTest::newRow("copy") << QStringList { "-m0=Copy" };
        QTest::newRow("delta") << QStringList { "-m0=Delta:4", "-m1=LZMA2" };
        QTest::newRow("arm") << QStringList { "-m0=ARM", "-m1=LZMA2" };
        QTest::newRow("sparc") << QStringList { "-m0=SPARC", "-m1=LZMA2" };
        QTest::newRow("encrypted names off, header compressed off") << QStringList { "-mhc=off" };
    }

    void extractsWhatSevenZipPacked()
    {
        QFETCH(QStringList, switches);
        const QString source = path("source");
        makeSourceTree(source);
        pack(source, path("package.7z"), switches);

        const QString target = path("target");
        QVERIFY(QDir().mkpath(target));
        QCOMPARE(ArchiveExtraction::failure(path("package.7z"), target), QString());
        QCOMPARE(FileTree::read(target), FileTree::read(source));
    }

    void makesMissingTargetFolders()
    {
        const QString source = path("source");
        QVERIFY(TestFiles::write(source + "/a.txt", "a"));
        pack(source, path("package.7z"), {});
        const QString target = path("not/yet/there");
        QCOMPARE(ArchiveExtraction::failure(path("package.7z"), target), QString());
        QCOMPARE(FileTree::read(target), FileTree::read(source));
    }

    void overwritesExistingFiles()
    {
        const QString source = path("source");
        QVERIFY(TestFiles::write(source + "/a.txt", "new"));
        pack(source, path("package.7z"), {});
        const QString target = path("target");
        QVERIFY(TestFiles::write(target + "/a.txt", "an older and longer content"));
        QCOMPARE(ArchiveExtraction::failure(path("package.7z"), target), QString());
        QCOMPARE(FileTree::read(target), FileTree::read(source));
    }

    void extractsSingleStreams_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::addColumn<QString>("itemName");
        QTest::addColumn<QString>("kind");
        QTest::newRow("xz by 7zz") << "plugin.bin.xz" << "plugin.bin" << "xz";
        QTest::newRow("xz with another name") << "payload.dat" << "payload" << "xz";
        QTest::newRow("lzma") << "plugin.bin.lzma" << "plugin.bin" << "lzma";
        QTest::newRow("lzma86 plain") << "plugin.bin.lzma86" << "plugin.bin" << "lzma86";
        QTest::newRow("lzma86 x86 filter") << "plugin.exe.lzma86" << "plugin.exe" << "lzma86-x86";
        QTest::newRow("lzma86 without end marker") << "tool.lzma86" << "tool" << "lzma86-x86-no-marker";
        QTest::newRow("lzma86 empty") << "empty.lzma86" << "empty" << "lzma86-empty";
    }

    void extractsSingleStreams()
    {
        QFETCH(QString, archiveName);
        QFETCH(QString, itemName);
        QFETCH(QString, kind);

        QFile self(QCoreApplication::applicationFilePath());
        QVERIFY(self.open(QIODevice::ReadOnly));
        QByteArray content = self.read(300000) + TestFiles::noise(5000, 3);
        if (kind == "lzma86-empty")
            content.clear();

        const QString archive = path(archiveName);
        if (kind == "xz") {
            QVERIFY(TestFiles::write(path("in/" + itemName), content));
            pack(path("in"), archive, { "-txz" }, { itemName });
        } else if (kind == "lzma") {
            QVERIFY(TestFiles::write(archive, makeLzmaAlone(content)));
        } else {
            const QByteArray stream = makeLzma86(content, kind.contains("x86"), !kind.contains("no-marker"));
            QVERIFY(stream.size() > 14);
            QVERIFY(TestFiles::write(archive, stream));
            // The fixture is what 7-Zip itself takes for lzma86.
            QString output;
            QVERIFY2(SevenZipTool::run({ "t", archive }, QString(), &output), qPrintable(output));
        }

        const QString target = path("target");
        QVERIFY(QDir().mkpath(target));
        QCOMPARE(ArchiveExtraction::failure(archive, target), QString());
        const auto tree = FileTree::read(target);
        QCOMPARE(tree.keys(), QStringList { itemName });
        QVERIFY(tree.value(itemName) == content);
    }

    void extractsSplitVolumes()
    {
        const QString source = path("source");
        makeSourceTree(source);
        QDir().mkpath(path("volumes"));
        pack(source, path("volumes/package.7z"), { "-v40k", "-mx=1" });
        QVERIFY(QFile::exists(path("volumes/package.7z.003")));

        const QString target = path("target");
        QVERIFY(QDir().mkpath(target));
        QCOMPARE(ArchiveExtraction::failure(path("volumes/package.7z.001"), target), QString());
        QCOMPARE(FileTree::read(target), FileTree::read(source));
    }

    void setsStoredTimes_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<bool>("accessStored");
        QTest::newRow("modification time only") << QStringList {} << false;
        QTest::newRow("all three times") << QStringList { "-mtc=on", "-mta=on" } << true;
    }

    void setsStoredTimes()
    {
        QFETCH(QStringList, switches);
        QFETCH(bool, accessStored);
        const QString source = path("source");
        QVERIFY(TestFiles::write(source + "/timed.txt", "timed"));
        // 7z keeps times in steps of 100 ns.
        const qint64 modified = 1600000000;
        const qint32 modifiedNs = 123456700;
        const qint64 accessed = 1700000000;
        const qint32 accessedNs = 500000000;
        QVERIFY(platform::setFileTimes(source + "/timed.txt", accessed, accessedNs, modified, modifiedNs));
        pack(source, path("package.7z"), switches);

        const QString target = path("target");
        QCOMPARE(ArchiveExtraction::failure(path("package.7z"), target), QString());
        const struct timespec m = modificationOf(target + "/timed.txt");
        QCOMPARE(qint64(m.tv_sec), modified);
        QCOMPARE(qint32(m.tv_nsec), modifiedNs);
        const struct timespec a = accessOf(target + "/timed.txt");
        QCOMPARE(qint64(a.tv_sec), accessStored ? accessed : modified);
        QCOMPARE(qint32(a.tv_nsec), accessStored ? accessedNs : modifiedNs);
    }

    void keepsTimeOfWritingWithoutStoredTimes()
    {
        const QString source = path("source");
        QVERIFY(TestFiles::write(source + "/timed.txt", "timed"));
        QVERIFY(platform::setFileTimes(source + "/timed.txt", 1600000000, 0, 1600000000, 0));
        pack(source, path("package.7z"), { "-mtm=off" });
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(ArchiveExtraction::failure(path("package.7z"), path("target")), QString());
        QVERIFY(qint64(modificationOf(path("target/timed.txt")).tv_sec) >= before - 1);
    }

    void appliesStoredPosixModes()
    {
        const QString source = path("source");
        QVERIFY(TestFiles::write(source + "/readonly.txt", "ro"));
        QVERIFY(TestFiles::write(source + "/run.sh", "#!/bin/sh\n"));
        QVERIFY(TestFiles::write(source + "/locked/inside.txt", "inside a read-only folder"));
        QVERIFY(QFile::setPermissions(source + "/readonly.txt", QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther));
        ::chmod(QFile::encodeName(source + "/run.sh").constData(), 0755);
        ::chmod(QFile::encodeName(source + "/locked").constData(), 0555);
        pack(source, path("package.7z"), {});
        FileTree::makeWritable(source);

        const QString target = path("target");
        QCOMPARE(ArchiveExtraction::failure(path("package.7z"), target), QString());
        QCOMPARE(modeOf(target + "/readonly.txt"), 0444);
        QCOMPARE(modeOf(target + "/run.sh"), 0755);
        // A folder's owner keeps every right on it, as 7zz leaves it.
        QCOMPARE(modeOf(target + "/locked"), 0755);
        QVERIFY(QFile::exists(target + "/locked/inside.txt"));
    }

    // A mode is applied only when the attributes carry one (0x8000), and then as a new file
    // gets it: without the rights the process's umask takes away; a folder's owner keeps every
    // right on it. Windows attributes alone (read-only), or a mode in the upper half without
    // the flag, leave the default mode. Both readers: ours (LZMA2) and the library's (BZip2).
    void appliesStoredModesThroughTheUmask_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<uint>("folderAttributes");
        QTest::addColumn<uint>("fileAttributes");
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        const uint posix = 0x8000;
        const uint folder = 0x10;
        const uint readOnly = 0x01;
        for (const QString &method : { QStringLiteral("LZMA2"), QStringLiteral("BZip2") }) {
            const QByteArray m = method.toLatin1();
            QTest::newRow(m + ", stored 0755 and 0644")
                << method << (folder | posix | (040755u << 16)) << (posix | (0100644u << 16)) << 022 << 0755 << 0644;
            QTest::newRow(m + ", stored world-writable")
                << method << (folder | posix | (040777u << 16)) << (posix | (0100666u << 16)) << 022 << 0755 << 0644;
            QTest::newRow(m + ", stored 0777 file")
                << method << (folder | posix | (040775u << 16)) << (posix | (0100777u << 16)) << 002 << 0775 << 0775;
            QTest::newRow(m + ", umask 077")
                << method << (folder | posix | (040755u << 16)) << (posix | (0100755u << 16)) << 077 << 0700 << 0700;
            QTest::newRow(m + ", umask 0")
                << method << (folder | posix | (040777u << 16)) << (posix | (0100666u << 16)) << 0 << 0777 << 0666;
            QTest::newRow(m + ", read-only without a mode")
                << method << (folder | readOnly) << (readOnly | 0x20u) << 022 << 0755 << 0644;
            QTest::newRow(m + ", stored read-only mode")
                << method << (folder | readOnly | posix | (040555u << 16)) << (readOnly | posix | (0100444u << 16))
                << 022 << 0755 << 0444;
            QTest::newRow(m + ", folder stored without rights")
                << method << (folder | posix | (040000u << 16)) << (posix | (0100644u << 16)) << 022 << 0700 << 0644;
            QTest::newRow(m + ", folder stored search only")
                << method << (folder | posix | (040111u << 16)) << (posix | (0100644u << 16)) << 022 << 0711 << 0644;
            QTest::newRow(m + ", mode without the flag")
                << method << (folder | (040700u << 16)) << (0x20u | (0100600u << 16)) << 022 << 0755 << 0644;
        }
    }

    void appliesStoredModesThroughTheUmask()
    {
        QFETCH(QString, method);
        QFETCH(uint, folderAttributes);
        QFETCH(uint, fileAttributes);
        QFETCH(int, mask);
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        QVERIFY(TestFiles::write(path("source/d/f.txt"), "stored\n"));
        pack(path("source"), path("package.7z"), { "-mhc=off", "-m0=" + method });
        // 7zz lists a folder before its items.
        QVERIFY(StoredAttributes::rewrite(path("package.7z"), [&](int item, quint32) {
            return item == 0 ? folderAttributes : fileAttributes;
        }));

        const mode_t previous = ::umask(mode_t(mask));
        const QString failure = ArchiveExtraction::failure(path("package.7z"), path("target"));
        ::umask(previous);
        QCOMPARE(failure, QString());
        QCOMPARE(modeOf(path("target/d")), folderMode);
        QCOMPARE(modeOf(path("target/d/f.txt")), fileMode);
        QFile extracted(path("target/d/f.txt"));
        QVERIFY(extracted.open(QIODevice::ReadOnly));
        QCOMPARE(extracted.readAll(), QByteArray("stored\n"));
    }

    void leavesDefaultModeWithoutStoredAttributes()
    {
        const QString source = path("source");
        QVERIFY(TestFiles::write(source + "/plain.txt", "plain"));
        pack(source, path("package.7z"), { "-mtr=off" });
        const mode_t mask = ::umask(022);
        ::umask(mask);
        QCOMPARE(ArchiveExtraction::failure(path("package.7z"), path("target")), QString());
        QCOMPARE(modeOf(path("target/plain.txt")), int(0666 & ~mask));
    }

    void refusesItemsOutsideTheTarget_data()
    {
        QTest::addColumn<QString>("itemPath");
        QTest::newRow("parent") << "../evil.txt";
        QTest::newRow("deeper climb") << "a/../../evil.txt";
        QTest::newRow("backslash climb") << "a\\..\\..\\evil.txt";
        QTest::newRow("sibling with the target's name as prefix") << "../target-sibling/evil.txt";
        QTest::newRow("drive letter") << "C:evil.txt";
        QTest::newRow("drive root") << "C:\\evil.txt";
        QTest::newRow("root") << "\\evil.txt";
    }

    void refusesItemsOutsideTheTarget()
    {
        QFETCH(QString, itemPath);
        packWithItemPath(path("package.7z"), itemPath);
        Archive7z::setLastError(QString());
        const QString target = path("work/target");
        QVERIFY(QDir().mkpath(target));
        QCOMPARE(ArchiveExtraction::failure(path("package.7z"), target), QString("internal code: E_FAIL"));
        // Nothing was written outside the target; the good item may come before the bad one or
        // not, as the two are decoded side by side.
        const QStringList written = FileTree::read(path("work")).keys();
        QVERIFY2(written == QStringList({ "target/", "target/first.txt" }) || written == QStringList({ "target/" }),
                 qPrintable(written.join(", ")));
    }

    void refusesAbsoluteItems()
    {
        const QString outside = path("outside/abs.txt");
        QVERIFY(TestFiles::write(outside, "original"));
        QVERIFY(TestFiles::write(path("source/first.txt"), "first"));
        pack(path("source"), path("package.7z"), { "-spf", "-ms=off" }, { "first.txt", outside });
        QString listing;
        QVERIFY(SevenZipTool::run({ "l", "-slt", path("package.7z") }, QString(), &listing));
        QVERIFY2(listing.contains("Path = " + outside), qPrintable(listing));
        QVERIFY(QFile::remove(outside));

        Archive7z::setLastError(QString());
        const QString target = path("target");
        QVERIFY(QDir().mkpath(target));
        QCOMPARE(ArchiveExtraction::failure(path("package.7z"), target), QString("internal code: E_FAIL"));
        QVERIFY(!QFile::exists(outside));
        // The good item may be written before the bad one ends the extraction, or not: the two
        // are decoded side by side.
        const QStringList written = FileTree::read(target).keys();
        QVERIFY2(written.isEmpty() || written == QStringList({ "first.txt" }), qPrintable(written.join(", ")));
    }

    // Also where an earlier item has already been written into the folder of the link.
    void refusesToWriteThroughLinksInTheTarget_data()
    {
        QTest::addColumn<QString>("itemPath");
        QTest::addColumn<QString>("linkPath");
        QTest::addColumn<QString>("firstPath");
        QTest::newRow("linked file") << "payload.txt" << "payload.txt" << "first.txt";
        QTest::newRow("linked folder") << "sub/payload.txt" << "sub" << "first.txt";
        QTest::newRow("linked file beside a written one") << "sub/payload.txt" << "sub/payload.txt" << "sub/first.txt";
        QTest::newRow("linked folder below a written one") << "sub/inner/payload.txt" << "sub/inner" << "sub/first.txt";
    }

    void refusesToWriteThroughLinksInTheTarget()
    {
        QFETCH(QString, itemPath);
        QFETCH(QString, linkPath);
        QFETCH(QString, firstPath);
        packWithItemPath(path("package.7z"), itemPath, { "-ms=on" }, firstPath); // one block: in order
        QVERIFY(TestFiles::write(path("outside/payload.txt"), "untouched"));
        const QString target = path("target");
        QVERIFY(QDir().mkpath(target + "/sub"));
        const QString linkTarget = linkPath.endsWith("payload.txt") ? path("outside/payload.txt") : path("outside");
        if (linkPath == "sub")
            QVERIFY(QDir(target).rmdir("sub"));
        QVERIFY(QFile::link(linkTarget, target + "/" + linkPath));
        QVERIFY(!ArchiveExtraction::failure(path("package.7z"), target).isNull());
        QCOMPARE(FileTree::read(path("outside")).value("payload.txt"), QByteArray("untouched"));
        QCOMPARE(FileTree::read(path("outside")).size(), 1);
    }

    void keepsItemsThatClimbBackInside()
    {
        packWithItemPath(path("package.7z"), "a/../inside.txt");
        const QString target = path("target");
        QCOMPARE(ArchiveExtraction::failure(path("package.7z"), target), QString());
        QCOMPARE(FileTree::read(target).keys(), QStringList({ "first.txt", "inside.txt" }));
    }

    void refusesSymbolicLinks()
    {
        const QString source = path("source");
        QVERIFY(TestFiles::write(source + "/real.txt", "real"));
        QVERIFY(QFile::link("real.txt", source + "/link.txt"));
        pack(source, path("package.7z"), { "-snl" });

        const QString target = path("target");
        QVERIFY(QDir().mkpath(target));
        QCOMPARE(ArchiveExtraction::failure(path("package.7z"), target),
                 "Creating a link from archive is not implemented for windows. Link filename: "
                     + target + "/link.txt");
        QVERIFY(!QFileInfo(target + "/link.txt").exists());
        QVERIFY(!QFileInfo(target + "/link.txt").isSymLink());
    }

    // A write the disk refuses (here a file-size limit, as a full disk would) fails the
    // extraction with the file's name, also for a file small enough to wait in a write buffer.
    void failsWhenAWriteIsRefused_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("small file") << 6000;
        QTest::newRow("large file") << 300000;
    }

    void failsWhenAWriteIsRefused()
    {
        QFETCH(int, size);
        QVERIFY(TestFiles::write(path("source/a.bin"), TestFiles::noise(size, 3)));
        pack(path("source"), path("package.7z"), {});
        const QString target = path("target");
        QString message;
        {
            FileSizeLimit limit(4096);
            QVERIFY(limit.isActive());
            message = ArchiveExtraction::failure(path("package.7z"), target);
        }
        QVERIFY2(!message.isNull(), "the extraction succeeded");
        QVERIFY2(message.startsWith("Writing to file \"" + QDir::toNativeSeparators(target + "/a.bin") + "\" failed: "),
                 qPrintable(message));
    }

    void failsOnAnythingInTheWay_data()
    {
        QTest::addColumn<bool>("readOnlyFile");
        QTest::newRow("read-only file") << true;
        QTest::newRow("folder") << false;
    }

    void failsOnAnythingInTheWay()
    {
        QFETCH(bool, readOnlyFile);
        if (readOnlyFile)
            AW_RUN_UNPRIVILEGED(); // root writes read-only files
        QVERIFY(TestFiles::write(path("source/a.txt"), "new"));
        pack(path("source"), path("package.7z"), {});
        const QString target = path("target");
        if (readOnlyFile) {
            QVERIFY(TestFiles::write(target + "/a.txt", "old"));
            QVERIFY(QFile::setPermissions(target + "/a.txt", QFile::ReadUser));
        } else {
            QVERIFY(QDir().mkpath(target + "/a.txt"));
        }
        const QString message = ArchiveExtraction::failure(path("package.7z"), target);
        QVERIFY2(message.startsWith("Cannot open file \"" + target + "/a.txt\" for writing: "), qPrintable(message));
        QCOMPARE(Archive7z::lastError(), message);
    }

    void keepsTheLastErrorForLaterFailures()
    {
        QVERIFY(TestFiles::write(path("source/a.txt"), "new"));
        pack(path("source"), path("good.7z"), {});
        QVERIFY(QDir().mkpath(path("first/a.txt")));
        const QString first = ArchiveExtraction::failure(path("good.7z"), path("first"));
        QVERIFY2(first.startsWith("Cannot open file"), qPrintable(first));

        // This failure sets no text of its own.
        packWithItemPath(path("escape.7z"), "../evil.txt");
        QCOMPARE(ArchiveExtraction::failure(path("escape.7z"), path("second")), first);
    }

    void failsOnBrokenArchives_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("expected"); // a prefix; %1 is the archive's path
        QTest::newRow("not an archive") << "text" << "Cannot open archive \"%1\".";
        QTest::newRow("empty file") << "empty" << "Cannot open archive \"%1\".";
        QTest::newRow("truncated 7z") << "truncate" << "Cannot open archive \"%1\".";
        QTest::newRow("checksum mismatch") << "flip-stored" << "Cannot extract \"a.txt\" from the archive: ";
        QTest::newRow("corrupt lzma data") << "flip-packed" << "Cannot extract \"";
        QTest::newRow("truncated xz") << "truncate-xz" << "Cannot open archive \"%1\".";
        QTest::newRow("truncated lzma86") << "truncate-lzma86" << "Cannot extract \"package\" from the archive: ";
        QTest::newRow("encrypted") << "password" << "Cannot";
        QTest::newRow("unsupported method") << "swap4" << "Cannot extract \"a.txt\" from the archive: ";
    }

    void failsOnBrokenArchives()
    {
        QFETCH(QString, damage);
        QFETCH(QString, expected);
        QVERIFY(TestFiles::write(path("source/a.txt"), QByteArray(3000, 'a') + TestFiles::noise(3000, 1)));
        const QString archive = path("package.pkg");
        QByteArray bytes;
        if (damage == "text") {
            bytes = "this is a text file, not an archive\n";
        } else if (damage == "truncate-xz") {
            pack(path("source"), archive, { "-txz" }, { "a.txt" });
        } else if (damage == "truncate-lzma86") {
            bytes = makeLzma86(TestFiles::noise(100000, 5), true, true);
            bytes.chop(bytes.size() / 3);
        } else if (damage == "password") {
            pack(path("source"), archive, { "-t7z", "-pSecret" });
        } else if (damage == "swap4") {
            pack(path("source"), archive, { "-t7z", "-m0=Swap4", "-m1=LZMA2" });
        } else if (damage == "flip-stored") {
            pack(path("source"), archive, { "-t7z", "-m0=Copy" });
        } else if (damage != "empty") {
            pack(path("source"), archive, { "-t7z" });
        }
        if (bytes.isEmpty() && damage != "empty") {
            QFile file(archive);
            QVERIFY(file.open(QIODevice::ReadOnly));
            bytes = file.readAll();
        }
        if (damage == "truncate" || damage == "truncate-xz")
            bytes.chop(bytes.size() / 3);
        else if (damage == "flip-stored" || damage == "flip-packed")
            bytes[32 + 100] = char(bytes[32 + 100] ^ 0x55);
        QVERIFY(TestFiles::write(archive, bytes));

        const QString message = ArchiveExtraction::failure(archive, path("target"));
        QVERIFY2(!message.isNull(), "the extraction succeeded");
        QVERIFY2(message.startsWith(QString(expected).replace("%1", archive)), qPrintable(message));
    }

    void failsWhenTheTargetParentIsAFile()
    {
        QVERIFY(TestFiles::write(path("source/a.txt"), "a"));
        pack(path("source"), path("package.7z"), {});
        QVERIFY(TestFiles::write(path("file"), "x"));
        QCOMPARE(ArchiveExtraction::failure(path("package.7z"), path("file/target")),
                 QString("Path \"%1\" exists but is not a directory.").arg(path("file")));
    }

    void mapsResultCodesToTexts_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("text");
        QTest::newRow("not implemented") << int(Archive7z::ResultNotImplemented) << "internal code: E_NOTIMPL";
        QTest::newRow("no interface") << int(Archive7z::ResultNoInterface) << "internal code: E_NOINTERFACE";
        QTest::newRow("abort") << int(Archive7z::ResultAbort) << "internal code: E_ABORT";
        QTest::newRow("fail") << int(Archive7z::ResultFail) << "internal code: E_FAIL";
        QTest::newRow("invalid function") << int(Archive7z::ResultInvalidFunction) << "internal code: STG_E_INVALIDFUNCTION";
        QTest::newRow("out of memory") << int(Archive7z::ResultOutOfMemory) << "not enough memory";
        QTest::newRow("invalid argument") << int(Archive7z::ResultInvalidArgument) << "internal code: E_INVALIDARG";
        QTest::newRow("other") << int(0x80004003) << "Error: -2147467261";
    }

    void mapsResultCodesToTexts()
    {
        QFETCH(int, result);
        QFETCH(QString, text);
        Archive7z::setLastError(QString());
        QCOMPARE(Archive7z::errorTextFromResult(result), text);
        Archive7z::setLastError("earlier failure");
        QCOMPARE(Archive7z::errorTextFromResult(result), QString("earlier failure"));
        Archive7z::setLastError(QString());
    }

    void resolvesItemPaths_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "/t/x" << "a/b.txt" << "/t/x/a/b.txt";
        QTest::newRow("backslashes") << "/t/x" << "a\\b.txt" << "/t/x/a/b.txt";
        QTest::newRow("dot parts") << "/t/x" << "./a//b/" << "/t/x/a/b";
        QTest::newRow("climbs back") << "/t/x" << "a/../b" << "/t/x/b";
        QTest::newRow("target with slash") << "/t/x/" << "a" << "/t/x/a";
        QTest::newRow("climbs out") << "/t/x" << "a/../../b" << "";
        QTest::newRow("sibling prefix") << "/t/x" << "../xy/b" << "";
        QTest::newRow("absolute") << "/t/x" << "/t/x/a" << "";
        QTest::newRow("unc") << "/t/x" << "\\\\server\\share\\a" << "";
        QTest::newRow("drive") << "/t/x" << "d:/a" << "";
        QTest::newRow("empty") << "/t/x" << "" << "";
        QTest::newRow("the target") << "/t/x" << "a/.." << "";
        QTest::newRow("root target") << "/" << "etc/a" << "/etc/a";
    }

    void resolvesItemPaths()
    {
        QFETCH(QString, target);
        QFETCH(QString, item);
        QFETCH(QString, expected);
        QCOMPARE(Archive7z::itemTargetPath(target, item), expected);
    }

    void guardRemovesTheFolderItMadeUnlessKept()
    {
        const QString deep = path("a/b/c");
        {
            Archive7z::DirectoryGuard guard(deep);
            QCOMPARE(guard.createMissing(), QStringList({ deep, path("a/b"), path("a") }));
            QVERIFY(QFileInfo(deep).isDir());
        }
        QVERIFY(!QFileInfo::exists(deep));
        QVERIFY(QFileInfo(path("a/b")).isDir()); // only the deepest goes
        {
            Archive7z::DirectoryGuard guard(deep);
            QCOMPARE(guard.createMissing(), QStringList { deep });
            guard.keep();
        }
        QVERIFY(QFileInfo(deep).isDir());
        Archive7z::DirectoryGuard existing(deep);
        QCOMPARE(existing.createMissing(), QStringList());
    }
};

AW_TEST_CLASS(Archive7zTest)

#include "archive7ztest.moc"
