/*
 * Threads that log fill records and append them to one locked queue, and a single writer thread
 * takes them in batches and sends each text to the console, a callback sink and a daily log file.
 * A line goes through acceptsLevel(), allocLine() and queueLine(), and comes back to a pool of
 * reusable records once written. Most setting changes made while the writer runs travel through
 * the same queue, so they take effect in order with the lines around them. Producers and writer
 * share the queue, the pool and the logger table. startWriter() must have run before lines are
 * accepted, and stopWriter() drains the queue before it returns.
 */
#include "tools/log/logbookmanager.h"

#include "platform/console.h"
#include "platform/filesystem.h"
#include "platform/localtime.h"
#include "platform/thread.h"
#include "tools/log/linehead.h"
#include "tools/log/linewriter.h"
#include "tools/log/logcall.h"
#include "tools/log/logcallbacksink.h"
#include "tools/log/logconfigparser.h"
#include "tools/log/logtext.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <thread>

namespace vireo {
namespace logbook {

namespace {

// The writer is woken early when this many records wait, instead of finishing its idle wait.
// Kept below the pool size so that a steady stream of lines keeps reusing pooled records.
constexpr std::size_t WAKE_WRITER_AT = 128;
// Longest pause between two passes of the writer, and so about how long a line can wait while
// fewer than WAKE_WRITER_AT records are queued.
constexpr auto IDLE_WAIT = std::chrono::milliseconds(50);
// Longest time startWriter() blocks until the new thread reports that it is running.
constexpr auto START_WAIT = std::chrono::milliseconds(3000);
// Buffer of each open log file; the file is flushed whenever the queue runs empty.
constexpr std::size_t FILE_BUFFER_SIZE = 64 * 1024;

// Source name given with the manager's own start lines; queueLine() cuts it to "logbook.cpp" when
// the suffix is on.
const char *const OWN_SOURCE = "tools/log/logbook.cpp";

std::int64_t systemClock()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void realSleep(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int cRandom()
{
    return std::rand();
}

// Rounds down instead of toward zero, for a positive divisor. With -1 and 1000 the quotient is 0
// and the remainder -1, so the result is -1; this keeps the millisecond part in allocLine()
// between 0 and 999 for times before 1970 too.
std::int64_t floorDiv(std::int64_t value, std::int64_t divisor)
{
    std::int64_t q = value / divisor;
    if (value % divisor < 0)
        --q;
    return q;
}

platform::ConsoleColor levelColor(int level)
{
    switch (level) {
    case LOG_INFO:
        return platform::ConsoleColor::Cyan;
    case LOG_WARN:
        return platform::ConsoleColor::Yellow;
    case LOG_ERROR:
        return platform::ConsoleColor::Red;
    case LOG_ALARM:
        return platform::ConsoleColor::Green;
    case LOG_FATAL:
        return platform::ConsoleColor::Magenta;
    default:
        return platform::ConsoleColor::Plain;
    }
}

} // namespace

// Delay in milliseconds, growing with the excess over THROTTLE_START: 20000 records give 0, 30000
// give (3000000 - 2000000) / 20000 = 50, and 40000 or more give the cap of 100. acceptsLevel()
// also uses the result as a percentage.
unsigned LogbookManager::throttleDelay(std::uint64_t queued)
{
    if (queued <= THROTTLE_START)
        return 0;
    const std::uint64_t ms = (queued * 100 - THROTTLE_START * 100) / THROTTLE_START;
    return ms > 100 ? 100u : static_cast<unsigned>(ms);
}

// Logger 0, "Main", exists from the start, which matches the initial m_highestId of 0 and lets
// writeStartLines() log through id 0 without creating it.
LogbookManager::LogbookManager()
    : m_clock(systemClock)
    , m_sleep(realSleep)
    , m_random(cRandom)
{
    m_keyMap["Main"] = 0;
    m_loggers[0].key = "Main";
    m_loggers[0].name = "Main";
    m_loggers[0].enable = true;
    m_pool.reserve(POOL_MAX);
}

// The writer has to be gone before any record or file is released. stopWriter() returns early when
// the writer is not running, so joinThread() is called here as well.
LogbookManager::~LogbookManager()
{
    stopWriter();
    joinThread();
    for (LogLine *line : m_queue)
        std::free(line);
    // Entries before m_cacheNext were already handed out and now belong to m_done or the pool, so
    // freeing from index 0 would free them twice.
    for (std::size_t i = m_cacheNext; i < m_cache.size(); ++i)
        std::free(m_cache[i]);
    for (LogLine *line : m_pool)
        std::free(line);
    for (LogLine *line : m_done)
        std::free(line);
    for (LoggerRecord &logger : m_loggers) {
        if (logger.file != nullptr) {
            std::fclose(logger.file);
            logger.file = nullptr;
        }
    }
}

// Null brings back the system clock. The pointer is read without a lock, so set it before other
// threads log; the same goes for the throttle hooks.
void LogbookManager::setClock(ClockFunction clock)
{
    m_clock = clock != nullptr ? clock : systemClock;
}

void LogbookManager::setThrottleHooks(SleepFunction sleep, RandomFunction random)
{
    m_sleep = sleep != nullptr ? sleep : realSleep;
    m_random = random != nullptr ? random : cRandom;
}

std::int64_t LogbookManager::nowSeconds() const
{
    return floorDiv(m_clock(), 1000);
}

// The acquire load pairs with the release store in CreateLogger(): a thread that sees an id as
// valid also sees the key, name and enable flag stored before it.
bool LogbookManager::validLogger(int loggerId) const
{
    return loggerId >= 0 && loggerId <= m_highestId.load(std::memory_order_acquire);
}

// Nothing passes while the writer is stopped, so lines do not pile up in a queue that no one
// empties.
bool LogbookManager::passesFilter(int loggerId, int level) const
{
    if (!validLogger(loggerId) || !m_running.load(std::memory_order_relaxed))
        return false;
    const LoggerRecord &logger = m_loggers[loggerId];
    return logger.enable && level >= logger.level;
}

// ---- lines: filter, records, queue ----

bool LogbookManager::acceptsLevel(int loggerId, int level)
{
    // Slows callers down when the queue is long, but does not refuse a line for that reason. At
    // 30000 records ms is 50, so draws 0 to 49 sleep 50 ms and the other half go straight on; at
    // 40000 every draw sleeps 100 ms.
    if (!passesFilter(loggerId, level))
        return false;
    std::uint64_t queued = m_queueCount.load(std::memory_order_relaxed);
    if (queued <= THROTTLE_START)
        return true;
    const unsigned ms = throttleDelay(queued);
    // The cast to unsigned keeps the draw between 0 and 99 even if a replaced random function
    // returns a negative number.
    const unsigned draw = static_cast<unsigned>(m_random()) % 100;
    if (draw >= ms)
        return true;
    // Before a long sleep the real length is read under the lock, since the writer may have taken
    // the whole queue in the meantime; the sleep is then skipped.
    if (ms > 50) {
        std::lock_guard<LockHelper> guard(m_queueLock);
        queued = m_queue.size();
    }
    if (queued > THROTTLE_START)
        m_sleep(ms);
    return true;
}

// The caller owns the returned record until it passes it to queueLine() or releaseLine(). Null
// means that the pool was empty and malloc failed.
LogLine *LogbookManager::allocLine(int loggerId, int level)
{
    LogLine *line = nullptr;
    // The unlocked count only saves taking the lock when the pool looks empty. Another thread may
    // take the last record in between, so the pool is tested again under the lock.
    if (m_poolCount.load(std::memory_order_relaxed) > 0) {
        std::lock_guard<LockHelper> guard(m_poolLock);
        if (!m_pool.empty()) {
            line = m_pool.back();
            m_pool.pop_back();
            m_poolCount.store(m_pool.size(), std::memory_order_relaxed);
        }
    }
    if (line == nullptr) {
        line = static_cast<LogLine *>(std::malloc(sizeof(LogLine)));
        if (line == nullptr)
            return nullptr;
    }
    // A pooled record still holds its last values and a new one holds garbage, so each field is
    // set. Type 0 marks a text line; run() treats any other type as a setting change.
    line->loggerId = loggerId;
    line->level = level;
    line->type = 0;
    line->typeValue = 0;
    line->threadId = 0;
    line->length = 0;

    // One clock reading feeds both parts so that they belong together: 1500 ms becomes second 1
    // and 500 ms, and -1 ms becomes second -1 and 999 ms.
    const std::int64_t ms = m_clock();
    line->time = floorDiv(ms, 1000);
    line->milliseconds = static_cast<std::uint32_t>(ms - line->time * 1000);
    line->threadId = platform::currentThreadId();

    writeLineHead(*line);
    return line;
}

// Takes over the record whatever the result: it is queued on true and released on false, so the
// caller must not touch it afterwards. The filter runs again because the level or the enable flag
// may have changed since acceptsLevel().
bool LogbookManager::queueLine(LogLine *line, const char *file, int lineNo)
{
    if (line == nullptr)
        return false;
    if (!passesFilter(line->loggerId, line->level)) {
        releaseLine(line);
        return false;
    }
    if (line->length < 0)
        line->length = 0;
    if (m_loggers[line->loggerId].fileline && file != nullptr && line->length < LOG_LINE_TEXT_SIZE) {
        const char *base = file;
        for (const char *p = file; *p != '\0'; ++p) {
            if (*p == '/' || *p == '\\')
                base = p + 1;
        }
        LineWriter suffix(line->text + line->length, line->text + LOG_LINE_TEXT_SIZE);
        suffix.appendChar(' ').appendText(base).appendChar(':').appendNumber(lineNo);
        line->length += static_cast<std::int32_t>(suffix.written());
    }
    // Leaves room for the line end and the NUL. At the longest allowed length, LOG_LINE_TEXT_SIZE
    // - 3, the NUL lands on the last byte of the buffer. The stored length counts the line end but
    // not the NUL.
    if (line->length + 3 > LOG_LINE_TEXT_SIZE)
        line->length = LOG_LINE_TEXT_SIZE - 3;
    line->text[line->length] = '\r';
    line->text[line->length + 1] = '\n';
    line->text[line->length + 2] = '\0';
    line->length += 2;
    appendToQueue(line, true);
    return true;
}

// The only place that adds to the queue, for lines and setting changes alike. From here on the
// record belongs to the writer.
void LogbookManager::appendToQueue(LogLine *line, bool countLine)
{
    bool wake = false;
    {
        std::lock_guard<LockHelper> guard(m_queueLock);
        m_queue.push_back(line);
        const std::size_t size = m_queue.size();
        m_queueCount.store(size, std::memory_order_relaxed);
        // A separate load and store is enough because the queue lock is held; the atomic only
        // serves readers without the lock. Setting changes are left out of this count.
        if (countLine)
            m_linesQueued.store(m_linesQueued.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        // Equality, not "at least", gives one wake-up as the queue reaches the mark instead of one
        // per further record. A writer that is busy at that moment loses nothing, as its wait
        // condition looks at the queue size itself.
        wake = size == WAKE_WRITER_AT;
    }
    if (wake)
        m_queueGrown.notify_one();
}

// Keeps at most POOL_MAX records for reuse and frees the rest. The first test avoids the lock when
// the pool looks full; the second one decides, as other threads may have filled it meanwhile.
void LogbookManager::releaseLine(LogLine *line)
{
    if (line == nullptr)
        return;
    if (m_poolCount.load(std::memory_order_relaxed) >= POOL_MAX) {
        std::free(line);
        return;
    }
    {
        std::lock_guard<LockHelper> guard(m_poolLock);
        if (m_pool.size() < POOL_MAX) {
            m_pool.push_back(line);
            m_poolCount.store(m_pool.size(), std::memory_order_relaxed);
            return;
        }
    }
    std::free(line);
}

// ---- loggers and settings ----

int LogbookManager::CreateLogger(const char *key)
{
    // A key that already exists returns its id, so repeated calls are harmless. New ids follow one
    // another, starting at 1 after "Main", and stay below LOGGER_MAX.
    if (key == nullptr)
        return -1;
    const std::string trimmed = trimText(key);
    {
        std::lock_guard<std::mutex> guard(m_keyMapLock);
        auto found = m_keyMap.find(trimmed);
        if (found != m_keyMap.end() && found->second != -1)
            return found->second;
        const int id = m_highestId.load() + 1;
        if (id < LOGGER_MAX) {
            m_keyMap[trimmed] = id;
            LoggerRecord &logger = m_loggers[id];
            logger.key = trimmed;
            logger.name = trimmed;
            logger.enable = true;
            // Stored last: once the id is visible, other threads may read the record without the
            // key map lock.
            m_highestId.store(id, std::memory_order_release);
            return id;
        }
    }
    showColorText("logbook: CreateLogger can not create|writeover, because loggerid need < LOGGER_MAX! \r\n",
                  LOG_FATAL);
    return -1;
}

// Compares the key exactly as given, without the trimming that CreateLogger() applies.
int LogbookManager::loggerIdForKey(const char *key)
{
    if (key == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(m_keyMapLock);
    auto found = m_keyMap.find(key);
    return found == m_keyMap.end() ? -1 : found->second;
}

// While the writer runs, the change is sent as a record, so lines queued before it are still
// written under the old settings. With the writer stopped it is applied at once. The value text
// replaces the line head in the record and is not NUL-terminated, so the length has to travel with
// it.
bool LogbookManager::queueChange(int loggerId, int kind, int value, const std::string &text)
{
    if (!validLogger(loggerId) || text.size() >= static_cast<std::size_t>(LOG_LINE_TEXT_SIZE))
        return false;
    if (m_running.load()) {
        LogLine *line = allocLine(loggerId, LOG_DEBUG);
        if (line == nullptr)
            return false;
        std::memcpy(line->text, text.data(), text.size());
        line->length = static_cast<std::int32_t>(text.size());
        line->type = kind;
        line->typeValue = value;
        // Counted before the record is queued; otherwise the writer could reach the change first
        // and the count would stay one too high.
        if (overrulable(kind)) {
            std::lock_guard<std::mutex> guard(m_overruleLock);
            ++m_queuedChanges[loggerId][kind == ChangeLevel];
        }
        appendToQueue(line, false);
        return true;
    }
    return applyChange(loggerId, kind, value, text);
}

// Marks every change of this kind still waiting as overruled. With two waiting, the writer drops
// those two; a third one queued later raises only m_queuedChanges and is applied when its turn
// comes.
void LogbookManager::overruleQueued(int loggerId, int kind)
{
    const int slot = kind == ChangeLevel;
    m_overruled[loggerId][slot] = m_queuedChanges[loggerId][slot];
}

// On the writer thread: a queued change of the enable flag or the level is dropped when a change
// made at once after it has overruled it, so that the later call wins.
void LogbookManager::applyQueuedChange(const LogLine &line)
{
    const std::string text(line.text, static_cast<std::size_t>(line.length));
    if (!overrulable(line.type) || !validLogger(line.loggerId)) {
        applyChange(line.loggerId, line.type, line.typeValue, text);
        return;
    }
    const int slot = line.type == ChangeLevel;
    // Held until the change is applied, so that setLoggerEnabled() or setMinimumLevel() cannot set
    // a newer value between the test and the write and have it overwritten.
    std::lock_guard<std::mutex> guard(m_overruleLock);
    if (m_queuedChanges[line.loggerId][slot] > 0)
        --m_queuedChanges[line.loggerId][slot];
    if (m_overruled[line.loggerId][slot] > 0) {
        --m_overruled[line.loggerId][slot];
        return;
    }
    applyChange(line.loggerId, line.type, line.typeValue, text);
}

// Runs on the writer thread for queued changes, and on the caller's thread while the writer is
// stopped.
bool LogbookManager::applyChange(int loggerId, int kind, int value, const std::string &text)
{
    if (!validLogger(loggerId))
        return false;
    LoggerRecord &logger = m_loggers[loggerId];
    switch (kind) {
    case ChangeEnable:
        logger.enable = value != 0;
        break;
    case ChangeName:
        logger.name = text;
        break;
    case ChangePath:
        logger.path = text;
        break;
    case ChangeLevel:
        logger.level = value;
        break;
    case ChangeFileLine:
        logger.fileline = value != 0;
        break;
    case ChangeDisplay:
        logger.display = value != 0;
        break;
    case ChangeOutFile:
        logger.outfile = value != 0;
        break;
    case ChangeLimitSize:
        // Undoes the cast in setFileSizeLimit(): 4294967295 travels as -1 and becomes 4294967295
        // again.
        logger.limitsize = static_cast<std::uint32_t>(value);
        break;
    case ChangeMonthDir:
        logger.monthdir = value != 0;
        break;
    case ChangeReserve:
        // Zero switches off both the file history and the removal of old files in openLogger(),
        // and negative values are treated the same way.
        logger.reserve = value < 0 ? 0 : value;
        break;
    default:
        break;
    }
    return true;
}

// Enabling works at once, so the caller's next line already passes the filter. Disabling is
// queued, so lines logged before the call are still written.
bool LogbookManager::setLoggerEnabled(int loggerId, bool enable)
{
    if (!validLogger(loggerId))
        return false;
    if (enable) {
        std::lock_guard<std::mutex> guard(m_overruleLock);
        overruleQueued(loggerId, ChangeEnable);
        m_loggers[loggerId].enable = true;
        return true;
    }
    return queueChange(loggerId, ChangeEnable, 0);
}

bool LogbookManager::renameLogger(int loggerId, const char *name)
{
    if (!validLogger(loggerId) || name == nullptr || *name == '\0')
        return false;
    return queueChange(loggerId, ChangeName, 0, name);
}

// openLogger() appends the month folder and the file name directly, so the path must end in a
// separator: "logs" is stored as "logs/".
bool LogbookManager::setLogFolder(int loggerId, const char *path)
{
    if (!validLogger(loggerId) || path == nullptr || *path == '\0')
        return false;
    std::string folder = path;
    if (folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    return queueChange(loggerId, ChangePath, 0, folder);
}

// Lowering the level works at once so that newly admitted lines pass the filter; raising it is
// queued so that lines already waiting are not dropped. Setting the current level again also
// cancels a raise still in the queue: with level 2 and a waiting change to 4, a call with 2 keeps
// 2.
bool LogbookManager::setMinimumLevel(int loggerId, int level)
{
    if (!validLogger(loggerId))
        return false;
    {
        std::lock_guard<std::mutex> guard(m_overruleLock);
        if (level <= m_loggers[loggerId].level) {
            overruleQueued(loggerId, ChangeLevel);
            m_loggers[loggerId].level = level;
            return true;
        }
    }
    // Must stay outside the block above, because queueChange() takes the overrule lock itself and
    // the mutex is not recursive.
    return queueChange(loggerId, ChangeLevel, level);
}

bool LogbookManager::setSourceSuffix(int loggerId, bool on)
{
    return queueChange(loggerId, ChangeFileLine, on ? 1 : 0);
}

bool LogbookManager::setConsoleEcho(int loggerId, bool on)
{
    return queueChange(loggerId, ChangeDisplay, on ? 1 : 0);
}

bool LogbookManager::setFileOutput(int loggerId, bool on)
{
    return queueChange(loggerId, ChangeOutFile, on ? 1 : 0);
}

// Zero means practically no limit; it is replaced by the largest unsigned value, as a limit of 0
// would start a new file after almost every line.
bool LogbookManager::setFileSizeLimit(int loggerId, unsigned megabytes)
{
    if (megabytes == 0)
        megabytes = 4294967295u;
    return queueChange(loggerId, ChangeLimitSize, static_cast<int>(megabytes));
}

bool LogbookManager::setMonthFolders(int loggerId, bool on)
{
    return queueChange(loggerId, ChangeMonthDir, on ? 1 : 0);
}

bool LogbookManager::setKeepTime(int loggerId, int seconds)
{
    return queueChange(loggerId, ChangeReserve, seconds);
}

// In seconds, and 0 turns the recheck off. The writer reads the value on each pass, so no queued
// change is needed.
bool LogbookManager::setConfigRecheckInterval(int seconds)
{
    m_recheckInterval.store(seconds);
    return true;
}

bool LogbookManager::loggerEnabled(int loggerId)
{
    return validLogger(loggerId) && m_loggers[loggerId].enable;
}

std::uint64_t LogbookManager::linesWrittenCount()
{
    return m_linesWritten.load(std::memory_order_relaxed);
}

std::uint64_t LogbookManager::bytesWrittenCount()
{
    return m_bytesWritten.load(std::memory_order_relaxed);
}

std::uint64_t LogbookManager::linesQueuedCount()
{
    return m_linesQueued.load(std::memory_order_relaxed);
}

std::uint64_t LogbookManager::linesTakenCount()
{
    return m_linesTaken.load(std::memory_order_relaxed);
}

int LogbookManager::activeLoggerCount()
{
    int count = 0;
    const int highest = m_highestId.load(std::memory_order_acquire);
    for (int id = 0; id <= highest; ++id) {
        if (m_loggers[id].enable)
            ++count;
    }
    return count;
}

// The manager does not own the sink. It is called on the writer thread, and a call that has
// already loaded the old pointer may still be running when this returns, so the sink has to
// outlive it.
void LogbookManager::setLogCallbackSink(LogCallbackSink *sink)
{
    m_sink.store(sink);
}

// The sink gets its own copy of the text, with the line end still attached. strnlen() keeps the
// read inside the record.
void LogbookManager::notifyLogCallbackSink(LogLine *line)
{
    LogCallbackSink *sink = m_sink.load();
    if (sink == nullptr || line == nullptr)
        return;
    sink->onLogLine(std::string(line->text, strnlen(line->text, LOG_LINE_TEXT_SIZE)));
}

// ---- configuration text ----

bool LogbookManager::readConfigFile(const std::string &path, std::string &text)
{
    // Adds to the text in blocks until one comes back short: 1300 bytes arrive as 512, 512 and
    // 276, while 1024 bytes need a third read that returns 0.
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::printf(" !!! !!! !!! !!!\r\n");
        std::printf(" !!! !!! logbook load config file error. filename=%s  !!! !!! \r\n", path.c_str());
        std::printf(" !!! !!! !!! !!!\r\n");
        return false;
    }
    char block[512];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof(block), file);
        text.append(block, got);
        if (got < sizeof(block))
            break;
    }
    std::fclose(file);
    return true;
}

// Works once per manager: a second call is refused as soon as a path is stored. The path is kept
// even if reading fails, so a later recheck tries the same file again.
bool LogbookManager::loadConfigFile(const char *path)
{
    const std::string newPath = path != nullptr ? path : "";
    std::lock_guard<std::mutex> guard(m_configLock);
    if (!m_configPath.empty()) {
        std::printf(" !!! !!! !!! !!!\r\n");
        std::printf(" !!! !!! logbook configure error: too many calls to Config. the old config file=%s,  "
                    "the new config file=%s !!! !!! \r\n",
                    m_configPath.c_str(), newPath.c_str());
        std::printf(" !!! !!! !!! !!!\r\n");
        return false;
    }
    m_configPath = newPath;
    std::string text;
    if (!readConfigFile(m_configPath, text))
        return false;
    return applyConfig(text, false);
}

// Leaves the stored path alone, so loadConfigFile() can still be called afterwards. Null counts as
// empty text.
bool LogbookManager::applyConfigText(const char *text)
{
    std::lock_guard<std::mutex> guard(m_configLock);
    return applyConfig(text != nullptr ? text : "", false);
}

// Called by the writer between batches. The setters only queue most of the changes, so they take
// effect on its next pass.
bool LogbookManager::recheckConfigFile()
{
    std::lock_guard<std::mutex> guard(m_configLock);
    if (m_configPath.empty())
        return false;
    std::string text;
    if (!readConfigFile(m_configPath, text))
        return false;
    return applyConfig(text, true);
}

// The configuration lock is held while the setters below take the key map, overrule, pool and
// queue locks, so a caller must not hold any of those.
bool LogbookManager::applyConfig(const std::string &text, bool recheck)
{
    // The sum of all bytes tells whether the text differs from the last one applied, which spares
    // an unchanged file the parsing and the queued changes on each recheck. Bytes are taken as
    // unsigned so that values above 127 are not added as negative numbers.
    std::uint32_t checksum = 0;
    for (unsigned char c : text)
        checksum += c;
    if (checksum == m_configChecksum)
        return true;
    m_configChecksum = checksum;

    const LogConfigParser::Records records = LogConfigParser::parse(text);
    for (const auto &entry : records) {
        const LoggerRecord &record = entry.second;
        int id = loggerIdForKey(record.key.c_str());
        if (id < 0) {
            // A recheck changes existing loggers only; new keys become loggers just through
            // loadConfigFile() or applyConfigText().
            if (recheck)
                continue;
            id = CreateLogger(record.key.c_str());
            if (id < 0)
                continue;
        }
        setLoggerEnabled(id, record.enable);
        renameLogger(id, record.name.c_str());
        setLogFolder(id, record.path.c_str());
        setMinimumLevel(id, record.level);
        setSourceSuffix(id, record.fileline);
        setConsoleEcho(id, record.display);
        setFileOutput(id, record.outfile);
        setFileSizeLimit(id, record.limitsize);
        setMonthFolders(id, record.monthdir);
        // Widened to 64 bits so that both limits can be compared whatever the field's type;
        // 3000000000 would be passed on as INT_MAX.
        const std::int64_t reserve = record.reserve;
        setKeepTime(id, reserve > INT_MAX ? INT_MAX : (reserve < 0 ? 0 : static_cast<int>(reserve)));
    }
    return true;
}

// ---- writer thread ----

bool LogbookManager::startWriter()
{
    // On success the writer is running and has queued its start lines. False can also mean that
    // the thread did not report within START_WAIT, in which case it may still come up later.
    if (m_running.load()) {
        showColorText("logbook already start \r\n", LOG_FATAL);
        return false;
    }
    // Set to zero before the thread exists, so that the release in run() cannot come too early.
    m_startSemaphore.create(0);
    joinThread(); // a thread of an earlier run that has ended
    if (!startThread()) {
        std::printf("logbook: create logbook thread error! \r\n");
        return false;
    }
    return m_startSemaphore.wait(START_WAIT);
}

bool LogbookManager::stopWriter()
{
    // The flag is cleared first so that the filter turns new lines away, then the writer empties
    // the queue and ends, and only after the join are leftovers and the pool freed.
    if (!m_running.load())
        return false;
    showColorText("logbook stopping \r\n", LOG_FATAL);
    m_running.store(false);
    {
        // Looks empty but is needed: the writer tests its condition and goes to sleep under this
        // lock. Passing through it ensures that the writer either sees the cleared flag or is
        // already waiting when notify_all() comes; otherwise the wake-up could fall between the
        // two and be lost until IDLE_WAIT runs out.
        std::lock_guard<LockHelper> guard(m_queueLock);
    }
    m_queueGrown.notify_all();
    joinThread();

    // Records queued by a thread that passed the filter just as the writer ended.
    std::vector<LogLine *> late;
    {
        std::lock_guard<LockHelper> guard(m_queueLock);
        late.swap(m_queue);
        m_queueCount.store(0);
    }
    {
        // Changes among them are gone: nothing is queued any more.
        std::lock_guard<std::mutex> guard(m_overruleLock);
        // Must be reset along with the queue, or counts left over from this run would make the
        // next writer drop changes that nobody overruled.
        for (int id = 0; id < LOGGER_MAX; ++id) {
            for (int slot = 0; slot < 2; ++slot) {
                m_queuedChanges[id][slot] = 0;
                m_overruled[id][slot] = 0;
            }
        }
    }
    for (LogLine *line : late)
        std::free(line);

    std::lock_guard<LockHelper> guard(m_poolLock);
    for (LogLine *line : m_pool)
        std::free(line);
    m_pool.clear();
    m_poolCount.store(0);
    return true;
}

// Runs on the writer thread after m_running is set, since the filter refuses lines before that.
// All start lines go to logger 0, including those that describe other loggers.
void LogbookManager::writeStartLines()
{
    if (acceptsLevel(0, LOG_ALARM)) {
        LogLine *line = allocLine(0, LOG_ALARM);
        if (line != nullptr) {
            // allocLine() has already written the line head, so the text starts at the current
            // length and the length then grows by what was really written.
            LineWriter writer(line->text + line->length, line->text + LOG_LINE_TEXT_SIZE);
            writer.appendText("-----------------  logbook thread started!   ----------------------------");
            line->length += static_cast<std::int32_t>(writer.written());
            queueLine(line, OWN_SOURCE, 1932);
        }
    }
    const int highest = m_highestId.load(std::memory_order_acquire);
    for (int id = 0; id <= highest; ++id) {
        const LoggerRecord &logger = m_loggers[id];
        if (!logger.enable || !acceptsLevel(0, LOG_ALARM))
            continue;
        LogLine *line = allocLine(0, LOG_ALARM);
        if (line == nullptr)
            continue;
        LineWriter writer(line->text + line->length, line->text + LOG_LINE_TEXT_SIZE);
        writer.appendText("logger id=").appendNumber(id);
        writer.appendText(" key=").appendText(logger.key.c_str());
        writer.appendText(" name=").appendText(logger.name.c_str());
        writer.appendText(" path=").appendText(logger.path.c_str());
        writer.appendText(" level=").appendNumber(logger.level);
        writer.appendText(" display=").appendText(logger.display ? "true" : "false");
        line->length += static_cast<std::int32_t>(writer.written());
        queueLine(line, OWN_SOURCE, 1942);
    }
}

// Returns a whole batch under one lock instead of locking per line. With 150 records pooled and
// 128 done, 50 go back to the pool and 78 are freed after the lock is released.
void LogbookManager::returnDone()
{
    if (m_done.empty())
        return;
    std::size_t kept = 0;
    {
        std::lock_guard<LockHelper> guard(m_poolLock);
        while (kept < m_done.size() && m_pool.size() < POOL_MAX)
            m_pool.push_back(m_done[kept++]);
        m_poolCount.store(m_pool.size(), std::memory_order_relaxed);
    }
    for (std::size_t i = kept; i < m_done.size(); ++i)
        std::free(m_done[i]);
    m_done.clear();
}

// Swaps the whole queue into m_cache, so producers are held up only for the swap and the records
// are then read without a lock. m_cache is cleared first, which gives producers an empty vector
// that keeps its capacity. The caller must put each record it gets into m_done.
bool LogbookManager::takeLine(LogLine *&line)
{
    if (m_cacheNext >= m_cache.size()) {
        returnDone();
        m_cache.clear();
        m_cacheNext = 0;
        if (m_queueCount.load(std::memory_order_relaxed) > 0) {
            std::lock_guard<LockHelper> guard(m_queueLock);
            m_queue.swap(m_cache);
            m_queueCount.store(0, std::memory_order_relaxed);
        }
    }
    if (m_cacheNext >= m_cache.size())
        return false;
    line = m_cache[m_cacheNext++];
    return true;
}

void LogbookManager::run()
{
    // Set before writeStartLines(), whose lines would otherwise be refused by the filter.
    m_running.store(true);
    // The recheck interval counts from the start, fixed before startWriter() returns.
    std::int64_t lastCheck = nowSeconds();
    writeStartLines();
    m_startSemaphore.release(1);

    // Lines sent to each logger's file since its last flush.
    int flushCounts[LOGGER_MAX] = {};
    for (;;) {
        LogLine *line = nullptr;
        while (takeLine(line)) {
            if (line->type != 0) {
                applyQueuedChange(*line);
                LoggerRecord &logger = m_loggers[line->loggerId];
                // Closing the file after any change makes the next line reopen it under the new
                // settings, such as another folder. Files are opened for appending, so an
                // unchanged path simply continues.
                if (logger.file != nullptr) {
                    std::fclose(logger.file);
                    logger.file = nullptr;
                }
                m_done.push_back(line);
                continue;
            }
            writeLine(line, flushCounts);
        }

        // Reached when takeLine() finds nothing more, so flushing happens once per batch and not
        // per line. Files of disabled loggers are closed here too.
        const int highest = m_highestId.load(std::memory_order_acquire);
        for (int id = 0; id <= highest; ++id) {
            LoggerRecord &logger = m_loggers[id];
            if (logger.enable) {
                if (flushCounts[id] > 0) {
                    if (logger.file != nullptr)
                        std::fflush(logger.file);
                    flushCounts[id] = 0;
                }
            } else if (logger.file != nullptr) {
                std::fclose(logger.file);
                logger.file = nullptr;
            }
        }

        {
            // The condition variable needs the std::mutex inside the lock helper. The condition is
            // also tested before waiting, so a notification sent while the writer was busy is not
            // missed.
            std::unique_lock<std::mutex> lock(m_queueLock.mutex());
            m_queueGrown.wait_for(lock, IDLE_WAIT,
                                  [this] { return m_queue.size() >= WAKE_WRITER_AT || !m_running.load(); });
        }
        // Ends only when stopped and with an empty queue, so records that arrived during the wait
        // get another pass.
        if (!m_running.load() && m_queueCount.load() == 0)
            break;

        const int interval = m_recheckInterval.load();
        // Whole seconds and a strict comparison: with an interval of 5 the file is read again once
        // the difference reaches 6.
        if (interval != 0 && nowSeconds() - lastCheck > interval) {
            recheckConfigFile();
            lastCheck = nowSeconds();
        }
    }

    // closeLogger() also clears the enable flag, so these loggers have to be enabled again before
    // a later run accepts their lines.
    const int highest = m_highestId.load(std::memory_order_acquire);
    for (int id = 0; id <= highest; ++id) {
        if (m_loggers[id].enable)
            closeLogger(id);
    }
}

// Checks enable flag and level once more, because a change queued ahead of this line may have
// altered them. Whatever happens, the record ends up in m_done.
void LogbookManager::writeLine(LogLine *line, int *flushCounts)
{
    m_linesTaken.store(m_linesTaken.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    LoggerRecord &logger = m_loggers[line->loggerId];
    if (logger.enable && line->level >= logger.level) {
        if (logger.display)
            showColorText(line->text, line->level);
        notifyLogCallbackSink(line);
        if (logger.outfile) {
            // A line whose file cannot be opened has reached the console and the sink but is not
            // counted as written.
            if (!openLogger(line)) {
                m_done.push_back(line);
                return;
            }
            const std::size_t length = static_cast<std::size_t>(line->length);
            if (logger.file != nullptr && length > 0) {
                // After a short write the file is closed, and the next line for this logger tries
                // to open it again.
                if (std::fwrite(line->text, 1, length, logger.file) < length) {
                    std::fclose(logger.file);
                    logger.file = nullptr;
                }
            }
            logger.fileBytes += length;
            ++flushCounts[line->loggerId];
        }
        // Lines for loggers without file output count as well. Only the writer changes these
        // counters, so a plain load and store suffices.
        m_linesWritten.store(m_linesWritten.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        m_bytesWritten.store(m_bytesWritten.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(line->length),
                             std::memory_order_relaxed);
    }
    m_done.push_back(line);
}

// Picks the file by the time of the line, not the current time, so a line logged just before
// midnight and written after it still goes to its own day's file. Returns true with an open file,
// which is the present one unless the day or the size calls for another.
bool LogbookManager::openLogger(LogLine *line)
{
    LoggerRecord &logger = m_loggers[line->loggerId];
    if (line->time >= logger.fileDay && line->time < logger.fileDayEnd) {
        // Tested before the write, so a file may pass the limit by its last line: with a limit of
        // 1, the first line after the size exceeds 1048576 bytes goes to the next index. The cast
        // keeps the product from overflowing 32 bits.
        if (logger.fileBytes > static_cast<std::uint64_t>(logger.limitsize) * 1048576u) {
            ++logger.fileIndex;
            if (logger.file != nullptr) {
                std::fclose(logger.file);
                logger.file = nullptr;
            }
        }
    } else {
        logger.fileIndex = 0;
        if (logger.file != nullptr) {
            std::fclose(logger.file);
            logger.file = nullptr;
        }
    }
    if (logger.file != nullptr)
        return true;

    logger.fileOpenTime = line->time;
    logger.fileBytes = 0;
    std::tm date{};
    platform::localTime(line->time, date);
    // Both ends of the day are computed separately, since a local day can last 23 or 25 hours when
    // the clocks change.
    logger.fileDay = platform::localMidnight(line->time);
    logger.fileDayEnd = platform::nextLocalMidnight(line->time);

    char part[64];
    std::string path = logger.path;
    if (logger.monthdir) {
        std::snprintf(part, sizeof(part), "%04d_%02d/", date.tm_year + 1900, date.tm_mon + 1);
        path += part;
    }
    if (!platform::isDirectory(path))
        platform::makeFolders(path);
    // The index is padded to three digits, so the third file of a day ends in "_002.log".
    std::snprintf(part, sizeof(part), "%04d%02d%02d_%03u.log", date.tm_year + 1900, date.tm_mon + 1,
                  date.tm_mday, logger.fileIndex);
    path += part;

    logger.file = std::fopen(path.c_str(), "ab");
    if (logger.file == nullptr) {
        showColorText("!!!!!!!!!!!!!!!!!!!!!!!!!! \r\n", LOG_FATAL);
        std::string message = "logbook: can not open log file " + path + ". \r\n";
        showColorText(message.c_str(), LOG_FATAL);
        showColorText("!!!!!!!!!!!!!!!!!!!!!!!!!! \r\n", LOG_FATAL);
        // Turns file output off so that the failure is not repeated and reported for each line;
        // setFileOutput() turns it on again.
        logger.outfile = false;
        return false;
    }
    // Allocated once per logger and reused for each later file, as the buffer has to live as long
    // as the stream uses it. If the allocation fails, stdio's own buffer stays in use. setvbuf()
    // must come before any other operation on the stream.
    std::unique_ptr<char[]> &buffer = m_fileBuffers[line->loggerId];
    if (!buffer)
        buffer.reset(new (std::nothrow) char[FILE_BUFFER_SIZE]);
    if (buffer)
        std::setvbuf(logger.file, buffer.get(), _IOFBF, FILE_BUFFER_SIZE);
    // Text already in the file counts toward the size limit, so after a restart a full file makes
    // the next line move on to the next index.
    const long long size = platform::openFileSize(logger.file);
    logger.fileBytes = size > 0 ? static_cast<std::uint64_t>(size) : 0;

    if (logger.reserve > 0) {
        const std::int64_t now = nowSeconds();
        // Old files are looked at only once more than seven are remembered. The front is the
        // oldest: with now at 10000 and a reserve of 3600, entries opened before 6400 are removed.
        if (logger.history.size() > 7) {
            while (!logger.history.empty() && logger.history.front().first < now - logger.reserve) {
                // Never the file just opened: removing it would lose what is written next.
                if (logger.history.front().second != path)
                    std::remove(logger.history.front().second.c_str());
                logger.history.pop_front();
            }
        }
        // Reopening the same file, for example after a setting change, adds no second entry and
        // keeps its first opening time.
        if (logger.history.empty() || logger.history.back().second != path)
            logger.history.emplace_back(now, path);
    }
    return true;
}

void LogbookManager::closeLogger(int loggerId)
{
    LoggerRecord &logger = m_loggers[loggerId];
    logger.enable = false;
    if (logger.file != nullptr) {
        std::fclose(logger.file);
        logger.file = nullptr;
    }
}

// The lock lets one coloured text finish before the next begins, as producers and the writer both
// print here. Levels outside LOG_INFO to LOG_FATAL have no colour to set and skip it.
void LogbookManager::showColorText(const char *text, int level)
{
    if (level < LOG_INFO || level > LOG_FATAL) {
        platform::writePlain(text);
        return;
    }
    std::lock_guard<LockHelper> guard(m_consoleLock);
    platform::writeColored(text, levelColor(level));
}

} // namespace logbook
} // namespace vireo
