// Scan and copy speed against the system's own tools, in one run, with a warm cache:
//   - ScanLocalInstalledSoft over a tree of 200,000 files in 20,000 folders
//     vs `find ROOT -printf '%s\n'` (which stats every entry, as the scan must);
//   - FilesHandleTask copying a 1 GiB tree vs `cp -r`.
// Options: --files N --folders N --copy-mib N --rounds N (default 5) --keep (leave the trees).
// Best and median of the rounds are printed; the ratios use the best times.

#include "engine/fileshandletask.h"
#include "engine/scanlocalinstalledsoft.h"
#include "tools/log/ilogbookmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Options
{
    int files = 200000;
    int folders = 20000;
    int copyMib = 1024;
    int rounds = 5;
    bool keep = false;
};

Options parseOptions(const QStringList &args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args.at(i);
        const int next = i + 1 < args.size() ? args.at(i + 1).toInt() : 0;
        if (a == QLatin1String("--files")) {
            o.files = next;
            ++i;
        } else if (a == QLatin1String("--folders")) {
            o.folders = next;
            ++i;
        } else if (a == QLatin1String("--copy-mib")) {
            o.copyMib = next;
            ++i;
        } else if (a == QLatin1String("--rounds")) {
            o.rounds = std::max(1, next);
            ++i;
        } else if (a == QLatin1String("--keep")) {
            o.keep = true;
        }
    }
    return o;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// `folders` folders in two levels, `files` empty files spread over them, and one installation
// for the scan to find.
bool makeScanTree(const QString &root, int files, int folders)
{
    const int top = std::max(1, folders / 200);
    QStringList all;
    for (int t = 0; t < top && all.size() < folders; ++t) {
        const QString level1 = QStringLiteral("%1/group_%2").arg(root).arg(t, 3, 10, QLatin1Char('0'));
        all << level1;
        for (int s = 0; s < 199 && all.size() < folders; ++s)
            all << QStringLiteral("%1/folder_%2").arg(level1).arg(s, 3, 10, QLatin1Char('0'));
    }
    for (const QString &folder : qAsConst(all)) {
        if (!QDir().mkpath(folder))
            return false;
    }
    for (int i = 0; i < files; ++i) {
        const QString &folder = all.at(i % all.size());
        if (!writeFile(QStringLiteral("%1/file_%2.dat").arg(folder).arg(i, 6, 10, QLatin1Char('0')), QByteArray()))
            return false;
    }
    const QString app = all.last() + QStringLiteral("/Maya2018/bin");
    return QDir().mkpath(app) && writeFile(app + QStringLiteral("/maya.exe"), QByteArray());
}

// About `mib` MiB of non-repeating data: a quarter in 8 MiB files, the rest in 256 KiB files
// spread over 16 folders.
bool makeCopyTree(const QString &root, int mib)
{
    quint64 state = 0x9E3779B97F4A7C15ull;
    auto fill = [&state](int bytes) {
        QByteArray data(bytes, Qt::Uninitialized);
        auto *words = reinterpret_cast<quint64 *>(data.data());
        for (int i = 0; i < bytes / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        return data;
    };
    const qint64 total = qint64(mib) << 20;
    qint64 done = 0;
    int index = 0;
    while (done < total) {
        const bool big = done < total / 4;
        const int size = big ? (8 << 20) : (256 << 10);
        const QString folder = QStringLiteral("%1/part_%2").arg(root).arg(index % 16, 2, 10, QLatin1Char('0'));
        if (!QDir().mkpath(folder))
            return false;
        if (!writeFile(QStringLiteral("%1/blob_%2.bin").arg(folder).arg(index, 5, 10, QLatin1Char('0')), fill(size)))
            return false;
        done += size;
        ++index;
    }
    return true;
}

void syncDisks()
{
    QProcess::execute(QStringLiteral("sync"), {});
}

double runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        std::exit(1);
    }
    return timer.nsecsElapsed() / 1e6;
}

double runScan(const QString &root, int *found)
{
    InstalledSoftInfo rule;
    rule.type = 1;
    rule.id = 2018;
    rule.install_dir = root;
    rule.key_file = QStringLiteral("maya.exe");
    ScanLocalInstalledSoft scan(1, {rule});
    QElapsedTimer timer;
    timer.start();
    scan.run();
    const double ms = timer.nsecsElapsed() / 1e6;
    *found = scan.getResults().size();
    return ms;
}

