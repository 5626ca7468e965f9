// Lines per second of the log library against spdlog's asynchronous file logger: N producer
// threads write 2,000,000 typical program lines in all to a file in a temporary folder; the time
// runs until the last line is on disk (writer stopped, file closed).
//
// Usage: bench_log_throughput [total lines] [repeats] [thread counts, e.g. 1,4,8] [logbook|spdlog]
// (the last argument runs one side only, for profiling)

#include "tools/log/logbookmanager.h"
#include "tools/log/logcall.h"
#include "tools/log/logcallto.h"

#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Packs its variable arguments into the va_list that logFormatTo takes, so formatting is part of
// the measured cost. Level and source file are fixed for every line.
void logLine(vireo::logbook::ILogbookManager &manager, int lineNo, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    vireo::logbook::logFormatTo(manager, 0, vireo::logbook::LOG_INFO, "engine/setuptask.cpp", lineNo, format, args);
    va_end(args);
}

// Counts newline characters over all files directly in the folder, so a log split over several
// files is still counted in full. Reading 1 MiB at a time keeps large logs out of memory.
qint64 countLines(const QString &folder)
{
    qint64 lines = 0;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files)) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            const QByteArray block = file.read(1 << 20);
            lines += block.count('\n');
        }
    }
    return lines;
}

// Returns the seconds taken and passes the line count back through linesOnDisk. The inner block
// destroys the manager before the files are counted.
double runLogbook(int threads, long total, qint64 &linesOnDisk)
{
    QTemporaryDir dir;
    double seconds = 0;
    {
        vireo::logbook::LogbookManager manager;
        manager.setLogFolder(0, dir.path().toLocal8Bit().constData());
        manager.setConsoleEcho(0, false);
        manager.startWriter();
        // The division drops a remainder, so total must be a multiple of threads; main rounds it
        // beforehand.
        const long perThread = total / threads;
        const auto start = Clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&manager, perThread] {
                for (long i = 0; i < perThread; ++i)
                    logLine(manager, 120, "[SetupTask::startTask] %s start setup!", "Maya 2022");
            });
        }
        for (std::thread &worker : workers)
            worker.join();
        // All producers have been joined by now. Stopping the writer before reading the clock
        // makes lines still queued count towards the time.
        manager.stopWriter();
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    linesOnDisk = countLines(dir.path()) - 2; // the writer's two start lines
    return seconds;
}

// Mirrors runLogbook step by step, so a change to what is timed in one must be made in the other.
double runSpdlog(int threads, long total, qint64 &linesOnDisk)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("spdlog.log").toStdString();
    double seconds = 0;
    {
        // A queue of 8192 entries and one writer thread. The async_factory used below blocks
        // producers when the queue is full, so no line is dropped.
        spdlog::init_thread_pool(8192, 1);
        auto logger = spdlog::basic_logger_mt<spdlog::async_factory>("bench", path, true);
        // The same line content as ours: local date and time to the millisecond, thread id,
        // level, message, source file and line, CR LF.
        logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "%Y-%m-%d %H:%M:%S.%e [%t] %l %v %s:%#", spdlog::pattern_time_type::local, "\r\n"));
        const long perThread = total / threads;
        const auto start = Clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&logger, perThread] {
                for (long i = 0; i < perThread; ++i)
                    SPDLOG_LOGGER_INFO(logger, "[SetupTask::startTask] {} start setup!", "Maya 2022");
            });
        }
        for (std::thread &worker : workers)
            worker.join();
        // Gives up the local reference so that shutdown can release the last one. The workers
        // captured logger by reference, so this must follow their join.
        logger.reset();
        spdlog::shutdown(); // drains the queue, joins the worker, closes the file
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    linesOnDisk = countLines(dir.path());
    return seconds;
}

// Takes the upper middle value for an even count; values must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const long total = argc > 1 ? std::atol(argv[1]) : 2000000;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::printf("log_throughput: %ld lines per run, median of %d runs\n", total, repeats);
    std::printf("%8s %16s %16s %20s\n", "threads", "logbook lines/s", "spdlog lines/s", "ratio ours / spdlog");
    std::vector<int> threadCounts{1, 4, 8};
    // Each count is raised to at least 1, since it is a divisor later; text that isn't a number
    // also becomes 1.
    if (argc > 3) {
        threadCounts.clear();
        for (const QByteArray &n : QByteArray(argv[3]).split(','))
            threadCounts.push_back(std::max(1, n.toInt()));
    }
    const QByteArray only = argc > 4 ? QByteArray(argv[4]) : QByteArray();
    bool ok = true;
    for (int threads : threadCounts) {
        // Rounds down to a multiple of the thread count: 2000000 lines on 3 threads become
        // 1999998. The exact comparisons below rely on it.
        const long lines = total / threads * threads;
        std::vector<double> ours;
        std::vector<double> reference;
        for (int r = 0; r < repeats; ++r) {
            // Preset to the expected count so that a side that is skipped passes the check.
            qint64 onDisk = lines;
            // A skipped side counts as 1 second, so its rate is just the line count and the ratio
            // has no meaning as a comparison.
            ours.push_back(only == "spdlog" ? 1.0 : runLogbook(threads, lines, onDisk));
            if (onDisk != lines) {
                std::printf("logbook wrote %lld lines, expected %ld\n", static_cast<long long>(onDisk), lines);
                ok = false;
            }
            onDisk = lines;
            reference.push_back(only == "logbook" ? 1.0 : runSpdlog(threads, lines, onDisk));
            if (onDisk != lines) {
                std::printf("spdlog wrote %lld lines, expected %ld\n", static_cast<long long>(onDisk), lines);
                ok = false;
            }
        }
        // Two million lines in a median of 0.5 s give 4000000 lines/s. The ratio printed below
        // divides times, not rates, so under 1 means logbook was faster.
        const double oursRate = lines / median(ours);
        const double referenceRate = lines / median(reference);
        // Time ratio, as every benchmark prints it.
        std::printf("%8d %16.0f %16.0f %20.2f\n", threads, oursRate, referenceRate, median(ours) / median(reference));
        std::fflush(stdout);
    }
    // A wrong line count doesn't stop the remaining runs; it only shows in the exit code here.
    return ok ? 0 : 1;
}
