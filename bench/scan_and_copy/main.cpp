// Scan and copy speed against the system's own tools, in one run, with a warm cache:
//   - ScanLocalInstalledSoft over a tree of 200,000 files in 20,000 folders
//     vs `find ROOT -printf '%s\n'` (which stats every entry, as the scan must);
//   - FilesHandleTask copying two trees vs `cp -r`: 250 MiB in 7,500 files, and 20,000 small
//     files. Each copy runs in a process of its own (ours: this program with --copy-child), so
//     that both are timed from start to end and their peak memory (RSS) compares.
// Options: --files N --folders N --copy-mib N --copy-files N --small-files N --rounds N
// (default 5) --no-scan --keep (leave the trees).
// Best and median of the rounds are printed; the ratios use the best times.

#include "childrun.h"
#include "engine/fileshandletask.h"
#include "engine/scanlocalinstalledsoft.h"
#include "progress/progressmanager.h"
#include "tools/log/ilogbookmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Options
{
    int files = 200000;
    int folders = 20000;
    int copyMib = 250;
    int copyFiles = 7500;
    int smallFiles = 20000;
    int rounds = 5;
    bool scan = true;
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
        } else if (a == QLatin1String("--copy-files")) {
            o.copyFiles = std::max(1, next);
            ++i;
        } else if (a == QLatin1String("--small-files")) {
            o.smallFiles = std::max(1, next);
            ++i;
        } else if (a == QLatin1String("--no-scan")) {
            o.scan = false;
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

struct Random
{
    quint64 state = 0x9E3779B97F4A7C15ull;
    quint64 next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    QByteArray bytes(int size)
    {
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i + 8 <= size; i += 8) {
            const quint64 word = next();
            memcpy(data.data() + i, &word, 8);
        }
        return data;
    }
};

// `files` files in folders of 100, two levels deep; `sizeOf` gives the size of file i.
template <typename SizeOf>
bool makeTree(const QString &root, int files, SizeOf sizeOf)
{
    Random random;
    for (int i = 0; i < files; ++i) {
        const QString folder = QStringLiteral("%1/part_%2/sub_%3")
                                   .arg(root)
                                   .arg(i / 400, 3, 10, QLatin1Char('0'))
                                   .arg(i / 100 % 4);
        if (i % 100 == 0 && !QDir().mkpath(folder))
            return false;
        const QString name = QStringLiteral("%1/file_%2.bin").arg(folder).arg(i, 6, 10, QLatin1Char('0'));
        if (!writeFile(name, random.bytes(sizeOf(i, random))))
            return false;
    }
    return true;
}

// About `mib` MiB in `files` files: one in 75 is large, the others 1 to 24 KiB.
bool makeCopyTree(const QString &root, int mib, int files)
{
    const int large = std::max(1, files / 75);
    const qint64 smallTotal = qint64(files - large) * (1024 + 12 * 1024);
    const int largeSize = int(std::max<qint64>(4096, ((qint64(mib) << 20) - smallTotal) / large));
    return makeTree(root, files, [largeSize](int i, Random &random) {
        return i % 75 == 0 ? largeSize : 1024 + int(random.next() % (24 * 1024));
    });
}

