// Download throughput: a DownloadFileTask against `curl -s -o FILE`, both fetching the same
// generated body from a separate server process on loopback. Prints MB/s of both, the time ratio and
// our peak resident memory after a small and after the full download.
//
// Usage: bench_download_throughput [bytes] [rounds]   (defaults: 1 GiB, 3 rounds)
#include "download/datahash.h"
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
    Payload::DataHash hash(QCryptographicHash::Sha1);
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double minimum(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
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
    const QString url = base + QString::number(size);
    // Per round and client: elapsed nanoseconds and CPU seconds.
    std::vector<double> ourTimes, curlTimes, ourCpu, curlCpu, roundRatios;
    for (int round = 0; round < rounds && status == 0; ++round) {
        qint64 curl = 0;
        qint64 ours = 0;
        // Alternating which runs first keeps the order from favouring either.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                const double before = cpuSeconds(RUSAGE_CHILDREN);
                curl = runCurl(url, target, size);
                curlCpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - before);
            } else {
                const double before = cpuSeconds(RUSAGE_SELF);
                ours = runTask(url, target, size, digest);
                ourCpu.push_back(cpuSeconds(RUSAGE_SELF) - before);
            }
            QFile::remove(target);
        }
        if (curl < 0 || ours < 0) {
            status = 1;
            break;
        }
        ourTimes.push_back(double(ours));
        curlTimes.push_back(double(curl));
        roundRatios.push_back(double(ours) / double(curl));
        std::printf("round %d: ours %.1f MB/s %.2f CPU s, curl %.1f MB/s %.2f CPU s\n", round + 1,
                    mbPerSecond(size, ours), ourCpu.back(), mbPerSecond(size, curl),
                    curlCpu.back());
    }

    server.closeWriteChannel();
    if (!server.waitForFinished(5000))
        server.kill();

    if (status != 0)
        return status;

    const double gib = double(size) / double(qint64(1) << 30);
    std::printf("body: %lld bytes, %d rounds (median / best)\n", size, rounds);
    std::printf("DownloadFileTask: %.1f / %.1f MB/s, %.2f CPU s/GiB\n",
                mbPerSecond(size, qint64(median(ourTimes))),
                mbPerSecond(size, qint64(minimum(ourTimes))), median(ourCpu) / gib);
    std::printf("curl -s -o FILE:  %.1f / %.1f MB/s, %.2f CPU s/GiB\n",
                mbPerSecond(size, qint64(median(curlTimes))),
                mbPerSecond(size, qint64(minimum(curlTimes))), median(curlCpu) / gib);
    // Each round runs both back to back, so its ratio is less affected by load that changes
    // between rounds; CPU time is less sensitive to other load than elapsed time.
    std::printf("ratio ours / curl time: median of the rounds %.2f, best %.2f\n", median(roundRatios),
                minimum(ourTimes) / minimum(curlTimes));
    std::printf("peak RSS: %ld KiB after %lld bytes, %ld KiB after %lld bytes\n", smallPeak,
                smallSize, peakRssKiB(), size);
    return 0;
}
