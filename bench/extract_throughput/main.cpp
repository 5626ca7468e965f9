// Extraction throughput on two archives packed by "7zz a" (7z, LZMA2, default level): a tree of
// about 250 MB of mixed content (text, source-like files, machine code, incompressible data), and
// 20,000 small files of 1.7 KB in one solid block. Each is unpacked by Payload::ExtractFiles and by
// "7zz x", each in a process of its own, in the same run. Prints times, their ratio and the peak
// memory of both.
//
// Usage: bench_extract_throughput [--rounds N] [--work FOLDER] [--archive FILE] [--small-archive FILE]
//   --archive FILE, --small-archive FILE: use that archive if it exists, else make it there and
//   keep it (saves the packing time when measuring again).
// bench_extract_throughput --extract ARCHIVE FOLDER: the measured child; unpacks and exits.

#include "archive/extractfiles.h"
#include "childrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

class Random
{
public:
    explicit Random(quint64 seed) : m_state(seed) {}
    quint64 next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    int below(int n) { return int(next() % quint64(n)); }

private:
    quint64 m_state;
};

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QList<QByteArray> vocabulary(Random &random, int count)
{
    QList<QByteArray> words;
    for (int i = 0; i < count; ++i) {
        QByteArray word;
        const int length = 2 + random.below(9);
        for (int j = 0; j < length; ++j)
            word += char('a' + random.below(26));
        words << word;
    }
    return words;
}

qint64 makeText(const QString &root, Random &random, qint64 budget)
{
    const QList<QByteArray> words = vocabulary(random, 6000);
    qint64 written = 0;
    for (int file = 0; written < budget; ++file) {
        QByteArray text;
        const int size = 20000 + random.below(200000);
        while (text.size() < size) {
            const int lineWords = 4 + random.below(12);
            for (int w = 0; w < lineWords; ++w)
                text += words.at(random.below(words.size())) + ' ';
            text += ".\n";
        }
        writeFile(QString("%1/text/part%2/doc%3.txt").arg(root).arg(file / 50).arg(file), text);
        written += text.size();
    }
    return written;
}

qint64 makeSource(const QString &root, Random &random, qint64 budget)
{
    const QList<QByteArray> names = vocabulary(random, 3000);
    const char *types[] = { "int", "QString", "std::vector<int>", "bool", "double", "auto" };
    qint64 written = 0;
    for (int file = 0; written < budget; ++file) {
        QByteArray code = "// generated source " + QByteArray::number(file) + "\n#include <vector>\n\n";
        const int functions = 5 + random.below(60);
        for (int f = 0; f < functions; ++f) {
            const QByteArray name = names.at(random.below(names.size()));
            code += QByteArray(types[random.below(6)]) + ' ' + name + "_" + QByteArray::number(f) + "(int "
                + names.at(random.below(names.size())) + ")\n{\n";
            const int statements = 2 + random.below(15);
            for (int s = 0; s < statements; ++s) {
                code += "    if (" + names.at(random.below(names.size())) + " > " + QByteArray::number(random.below(1000))
                    + ")\n        " + names.at(random.below(names.size())) + " += " + QByteArray::number(random.below(99))
                    + ";\n";
            }
            code += "    return " + names.at(random.below(names.size())) + ";\n}\n\n";
        }
        const QString folder = QString("%1/src/module%2/%3").arg(root).arg(file / 200).arg((file / 20) % 10);
        writeFile(QString("%1/file%2.cpp").arg(folder).arg(file), code);
        written += code.size();
    }
    return written;
}

