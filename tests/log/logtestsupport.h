#pragma once

#include "tools/log/logbookmanager.h"
#include "tools/log/logcall.h"
#include "tools/log/logcallbacksink.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <cstdint>

namespace logtest {

// Collects the lines the writer outputs; can hold the writer inside its first line.
class CaptureSink : public LogCallbackSink
{
public:
    void onLogLine(const std::string &line) override;

    void holdNextLine() { m_hold = true; }
    bool waitUntilHeld(int timeoutMs = 5000) { return m_held.tryAcquire(1, timeoutMs); }
    void letGo() { m_gate.release(); }
    QList<QByteArray> lines() const;

private:
    mutable QMutex m_mutex;
    QList<QByteArray> m_lines;
    std::atomic<bool> m_hold{false};
    QSemaphore m_held;
    QSemaphore m_gate;
};

// A clock the tests set: milliseconds since 1970.
extern std::atomic<std::int64_t> fakeNowMs;
std::int64_t fakeClock();

// Milliseconds since 1970 of a local date and time.
std::int64_t localMs(int year, int month, int day, int hour, int minute, int second, int ms = 0);

QByteArray readFile(const QString &path);

// The log call for logger 0 of `manager`.
void logTo(vireo::logbook::ILogbookManager &manager, int level, const char *file, int lineNo,
           const char *format, ...) __attribute__((format(printf, 5, 6)));

// A manager writing into a temporary folder, console echo off, lines also collected by `sink`,
// time from fakeClock. Stops the writer (letting a held sink go first) when it goes.
struct ManagerFixture {
    ManagerFixture();
    ~ManagerFixture();
    QString folder() const { return dir.path() + QStringLiteral("/logs/"); }

    CaptureSink sink;
    QTemporaryDir dir;
    vireo::logbook::LogbookManager manager;
};

// Sends standard output to a temporary file while it lives.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    QByteArray text(); // what was written so far

private:
    int m_saved = -1;
    QTemporaryDir m_dir;
    QString m_path;
};

// Sets TZ for a test and restores it afterwards.
class TimeZoneScope
{
public:
    explicit TimeZoneScope(const char *tz);
    ~TimeZoneScope();

private:
    QByteArray m_old;
    bool m_hadOld;
};

} // namespace logtest
