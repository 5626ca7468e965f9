// Extraction throughput: a tree of about 250 MB of mixed content (text, source-like files,
// machine code, incompressible data) packed by "7zz a" (7z, LZMA2, default level), then unpacked
// by Payload::ExtractFiles and by "7zz x" in the same run. Prints both times and their ratio.
//
// Usage: bench_extract_throughput [--rounds N] [--work FOLDER] [--archive FILE]
//   --archive FILE: use that archive if it exists, else make it there and keep it (saves the
//   packing time when measuring again).

#include "archive/extractfiles.h"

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

// A xorshift generator: the same seed gives the same sequence on every run. The seed must not be
// 0, because shifts and xors of 0 stay 0 forever.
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
    // Gives 0 to n - 1; n must be positive, as it is the divisor.
    int below(int n) { return int(next() % quint64(n)); }

private:
    quint64 m_state;
};

// Creates missing parent folders first, so the generators below can name nested paths freely. A
// short write counts as failure.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Words have 2 to 10 letters and may repeat. Drawing text from a limited list is what gives the
// packer matches to find.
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

// Like the other generators, it checks the budget only between files, so the last file may
// overshoot it, and it returns the bytes really generated.
qint64 makeText(const QString &root, Random &random, qint64 budget)
{
    const QList<QByteArray> words = vocabulary(random, 6000);
    qint64 written = 0;
    for (int file = 0; written < budget; ++file) {
        QByteArray text;
        const int size = 20000 + random.below(200000);
        // Lines are added whole, so a file ends up at or somewhat above its drawn size.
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

// Produces code-shaped text with many repeated phrases; it only has to compress like source, not
// compile.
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
        // Spreads files over nested folders, 20 in a row to each: file 457 goes to src/module2/2,
        // from 457 / 200 = 2 and (457 / 20) % 10 = 2.
        const QString folder = QString("%1/src/module%2/%3").arg(root).arg(file / 200).arg((file / 20) % 10);
        writeFile(QString("%1/file%2.cpp").arg(folder).arg(file), code);
        written += code.size();
    }
    return written;
}

// The result depends on the libraries installed, so archives made on different machines can differ
// in content and size.
qint64 makeBinaries(const QString &root, Random &random, qint64 budget)
{
    // Real machine code where the system has it, sorted so that every run picks the same files.
    QStringList libraries;
    // The search doesn't descend into subfolders, so file names are unique and can be stored flat
    // under bin. Links to files are listed too, and are copied as full files.
    QDirIterator it("/usr/lib/x86_64-linux-gnu", { "*.so*" }, QDir::Files);
    while (it.hasNext())
        libraries << it.next();
    std::sort(libraries.begin(), libraries.end());
    qint64 written = 0;
    for (const QString &library : qAsConst(libraries)) {
        if (written >= budget)
            break;
        QFile file(library);
        // The shift binds tighter than the comparison, so this skips files above 8 MiB as well as
        // unreadable ones.
        if (file.size() > 8 << 20 || !file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = file.readAll();
        writeFile(root + "/bin/" + QFileInfo(library).fileName(), data);
        written += data.size();
    }
    // Also fills the remainder when the libraries found don't reach the budget. In each 64 bytes
    // the first 8 are random and the rest follow the offset: byte 72 is 72 & 0xF0 = 64.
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
        // Fills the block eight bytes at a time: 2 MiB take 262144 numbers.
        for (int i = 0; i < data.size() / 8; ++i)
            words[i] = random.next();
        writeFile(QString("%1/media/clip%2.bin").arg(root).arg(file), data);
        written += data.size();
    }
    return written;
}

// Compares only the file count and total size, so it notices missing or truncated files but not
// changed bytes of equal length.
struct TreeSummary {
    int files = 0;
    qint64 bytes = 0;
    bool operator==(const TreeSummary &other) const { return files == other.files && bytes == other.bytes; }
};

// Hidden files are counted as well; folders are not, so an absent empty folder makes no
// difference.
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

// Returns true only for a normal exit with code 0. With the channels merged, output also holds the
// error text, which main prints when packing fails.
bool runSevenZip(const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStandardPaths::findExecutable("7zz"), arguments);
    if (!process.waitForStarted(10000))
        return false;
    // -1 lifts the default limit of 30 seconds, which packing could exceed.
    process.waitForFinished(-1);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Returns seconds, or -1 on failure. Starting the process is part of the time, whereas
