// Download throughput: a DownloadFileTask against `curl -s -o FILE`, both fetching the same
// generated body from a separate server process on loopback. Prints MB/s of both, the ratio and
// our peak resident memory after a small and after the full download.
//
// Usage: download_throughput [bytes] [rounds]   (defaults: 1 GiB, 3 rounds; best round counts)
#include "download/downloadfiletask.h"
#include "download/filetaskitem.h"
#include "download/filetaskresult.h"
#include "download/storedinterfacememberfunctioncall0.h"
#include "download/taskexception.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 PatternSize = 1 << 20;

QByteArray expectedDigest(qint64 size)
{
    QByteArray pattern(int(PatternSize), Qt::Uninitialized);
    for (qint64 i = 0; i < PatternSize; ++i)
        pattern[int(i)] = char((i * 7 + i / 4096) & 0xff);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (qint64 left = size; left > 0; left -= PatternSize)
        hash.addData(pattern.constData(), int(qMin(left, PatternSize)));
    return hash.result();
}

// User plus system CPU seconds of this process (who == RUSAGE_SELF) or of its waited-for
// children (RUSAGE_CHILDREN).
double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakRssKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double mbPerSecond(qint64 bytes, qint64 nsecs)
{
    return double(bytes) / 1e6 / (double(nsecs) / 1e9);
}

// Returns the elapsed nanoseconds, or -1 on failure.
qint64 runTask(const QString &url, const QString &target, qint64 size, const QByteArray &digest)
{
    Payload::DownloadFileTask task(Payload::FileTaskItem(url, target));
    QElapsedTimer timer;
    timer.start();
    QFuture<Payload::FileTaskResult> future =
        QtConcurrent::run(&Payload::DownloadFileTask::execute, &task);
    try {
        future.waitForFinished();
    } catch (const Payload::TaskException &e) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(e.message()));
        return -1;
    }
    const qint64 elapsed = timer.nsecsElapsed();
    if (future.resultCount() != 1 || QFileInfo(target).size() != size
        || (!digest.isEmpty() && future.result().value(Payload::Checksum).toByteArray() != digest)) {
        std::fprintf(stderr, "download gave a wrong result\n");
        return -1;
    }
    return elapsed;
}

qint64 runCurl(const QString &url, const QString &target, qint64 size)
{
    QElapsedTimer timer;
    timer.start();
    const int code = QProcess::execute("curl", {"-s", "-o", target, url});
    const qint64 elapsed = timer.nsecsElapsed();
    if (code != 0 || QFileInfo(target).size() != size) {
        std::fprintf(stderr, "curl failed (%d)\n", code);
        return -1;
    }
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 size = argc > 1 ? QByteArray(argv[1]).toLongLong() : (qint64(1) << 30);
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    const qint64 smallSize = qMin<qint64>(size, 64 << 20);

    QProcess server;
    server.start(AW_BODY_SERVER, QStringList());
    if (!server.waitForStarted() || !server.waitForReadyRead(5000)) {
        std::fprintf(stderr, "body server did not start\n");
        return 1;
    }
    const int port = server.readLine().trimmed().toInt();
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(port);

    QTemporaryDir dir;
    const QString target = dir.filePath("body.bin");
    int status = 0;

    // Small download first: the peak memory after it is the baseline for the large one.
    if (runTask(base + QString::number(smallSize), target, smallSize, expectedDigest(smallSize)) < 0)
        status = 1;
    QFile::remove(target);
    const long smallPeak = peakRssKiB();

    const QByteArray digest = expectedDigest(size);
    qint64 bestOurs = -1;
    qint64 bestCurl = -1;
    std::vector<double> roundRatios;
    double ourCpu = 0;
    double curlCpu = 0;
    int done = 0;
    for (int round = 0; round < rounds && status == 0; ++round) {
        double before = cpuSeconds(RUSAGE_CHILDREN);
        const qint64 curl = runCurl(base + QString::number(size), target, size);
        curlCpu += cpuSeconds(RUSAGE_CHILDREN) - before;
        QFile::remove(target);
        before = cpuSeconds(RUSAGE_SELF);
        const qint64 ours = runTask(base + QString::number(size), target, size, digest);
        ourCpu += cpuSeconds(RUSAGE_SELF) - before;
        ++done;
        QFile::remove(target);
        if (curl < 0 || ours < 0) {
            status = 1;
            break;
        }
        if (bestCurl < 0 || curl < bestCurl)
            bestCurl = curl;
        if (bestOurs < 0 || ours < bestOurs)
            bestOurs = ours;
        roundRatios.push_back(double(curl) / double(ours));
        std::printf("round %d: ours %.1f MB/s, curl %.1f MB/s\n", round + 1,
                    mbPerSecond(size, ours), mbPerSecond(size, curl));
    }

    server.closeWriteChannel();
    if (!server.waitForFinished(5000))
        server.kill();

    if (status != 0)
        return status;

    const double ours = mbPerSecond(size, bestOurs);
    const double curl = mbPerSecond(size, bestCurl);
    std::printf("body: %lld bytes, best of %d rounds\n", size, rounds);
    std::printf("DownloadFileTask: %.1f MB/s\n", ours);
    std::printf("curl -s -o FILE:  %.1f MB/s\n", curl);
    std::printf("ratio (ours / curl): %.2f\n", ours / curl);
    // Each round runs both back to back, so its ratio is less affected by load that changes
    // between rounds.
    std::sort(roundRatios.begin(), roundRatios.end());
    std::printf("median ratio of the rounds: %.2f\n", roundRatios.at(roundRatios.size() / 2));
    // CPU time is less sensitive to other load on the machine than elapsed time.
    std::printf("CPU seconds per run: ours %.2f, curl %.2f\n", ourCpu / done, curlCpu / done);
    std::printf("peak RSS: %ld KiB after %lld bytes, %ld KiB after %lld bytes\n", smallPeak,
                smallSize, peakRssKiB(), size);
    return 0;
}
