// Feeds arbitrary bytes to the archive facade, extracting into a fresh folder, and aborts when
// anything appears outside that folder or any symbolic link appears at all.

#include "archive/archive7z.h"
#include "archive/sevenzipexception.h"
#include "archive/sevenzipreader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <csignal>
#include <lzma.h>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

// The target sits four folders deep so that climbing out by up to four levels still lands
// where the check looks.
const QString Deep = QStringLiteral("d1/d2/d3/d4");
const QString Target = Deep + QStringLiteral("/target");

bool allowed(const QString &relative)
{
    static const QStringList parents = { "d1", "d1/d2", "d1/d2/d3", "d1/d2/d3/d4" };
    return parents.contains(relative) || relative == Target || relative.startsWith(Target + QLatin1Char('/'));
}

void fail(const char *what, const QString &path)
{
    std::fprintf(stderr, "ESCAPE: %s: %s\n", what, qPrintable(path));
    std::abort();
}

void checkTree(const QString &root)
{
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = base.relativeFilePath(it.filePath());
        if (it.fileInfo().isSymLink())
            fail("symbolic link", relative);
        if (!allowed(relative))
            fail("written outside the target folder", relative);
    }
}

// Folders may have been given modes that keep their owner out; open them again for removal.
void makeRemovable(const QString &root)
{
    QFile::setPermissions(root, QFile::permissions(root) | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

quint64 littleEndian(const uint8_t *bytes, int count)
{
    quint64 value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

void putLittleEndian32(uint8_t *bytes, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
}

// Mutations of a 7z archive mostly die at its header checksums; mend them so that the header
// parser and the decoders see the mutated content.
void mendSevenZipChecksums(QByteArray &data)
{
    static const char signature[] = { '7', 'z', '\xBC', '\xAF', '\x27', '\x1C' };
    if (data.size() < 32 || !data.startsWith(QByteArray(signature, 6)))
        return;
    auto *bytes = reinterpret_cast<uint8_t *>(data.data());
    const quint64 offset = littleEndian(bytes + 12, 8);
    const quint64 size = littleEndian(bytes + 20, 8);
    if (offset <= quint64(data.size()) && size <= quint64(data.size()) - 32
        && 32 + offset + size <= quint64(data.size()))
        putLittleEndian32(bytes + 28, lzma_crc32(bytes + 32 + offset, size_t(size), 0));
    putLittleEndian32(bytes + 8, lzma_crc32(bytes + 12, 20, 0));
}

bool initialise()
{
    // Keep runaway outputs small: writes past the limit fail instead of filling the disk.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 64u << 20;
    setrlimit(RLIMIT_FSIZE, &limit);
    Archive7z::registerCodecs();
    // Cut LZMA2 folders at every restart point, so that small inputs reach the parts' code too.
    Archive7z::SevenZipReader::setSplitGap(1);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = initialise();
    (void)ready;

    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    mendSevenZipChecksums(bytes);
    QTemporaryFile archive(QDir::tempPath() + QStringLiteral("/fuzz-archive-XXXXXX.bin"));
    if (!archive.open() || archive.write(bytes) != bytes.size()
        || !archive.flush() || !archive.seek(0))
        return 0;

    QTemporaryDir work;
    if (!work.isValid() || !QDir(work.path()).mkpath(Deep))
        return 0;
    try {
        Archive7z::extractArchive(&archive, work.filePath(Target));
    } catch (const Archive7z::SevenZipException &) {
    }
    checkTree(work.path());
    makeRemovable(work.path());
    return 0;
}