double runCopy(const QString &source, const QString &target, const QString &listPath)
{
    QDir().mkpath(target);
    FilesHandleInfo info;
    info.mode = CopyFiles;
    info.sourcePath = source;
    info.targetPaths = QStringList{target};
    info.fileListPath = listPath;
    FilesHandleTask task(info);
    int failed = -1;
    QObject::connect(&task, &FilesHandleTask::taskFinished, [&failed](int, int f) { failed = f; });
    QElapsedTimer timer;
    timer.start();
    task.run();
    const double ms = timer.nsecsElapsed() / 1e6;
    if (failed != 0) {
        std::fprintf(stderr, "copy failed\n");
        std::exit(1);
    }
    return ms;
}

double best(std::vector<double> times)
{
    return *std::min_element(times.begin(), times.end());
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app.arguments());

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/aw-bench-scan-copy-XXXXXX"));
    if (!work.isValid())
        return 1;
    work.setAutoRemove(!options.keep);

    // The program logs through its writer thread; so does the benchmark.
    auto *log = vireo::logbook::ILogbookManager::instance();
    log->setLogFolder(0, (work.path() + QStringLiteral("/log/")).toLocal8Bit().constData());
    log->setConsoleEcho(0, false);
    log->startWriter();

    const QString scanRoot = work.filePath(QStringLiteral("scan"));
    const QString copySource = work.filePath(QStringLiteral("copy-src"));
    std::printf("generating %d files in %d folders and a %d MiB tree under %s ...\n", options.files,
                options.folders, options.copyMib, qPrintable(work.path()));
    std::fflush(stdout);
    if (!makeScanTree(scanRoot, options.files, options.folders) || !makeCopyTree(copySource, options.copyMib)) {
        std::fprintf(stderr, "cannot build the trees\n");
        return 1;
    }
    syncDisks();

    // Scan: warm up both, then alternate.
    int found = 0;
    runTool(QStringLiteral("find"), {scanRoot, QStringLiteral("-printf"), QStringLiteral("%s\\n")});
    runScan(scanRoot, &found);
    std::vector<double> scanTimes;
    std::vector<double> findTimes;
    for (int r = 0; r < options.rounds; ++r) {
        findTimes.push_back(runTool(QStringLiteral("find"), {scanRoot, QStringLiteral("-printf"), QStringLiteral("%s\\n")}));
        scanTimes.push_back(runScan(scanRoot, &found));
    }
    std::printf("scan  : ScanLocalInstalledSoft best %8.1f ms (median %8.1f), find best %8.1f ms (median %8.1f), "
                "ratio ours / find time %.2f (goal <= 2.00), found %d\n",
                best(scanTimes), median(scanTimes), best(findTimes), median(findTimes),
                best(scanTimes) / best(findTimes), found);
    std::fflush(stdout);

    // Copy: the source is read once beforehand so it is in the cache; every target is fresh and
    // written back to disk before the next round.
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat \"$0\"/*/* > /dev/null"), copySource});
    std::vector<double> copyTimes;
    std::vector<double> cpTimes;
    // Alternate which copy goes first, so that neither always follows the other's write-back.
    for (int r = 0; r < options.rounds; ++r) {
        const QString cpTarget = work.filePath(QStringLiteral("cp-target"));
        const QString ourTarget = work.filePath(QStringLiteral("copy-target"));
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (r % 2 == 0)) {
                cpTimes.push_back(runTool(QStringLiteral("cp"), {QStringLiteral("-r"), copySource, cpTarget}));
                QDir(cpTarget).removeRecursively();
            } else {
                copyTimes.push_back(runCopy(copySource, ourTarget, work.filePath(QStringLiteral("list/file_list.json"))));
                QDir(ourTarget).removeRecursively();
            }
            syncDisks();
        }
    }
    std::printf("copy  : FilesHandleTask        best %8.1f ms (median %8.1f), cp -r best %8.1f ms (median %8.1f), "
                "ratio ours / cp -r time %.2f (goal <= 1.20)\n",
                best(copyTimes), median(copyTimes), best(cpTimes), median(cpTimes), best(copyTimes) / best(cpTimes));
    return 0;
}
