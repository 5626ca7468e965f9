/*
 * Gives the log tests control over what a writer otherwise takes from its surroundings: the time,
 * the moment it goes on, and where output lands. The fixture sets clock, folder and sink before a
 * test starts the writer, and the sink's two semaphores pass control between writer and test.
 */
#include "tests/log/logtestsupport.h"

#include "tools/log/logcallto.h"

#include <QFile>
#include <QMutexLocker>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace logtest {

void CaptureSink::onLogLine(const std::string &line)
{
    // The exchange makes the hold one-shot. m_held tells the test that the writer is inside,
    // m_gate keeps it there. The mutex is taken only afterwards, so lines() does not block on a
    // held writer.
    if (m_hold.exchange(false)) {
        m_held.release();
        m_gate.acquire();
    }
    QMutexLocker locker(&m_mutex);
    m_lines << QByteArray::fromStdString(line);
}

QList<QByteArray> CaptureSink::lines() const
{
    QMutexLocker locker(&m_mutex);
    return m_lines;
}

std::atomic<std::int64_t> fakeNowMs{0};

std::int64_t fakeClock()
{
    return fakeNowMs.load();
}

std::int64_t localMs(int year, int month, int day, int hour, int minute, int second, int ms)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // With -1, mktime works out daylight saving itself from the local zone. The shifts above turn
    // March 2021 into month 2 and year 121.
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm)) * 1000 + ms;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void logTo(vireo::logbook::ILogbookManager &manager, int level, const char *file, int lineNo,
           const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    vireo::logbook::logFormatTo(manager, 0, level, file, lineNo, format, args);
    va_end(args);
}

ManagerFixture::ManagerFixture()
{
    fakeNowMs = localMs(2021, 3, 5, 9, 7, 2, 45);
    manager.setClock(fakeClock);
    manager.setLogFolder(0, folder().toLocal8Bit().constData());
    manager.setConsoleEcho(0, false);
    manager.setLogCallbackSink(&sink);
}

ManagerFixture::~ManagerFixture()
{
    // A held writer could not finish, so it is released before stopWriter waits for it.
    sink.letGo();
    manager.stopWriter();
}

StdoutCapture::StdoutCapture()
{
    // Text still buffered belongs to the old output, so it goes out before the switch.
    std::fflush(stdout);
    m_path = m_dir.filePath(QStringLiteral("stdout.txt"));
    const int fd = ::open(m_path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
}

StdoutCapture::~StdoutCapture()
{
    std::fflush(stdout);
    if (m_saved >= 0) {
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
}

QByteArray StdoutCapture::text()
{
    std::fflush(stdout);
    return readFile(m_path);
}

TimeZoneScope::TimeZoneScope(const char *tz)
    : m_old(qgetenv("TZ"))
    , m_hadOld(qEnvironmentVariableIsSet("TZ"))
{
    qputenv("TZ", tz);
    ::tzset();
}

TimeZoneScope::~TimeZoneScope()
{
    // An empty m_old alone would not tell an empty TZ from an unset one.
    if (m_hadOld)
        qputenv("TZ", m_old);
    else
        qunsetenv("TZ");
    ::tzset();
}

} // namespace logtest
