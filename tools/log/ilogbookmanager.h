#pragma once

#include "tools/log/logline.h"

#include <cstdint>

class LogCallbackSink;

namespace vireo {
namespace logbook {

// The log manager: loggers and their settings, the queue of lines, the record pool and the
// writer thread. Every operation may be called from any thread.
class ILogbookManager
{
public:
    // The process-wide manager, created on first use and destroyed at exit.
    static ILogbookManager *instance();

    virtual ~ILogbookManager() = default;

    virtual bool loadConfigFile(const char *path) = 0;
    virtual bool applyConfigText(const char *text) = 0;
    virtual int CreateLogger(const char *key) = 0;
    virtual bool startWriter() = 0;
    virtual bool stopWriter() = 0;
    virtual int loggerIdForKey(const char *key) = 0;
    virtual bool acceptsLevel(int loggerId, int level) = 0;
    virtual bool queueLine(LogLine *line, const char *file, int lineNo) = 0;
    virtual bool setLoggerEnabled(int loggerId, bool enable) = 0;
    virtual bool renameLogger(int loggerId, const char *name) = 0;
    virtual bool setLogFolder(int loggerId, const char *path) = 0;
    virtual bool setMinimumLevel(int loggerId, int level) = 0;
    virtual bool setSourceSuffix(int loggerId, bool on) = 0;
    virtual bool setConsoleEcho(int loggerId, bool on) = 0;
    virtual bool setFileOutput(int loggerId, bool on) = 0;
    virtual bool setFileSizeLimit(int loggerId, unsigned megabytes) = 0;
    virtual bool setMonthFolders(int loggerId, bool on) = 0;
    virtual bool setKeepTime(int loggerId, int seconds) = 0;
    virtual bool setConfigRecheckInterval(int seconds) = 0;
    virtual bool recheckConfigFile() = 0;
    virtual bool loggerEnabled(int loggerId) = 0;
    virtual std::uint64_t linesWrittenCount() = 0;
    virtual std::uint64_t bytesWrittenCount() = 0;
    virtual std::uint64_t linesQueuedCount() = 0;
    virtual std::uint64_t linesTakenCount() = 0;
    virtual int activeLoggerCount() = 0;
    virtual LogLine *allocLine(int loggerId, int level) = 0;
    virtual void releaseLine(LogLine *line) = 0;
    virtual void setLogCallbackSink(LogCallbackSink *sink) = 0;
    virtual void notifyLogCallbackSink(LogLine *line) = 0;
};

} // namespace logbook
} // namespace vireo