qint64 makeBinaries(const QString &root, Random &random, qint64 budget)
{
    // Real machine code where the system has it, sorted so that every run picks the same files.
    QStringList libraries;
    QDirIterator it("/usr/lib/x86_64-linux-gnu", { "*.so*" }, QDir::Files);
    while (it.hasNext())
        libraries << it.next();
    std::sort(libraries.begin(), libraries.end());
    qint64 written = 0;
    for (const QString &library : qAsConst(libraries)) {
        if (written >= budget)
            break;
        QFile file(library);
        if (file.size() > 8 << 20 || !file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = file.readAll();
        writeFile(root + "/bin/" + QFileInfo(library).fileName(), data);
        written += data.size();
    }
    for (int file = 0; written < budget; ++file) { // no system libraries: structured binary data
        QByteArray data(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char((i % 64 < 8) ? random.below(256) : (i & 0xF0));
        writeFile(QString("%1/bin/blob%2.bin").arg(root).arg(file), data);
        written += data.size();
    }
    return written;
}

qint64 makeIncompressible(const QString &root, Random &random, qint64 budget)
{
    qint64 written = 0;
    for (int file = 0; written < budget; ++file) {
        QByteArray data(1 << 21, Qt::Uninitialized);
        auto *words = reinterpret_cast<quint64 *>(data.data());
        for (int i = 0; i < data.size() / 8; ++i)
            words[i] = random.next();
        writeFile(QString("%1/media/clip%2.bin").arg(root).arg(file), data);
        written += data.size();
    }
    return written;
}

qint64 makeSmallFiles(const QString &root, Random &random, int count, int size)
{
    const QList<QByteArray> words = vocabulary(random, 3000);
    qint64 written = 0;
    for (int file = 0; file < count; ++file) {
        QByteArray text;
        while (text.size() < size)
            text += words.at(random.below(words.size())) + (random.below(12) ? ' ' : '\n');
        text.truncate(size);
        writeFile(QString("%1/part%2/note%3.txt").arg(root).arg(file / 200, 3, 10, QChar('0')).arg(file), text);
        written += text.size();
    }
    return written;
}

struct TreeSummary {
    int files = 0;
    qint64 bytes = 0;
    bool operator==(const TreeSummary &other) const { return files == other.files && bytes == other.bytes; }
};

TreeSummary summarize(const QString &root)
{
    TreeSummary summary;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++summary.files;
        summary.bytes += it.fileInfo().size();
    }
    return summary;
}

bool runSevenZip(const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStandardPaths::findExecutable("7zz"), arguments);
    if (!process.waitForStarted(10000))
        return false;
    process.waitForFinished(-1);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

ChildRun::Outcome runSevenZipX(const QString &archive, const QString &target, const QStringList &extra)
{
    return ChildRun::run(QStandardPaths::findExecutable("7zz"),
                         QStringList { "x", "-bd", "-y", "-o" + target } + extra + QStringList { archive });
}

ChildRun::Outcome runExtractFiles(const QString &archive, const QString &target)
{
    return ChildRun::run(QCoreApplication::applicationFilePath(), { "--extract", archive, target });
}

// The child's side: unpacks the archive with Payload::ExtractFiles.
int extractOnly(const QString &archive, const QString &target)
{
    QDir().mkpath(target);
    Payload::ExtractFiles extract(archive, target);
    QEventLoop loop;
    int result = -1;
    QObject::connect(&extract, &Payload::ExtractFiles::taskFinished, &loop, [&](int r) {
        result = r;
        loop.quit();
    });
    extract.start();
    loop.exec();
    return result == 0 ? 0 : 1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Makes the archive (unless kept from an earlier run) and returns what it holds; files 0 when it
// could not be made.
TreeSummary prepare(const QString &archive, const QString &tree, bool small)
{
    if (QFileInfo::exists(archive)) {
        std::printf("archive: %s, %.1f MB (kept from an earlier run)\n", qPrintable(archive),
                    QFileInfo(archive).size() / 1048576.0);
        return TreeSummary();
    }
    Random random(small ? 20241217 : 20240607);
    if (small) {
        const qint64 bytes = makeSmallFiles(tree, random, 20000, 1700);
        std::printf("small tree: 20000 files of 1.7 KB, %.1f MB\n", bytes / 1048576.0);
    } else {
        const qint64 text = makeText(tree, random, 60ll << 20);
        const qint64 source = makeSource(tree, random, 60ll << 20);
        const qint64 binaries = makeBinaries(tree, random, 70ll << 20);
        const qint64 media = makeIncompressible(tree, random, 60ll << 20);
        std::printf("large tree: %.1f MB (text %.1f, source %.1f, binaries %.1f, incompressible %.1f)\n",
                    (text + source + binaries + media) / 1048576.0, text / 1048576.0, source / 1048576.0,
                    binaries / 1048576.0, media / 1048576.0);
    }
    const TreeSummary original = summarize(tree);
    QElapsedTimer packTimer;
    packTimer.start();
    QString output;
    if (!runSevenZip({ "a", "-bd", "-t7z", archive, tree + "/*" }, &output)) {
        std::fprintf(stderr, "7zz a failed:\n%s\n", qPrintable(output));
        return TreeSummary();
    }
    std::printf("archive: %.1f MB, packed by 7zz a (LZMA2, default level) in %.1f s\n",
                QFileInfo(archive).size() / 1048576.0, packTimer.nsecsElapsed() / 1e9);
    QDir(tree).removeRecursively();
    return original;
}

// Unpacks the archive the given number of rounds with each tool and prints the medians.
bool measure(const char *label, const QString &archive, TreeSummary original, int rounds, const QTemporaryDir &work)
{
    std::vector<double> ours, sevenZip, sevenZipOneThread, oursMemory, sevenZipMemory;
    for (int round = 0; round < rounds; ++round) {
        const QString a = work.filePath("out-7zz");
        const QString b = work.filePath("out-ours");
        const QString c = work.filePath("out-7zz-mt1");
        const ChildRun::Outcome x = runSevenZipX(archive, a, {});
        const ChildRun::Outcome e = runExtractFiles(archive, b);
        const ChildRun::Outcome x1 = runSevenZipX(archive, c, { "-mmt=1" });
        if (!x.ok || !e.ok || !x1.ok) {
            std::fprintf(stderr, "an extraction failed\n");
            return false;
        }
        sevenZip.push_back(x.seconds);
        ours.push_back(e.seconds);
        sevenZipOneThread.push_back(x1.seconds);
        sevenZipMemory.push_back(x.peakMegabytes);
        oursMemory.push_back(e.peakMegabytes);
        if (round == 0 && original.files == 0)
            original = summarize(a);
        if (round == 0 && !(summarize(a) == original && summarize(b) == original)) {
            std::fprintf(stderr, "the extracted trees differ from the packed one\n");
            return false;
        }
        std::printf("%s round %d: 7zz x %.2f s, ExtractFiles %.2f s, 7zz x -mmt=1 %.2f s\n", label, round + 1,
                    x.seconds, e.seconds, x1.seconds);
        QDir(a).removeRecursively();
        QDir(b).removeRecursively();
        QDir(c).removeRecursively();
    }

    const double mb = original.bytes / 1048576.0;
    const double t7 = median(sevenZip);
    const double tOurs = median(ours);
    const double t1 = median(sevenZipOneThread);
    std::printf("%s, %d files, %.1f MB: median of %d rounds (%d cores):\n", label, original.files, mb, rounds,
                QThread::idealThreadCount());
    std::printf("  7zz x           %.2f s  %.0f MB/s  peak memory %.0f MB\n", t7, mb / t7, median(sevenZipMemory));
    std::printf("  ExtractFiles    %.2f s  %.0f MB/s  peak memory %.0f MB\n", tOurs, mb / tOurs, median(oursMemory));
    std::printf("  7zz x -mmt=1    %.2f s  %.0f MB/s\n", t1, mb / t1);
    std::printf("%s ratio ours / 7zz x time: %.2f\n", label, tOurs / t7);
    std::printf("%s ratio ours / 7zz x -mmt=1 time: %.2f\n", label, tOurs / t1);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == "--extract")
        return extractOnly(args.at(2), args.at(3));

    int rounds = 3;
    QString workRoot;
    QString keptArchive;
    QString keptSmallArchive;
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == "--rounds" && i + 1 < args.size())
            rounds = std::max(1, args.at(++i).toInt());
        else if (args.at(i) == "--work" && i + 1 < args.size())
            workRoot = args.at(++i);
        else if (args.at(i) == "--archive" && i + 1 < args.size())
            keptArchive = QFileInfo(args.at(++i)).absoluteFilePath();
        else if (args.at(i) == "--small-archive" && i + 1 < args.size())
            keptSmallArchive = QFileInfo(args.at(++i)).absoluteFilePath();
    }
    if (QStandardPaths::findExecutable("7zz").isEmpty()) {
        std::fprintf(stderr, "7zz is not installed (Debian package 7zip)\n");
        return 2;
    }

    std::unique_ptr<QTemporaryDir> work(workRoot.isEmpty() ? new QTemporaryDir
                                                           : new QTemporaryDir(workRoot + "/extract-bench-XXXXXX"));
    if (!work->isValid()) {
        std::fprintf(stderr, "cannot make a work folder\n");
        return 2;
    }
    const QString archive = keptArchive.isEmpty() ? work->filePath("tree.7z") : keptArchive;
    const QString smallArchive = keptSmallArchive.isEmpty() ? work->filePath("small.7z") : keptSmallArchive;
    const bool madeLarge = !QFileInfo::exists(archive);
    const TreeSummary large = prepare(archive, work->filePath("tree"), false);
    const bool madeSmall = !QFileInfo::exists(smallArchive);
    const TreeSummary small = prepare(smallArchive, work->filePath("small"), true);
    if ((madeLarge && large.files == 0) || (madeSmall && small.files == 0))
        return 2;

    if (!measure("large", archive, large, rounds, *work) || !measure("small files", smallArchive, small, rounds, *work))
        return 1;
    return 0;
}