// ExtractFiles runs inside this process.
double timeSevenZip(const QString &archive, const QString &target, const QStringList &extra)
{
    QElapsedTimer timer;
    timer.start();
    // 7zz wants the folder attached to -o without a space. -y answers its questions, which would
    // otherwise wait for input.
    if (!runSevenZip(QStringList { "x", "-bd", "-y", "-o" + target } + extra + QStringList { archive }))
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

// Wraps the signal-driven task in a local event loop so that it can be timed like a plain call.
// The folder is made before the clock starts, and any result other than 0 becomes -1.
double timeExtractFiles(const QString &archive, const QString &target)
{
    QDir().mkpath(target);
    Payload::ExtractFiles extract(archive, target);
    QEventLoop loop;
    int result = -1;
    // With loop as the context object, a signal emitted on another thread is delivered on this
    // one, so result is written without a race and before quit().
    QObject::connect(&extract, &Payload::ExtractFiles::taskFinished, &loop, [&](int r) {
        result = r;
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    extract.start();
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    return result == 0 ? seconds : -1;
}

// Sorts its own copy. For an even count it takes the upper of the two middle values: of 4 values,
// the third smallest. The list must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 3;
    QString workRoot;
    QString keptArchive;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // An option in last place has no value and is ignored. Rounds are raised to at least 1
        // because median() needs a value.
        if (args.at(i) == "--rounds" && i + 1 < args.size())
            rounds = std::max(1, args.at(++i).toInt());
        else if (args.at(i) == "--work" && i + 1 < args.size())
            workRoot = args.at(++i);
        else if (args.at(i) == "--archive" && i + 1 < args.size())
            keptArchive = QFileInfo(args.at(++i)).absoluteFilePath();
    }
    // Exit code 2 stands for a failed setup, 1 for a failed or differing extraction.
    if (QStandardPaths::findExecutable("7zz").isEmpty()) {
        std::fprintf(stderr, "7zz is not installed (Debian package 7zip)\n");
        return 2;
    }

    // The folder and all in it are removed when work is destroyed, on the early returns too.
    std::unique_ptr<QTemporaryDir> work(workRoot.isEmpty() ? new QTemporaryDir
                                                           : new QTemporaryDir(workRoot + "/extract-bench-XXXXXX"));
    if (!work->isValid()) {
        std::fprintf(stderr, "cannot make a work folder\n");
        return 2;
    }
    // A kept archive lies at its own path, so it outlasts the work folder unless the caller put it
    // there.
    const QString archive = keptArchive.isEmpty() ? work->filePath("tree.7z") : keptArchive;
    // A file count of 0 marks the expected tree as unknown until the first round.
    TreeSummary original;
    if (!QFileInfo::exists(archive)) {
        const QString tree = work->filePath("tree");
        // The generators share this one sequence, so reordering the calls or changing how many
        // numbers one draws alters the files made after it.
        Random random(20240607);
        const qint64 text = makeText(tree, random, 60ll << 20);
        const qint64 source = makeSource(tree, random, 60ll << 20);
        const qint64 binaries = makeBinaries(tree, random, 70ll << 20);
        const qint64 media = makeIncompressible(tree, random, 60ll << 20);
        original = summarize(tree);
        std::printf("tree: %d files, %.1f MB (text %.1f, source %.1f, binaries %.1f, incompressible %.1f)\n",
                    original.files, original.bytes / 1048576.0, text / 1048576.0, source / 1048576.0,
                    binaries / 1048576.0, media / 1048576.0);
        QElapsedTimer packTimer;
        packTimer.start();
        QString output;
        // No shell is involved, so 7zz itself expands the asterisk.
        if (!runSevenZip({ "a", "-bd", "-t7z", archive, tree + "/*" }, &output)) {
            std::fprintf(stderr, "7zz a failed:\n%s\n", qPrintable(output));
            return 2;
        }
        std::printf("archive: %.1f MB, packed by 7zz a (LZMA2, default level) in %.1f s\n",
                    QFileInfo(archive).size() / 1048576.0, packTimer.nsecsElapsed() / 1e9);
        QDir(tree).removeRecursively();
    } else {
        std::printf("archive: %s, %.1f MB (kept from an earlier run)\n", qPrintable(archive),
                    QFileInfo(archive).size() / 1048576.0);
    }

    std::vector<double> ours, sevenZip, sevenZipOneThread;
    for (int round = 0; round < rounds; ++round) {
        const QString a = work->filePath("out-7zz");
        const QString b = work->filePath("out-ours");
        const QString c = work->filePath("out-7zz-mt1");
        sevenZip.push_back(timeSevenZip(archive, a, {}));
        ours.push_back(timeExtractFiles(archive, b));
        sevenZipOneThread.push_back(timeSevenZip(archive, c, { "-mmt=1" }));
        if (sevenZip.back() < 0 || ours.back() < 0 || sevenZipOneThread.back() < 0) {
            std::fprintf(stderr, "an extraction failed\n");
            return 1;
        }
        // With a kept archive the packed tree is unknown, so the output of 7zz becomes the
        // reference. The check below then really tests only the output of ExtractFiles.
        if (round == 0 && original.files == 0)
            original = summarize(a);
        if (round == 0 && !(summarize(a) == original && summarize(b) == original)) {
            std::fprintf(stderr, "the extracted trees differ from the packed one\n");
            return 1;
        }
        std::printf("round %d: 7zz x %.2f s, ExtractFiles %.2f s, 7zz x -mmt=1 %.2f s\n", round + 1,
                    sevenZip.back(), ours.back(), sevenZipOneThread.back());
        // Each round must unpack into fresh folders; leftovers would add the cost of overwriting.
        QDir(a).removeRecursively();
        QDir(b).removeRecursively();
        QDir(c).removeRecursively();
    }

    // MB here means 1048576 bytes, as in the lines above.
    const double mb = original.bytes / 1048576.0;
    const double t7 = median(sevenZip);
    const double tOurs = median(ours);
    const double t1 = median(sevenZipOneThread);
    std::printf("median of %d rounds (%d cores):\n", rounds, QThread::idealThreadCount());
    std::printf("  7zz x           %.2f s  %.0f MB/s\n", t7, mb / t7);
    std::printf("  ExtractFiles    %.2f s  %.0f MB/s\n", tOurs, mb / tOurs);
    std::printf("  7zz x -mmt=1    %.2f s  %.0f MB/s\n", t1, mb / t1);
    // Below 1 means ExtractFiles was faster: 3 s against 4 s prints 0.75.
    std::printf("ratio ours / 7zz x time: %.2f\n", tOurs / t7);
    std::printf("ratio ours / 7zz x -mmt=1 time: %.2f\n", tOurs / t1);
    return 0;
}
