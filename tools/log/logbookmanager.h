#pragma once

#include "tools/log/ilogbookmanager.h"
#include "tools/log/lockhelper.h"
#include "tools/log/loggerrecord.h"
#include "tools/log/semhelper.h"
#include "tools/log/threadhelper.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vireo {
namespace logbook {

// The log manager. Producer state (queue, pool) and writer state sit on separate cache lines.
class LogbookManager : public ThreadHelper, public ILogbookManager
{
public:
    using ClockFunction = std::int64_t (*)();          // milliseconds since 1970 (UTC)
    using SleepFunction = void (*)(unsigned milliseconds);
    using RandomFunction = int (*)();

    // Queue length above which loggers are slowed down, and the delay for a queue length.
    static constexpr std::uint64_t THROTTLE_START = 20000;
    static unsigned throttleDelay(std::uint64_t queued);

    // Records kept for reuse.
    static constexpr std::size_t POOL_MAX = 200;

    LogbookManager();
    ~LogbookManager() override;

    bool loadConfigFile(const char *path) override;
    bool applyConfigText(const char *text) override;
    int CreateLogger(const char *key) override;
    bool startWriter() override;
    bool stopWriter() override;
    int loggerIdForKey(const char *key) override;
    bool acceptsLevel(int loggerId, int level) override;
    bool queueLine(LogLine *line, const char *file, int lineNo) override;
    bool setLoggerEnabled(int loggerId, bool enable) override;
    bool renameLogger(int loggerId, const char *name) override;
    bool setLogFolder(int loggerId, const char *path) override;
    bool setMinimumLevel(int loggerId, int level) override;
    bool setSourceSuffix(int loggerId, bool on) override;
    bool setConsoleEcho(int loggerId, bool on) override;
    bool setFileOutput(int loggerId, bool on) override;
    bool setFileSizeLimit(int loggerId, unsigned megabytes) override;
    bool setMonthFolders(int loggerId, bool on) override;
    bool setKeepTime(int loggerId, int seconds) override;
    bool setConfigRecheckInterval(int seconds) override;
    bool recheckConfigFile() override;
    bool loggerEnabled(int loggerId) override;
    std::uint64_t linesWrittenCount() override;
    std::uint64_t bytesWrittenCount() override;
    std::uint64_t linesQueuedCount() override;
    std::uint64_t linesTakenCount() override;
    int activeLoggerCount() override;
    LogLine *allocLine(int loggerId, int level) override;
    void releaseLine(LogLine *line) override;
    void setLogCallbackSink(LogCallbackSink *sink) override;
    void notifyLogCallbackSink(LogLine *line) override;

    // The writer thread's body.
    void run() override;

    // Replaceable clock, throttle delay and random draw (defaults: system clock, real sleep, rand).
    void setClock(ClockFunction clock);
    void setThrottleHooks(SleepFunction sleep, RandomFunction random);

    // A logger's settings and file state. Stable while the writer is stopped; while it runs,
    // only the writer thread (e.g. a sink) may rely on the file state.
    const LoggerRecord &logger(int loggerId) const { return m_loggers[loggerId]; }
    std::size_t pooledCount() const { return m_poolCount.load(std::memory_order_relaxed); }
    std::size_t waitingCount() const { return m_queueCount.load(std::memory_order_relaxed); }

    // Prints a text on the console, coloured by level (levels 2 to 6 only with a console).
    void showColorText(const char *text, int level);

private:
    bool validLogger(int loggerId) const;
    bool passesFilter(int loggerId, int level) const;
    bool queueChange(int loggerId, int kind, int value, const std::string &text = std::string());
    bool applyChange(int loggerId, int kind, int value, const std::string &text);
    // Changes of the enable flag and the level made at once overrule those still queued.
    static bool overrulable(int kind) { return kind == ChangeEnable || kind == ChangeLevel; }
    void overruleQueued(int loggerId, int kind); // with the overrule lock held
    void applyQueuedChange(const LogLine &line);
    bool applyConfig(const std::string &text, bool recheck); // with the configuration lock held
    bool readConfigFile(const std::string &path, std::string &text);
    void appendToQueue(LogLine *line, bool countLine);
    bool takeLine(LogLine *&line);
    void returnDone();
    bool openLogger(LogLine *line);
    void closeLogger(int loggerId);
    void writeLine(LogLine *line, int *flushCounts);
    void writeStartLines();
    std::int64_t nowSeconds() const;

    // Settings and writer control.
    std::atomic<bool> m_running{false};
    SemHelper m_startSemaphore{64};
    std::atomic<int> m_recheckInterval{0};
    std::mutex m_configLock; // the configuration file path and checksum
    std::uint32_t m_configChecksum = 0;
    std::string m_configPath;
    std::mutex m_keyMapLock;
    std::map<std::string, int> m_keyMap;
    std::atomic<int> m_highestId{0};
    LoggerRecord m_loggers[LOGGER_MAX];
    // Per logger, for the enable flag [0] and the level [1]: changes queued and not yet reached
    // by the writer, and how many of the oldest of them a later change made at once overrules.
    std::mutex m_overruleLock;
    int m_queuedChanges[LOGGER_MAX][2] = {};
    int m_overruled[LOGGER_MAX][2] = {};
    ClockFunction m_clock;
    SleepFunction m_sleep;
    RandomFunction m_random;

    // Producers: the queue.
    alignas(64) LockHelper m_queueLock;
    std::condition_variable m_queueGrown;
    std::vector<LogLine *> m_queue;
    std::atomic<std::size_t> m_queueCount{0};
    std::atomic<std::uint64_t> m_linesQueued{0};

    // Producers and writer: the pool.
    alignas(64) LockHelper m_poolLock;
    std::vector<LogLine *> m_pool;
    std::atomic<std::size_t> m_poolCount{0};

    alignas(64) LockHelper m_consoleLock;

    // Writer thread only (counters read by anyone).
    alignas(64) std::vector<LogLine *> m_cache;
    std::size_t m_cacheNext = 0;
    std::vector<LogLine *> m_done; // output records, handed back to the pool once per batch
    std::unique_ptr<char[]> m_fileBuffers[LOGGER_MAX]; // stdio buffers of the open log files
    std::atomic<std::uint64_t> m_linesTaken{0};
    std::atomic<std::uint64_t> m_linesWritten{0};
    std::atomic<std::uint64_t> m_bytesWritten{0};
    std::atomic<LogCallbackSink *> m_sink{nullptr};
};

} // namespace logbook
} // namespace vireo
