/*
 * Checks conversion between UTC seconds and local time, and the search for the midnights around a
 * moment. ZoneScope fixes the time zone for one test, and utc builds the inputs and expected
 * values independently of that zone.
 */
#include "platform/localtime.h"
#include "tests/support/testregistry.h"

#include <QDateTime>
#include <QtTest>

namespace {

// Sets TZ while it lives.
class ZoneScope
{
public:
    explicit ZoneScope(const char *tz)
        : m_old(qgetenv("TZ"))
        , m_had(qEnvironmentVariableIsSet("TZ"))
    {
        // tzset has to follow each change of TZ, so that the C library takes over the new zone.
        qputenv("TZ", tz);
        ::tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

qint64 utc(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC).toSecsSinceEpoch();
}

} // namespace

class LocalTimeTest : public QObject
{
    Q_OBJECT

private slots:
    void brokenDown()
    {
        // A POSIX rule: one hour ahead of UTC, two from the last Sunday of March to the last
        // Sunday of October.
        ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
        std::tm tm{};
        QVERIFY(platform::localTime(utc(2021, 3, 5, 23, 30), tm));
        // 23:30 UTC is 00:30 on the next local day; tm counts years from 1900 and months from 0.
        QCOMPARE(tm.tm_year, 121);
        QCOMPARE(tm.tm_mon, 2);
        QCOMPARE(tm.tm_mday, 6);
        QCOMPARE(tm.tm_hour, 0);
        QCOMPARE(tm.tm_min, 30);
        QCOMPARE(platform::makeLocalTime(tm), utc(2021, 3, 5, 23, 30));
    }

    void midnights_data()
    {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<qint64>("midnight");
        QTest::addColumn<qint64>("next");
        QTest::newRow("ordinary day") << utc(2021, 3, 5, 12, 0) << utc(2021, 3, 4, 23, 0) << utc(2021, 3, 5, 23, 0);
        // This day starts at UTC+1 and ends at UTC+2, so adding 24 hours to its midnight would
        // miss the next one.
        QTest::newRow("23-hour day") << utc(2021, 3, 28, 12, 0) << utc(2021, 3, 27, 23, 0) << utc(2021, 3, 28, 22, 0);
        QTest::newRow("25-hour day, late") << utc(2021, 10, 31, 22, 30) << utc(2021, 10, 30, 22, 0)
                                           << utc(2021, 10, 31, 23, 0);
        // Midnight belongs to the day it begins.
        QTest::newRow("at midnight") << utc(2021, 3, 4, 23, 0) << utc(2021, 3, 4, 23, 0) << utc(2021, 3, 5, 23, 0);
    }

    void midnights()
    {
        QFETCH(qint64, time);
        QFETCH(qint64, midnight);
        QFETCH(qint64, next);
        ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
        QCOMPARE(platform::localMidnight(time), midnight);
        QCOMPARE(platform::nextLocalMidnight(time), next);
    }
};

AW_TEST_CLASS(LocalTimeTest)
#include "localtimetest.moc"