// `files` files of 0 to 4 KiB.
bool makeSmallTree(const QString &root, int files)
{
    return makeTree(root, files, [](int, Random &random) { return int(random.next() % 4097); });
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

struct ProcessRun
{
    double ms = 0;     // start to end
    double cpuMs = 0;  // user and system time
    long peakKib = 0;  // peak resident set size
};

// Runs a program with its output discarded; ends the benchmark when it fails.
ProcessRun runMeasured(const QStringList &command)
{
    const ChildRun::Outcome outcome = ChildRun::run(command.first(), command.mid(1));
    if (!outcome.ok) {
        std::fprintf(stderr, "%s failed\n", qPrintable(command.join(QLatin1Char(' '))));
        std::exit(1);
    }
    ProcessRun run;
    run.ms = outcome.seconds * 1e3;
    run.cpuMs = outcome.cpuSeconds * 1e3;
    run.peakKib = long(outcome.peakMegabytes * 1024);
    return run;
}

// The child's side of a copy: as in the program, the worker runs on the global pool, the
// progress texts go to the progress manager and the log lines to a log file.
int copyChild(const QString &source, const QString &target, const QString &listPath, const QString &logFolder)
{
    auto *log = vireo::logbook::ILogbookManager::instance();
    log->setLogFolder(0, (logFolder + QLatin1Char('/')).toLocal8Bit().constData());
    log->setConsoleEcho(0, false);
    log->startWriter();
    ProgressManager::instance()->start();

    QDir().mkpath(target);
    FilesHandleInfo info;
    info.mode = CopyFiles;
    info.sourcePath = source;
    info.targetPaths = QStringList{target};
    info.fileListPath = listPath;
    FilesHandleTask task(info);
    task.setAutoDelete(false);
    int failed = -1;
    QEventLoop loop;
    QObject::connect(&task, &FilesHandleTask::taskFinished, &loop, [&failed, &loop](int, int f) {
        failed = f;
        loop.quit();
    }, Qt::QueuedConnection);
    QThreadPool::globalInstance()->start(&task);
    loop.exec();
    QThreadPool::globalInstance()->waitForDone();
    // As the program does once the item is recorded: the copy's journal goes.
    if (failed == 0)
        task.commitCopy();
    ProgressManager::instance()->stop();
    log->stopWriter();
    return failed == 0 ? 0 : 1;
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
    const QStringList args = app.arguments();
    if (args.size() == 6 && args.at(1) == QLatin1String("--copy-child"))
        return copyChild(args.at(2), args.at(3), args.at(4), args.at(5));
    const Options options = parseOptions(args);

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
    if (options.scan) {
        std::printf("generating %d files in %d folders under %s ...\n", options.files, options.folders,
                    qPrintable(work.path()));
        std::fflush(stdout);
        if (!makeScanTree(scanRoot, options.files, options.folders)) {
            std::fprintf(stderr, "cannot build the scan tree\n");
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
    }

    struct CopyCase
    {
        QString name;
        QString source;
    };
    const QList<CopyCase> cases{
        {QStringLiteral("%1 MiB in %2 files").arg(options.copyMib).arg(options.copyFiles), work.filePath(QStringLiteral("copy-src"))},
        {QStringLiteral("%1 small files").arg(options.smallFiles), work.filePath(QStringLiteral("small-src"))},
    };
    std::printf("generating the copy trees under %s ...\n", qPrintable(work.path()));
    std::fflush(stdout);
    if (!makeCopyTree(cases.at(0).source, options.copyMib, options.copyFiles)
        || !makeSmallTree(cases.at(1).source, options.smallFiles)) {
        std::fprintf(stderr, "cannot build the copy trees\n");
        return 1;
    }
    syncDisks();

    // Copy: the source is read once beforehand so it is in the cache; every target is fresh and
    // written back to disk before the next round.
    const QString self = QCoreApplication::applicationFilePath();
    const QString logFolder = work.filePath(QStringLiteral("log"));
    for (const CopyCase &copyCase : cases) {
        QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("find \"$0\" -type f -exec cat {} + > /dev/null"), copyCase.source});
        std::vector<double> copyTimes, cpTimes, copyCpu, cpCpu;
        long copyPeak = -1;
        long cpPeak = -1;
        // Alternate which copy goes first, so that neither always follows the other's write-back.
        for (int r = 0; r < options.rounds; ++r) {
            const QString cpTarget = work.filePath(QStringLiteral("cp-target"));
            const QString ourTarget = work.filePath(QStringLiteral("copy-target"));
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (r % 2 == 0)) {
                    const ProcessRun run = runMeasured({QStringLiteral("cp"), QStringLiteral("-r"), copyCase.source, cpTarget});
                    cpTimes.push_back(run.ms);
                    cpCpu.push_back(run.cpuMs);
                    cpPeak = std::max(cpPeak, run.peakKib);
                    QDir(cpTarget).removeRecursively();
                } else {
                    const ProcessRun run = runMeasured({self, QStringLiteral("--copy-child"), copyCase.source, ourTarget,
                                                        work.filePath(QStringLiteral("list/file_list.json")), logFolder});
                    copyTimes.push_back(run.ms);
                    copyCpu.push_back(run.cpuMs);
                    copyPeak = std::max(copyPeak, run.peakKib);
                    QDir(ourTarget).removeRecursively();
                }
                syncDisks();
            }
        }
        std::printf("copy  : %s\n"
                    "        FilesHandleTask best %8.1f ms (median %8.1f, cpu %8.1f ms), peak RSS %6ld KiB\n"
                    "        cp -r           best %8.1f ms (median %8.1f, cpu %8.1f ms), peak RSS %6ld KiB\n"
                    "        ratio ours / cp -r time %.2f (goal <= 1.20), cpu time %.2f, peak RSS %.2f\n",
                    qPrintable(copyCase.name), best(copyTimes), median(copyTimes), median(copyCpu), copyPeak,
                    best(cpTimes), median(cpTimes), median(cpCpu), cpPeak, best(copyTimes) / best(cpTimes),
                    median(copyCpu) / median(cpCpu), cpPeak > 0 ? double(copyPeak) / double(cpPeak) : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
