/*
 * Checks which folder applicationDataRoot chooses: APPDATA first, then XDG_DATA_HOME, then
 * .local/share below HOME. Each row is applied to the real environment of the process through
 * EnvScope objects, which put the former values back when the test function returns.
 */
#include "platform/appdata.h"
#include "tests/support/testregistry.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Sets or clears an environment variable while it lives.
class EnvScope
{
public:
    // The old state is read before the body changes it. The value is ignored when set is false.
    EnvScope(const char *name, const QByteArray &value, bool set)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_had(qEnvironmentVariableIsSet(name))
    {
        if (set)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~EnvScope()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    QByteArray m_old;
    // Kept apart from m_old because qgetenv returns an empty array for an empty variable as well
    // as for an unset one.
    bool m_had;
};

} // namespace

class AppDataTest : public QObject
{
    Q_OBJECT

private slots:
    void root_data()
    {
        QTest::addColumn<bool>("appDataSet");
        QTest::addColumn<QString>("appData");
        QTest::addColumn<bool>("xdgSet");
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("expected"); // "~" stands for HOME
        // The slash at the end is dropped from the result.
        QTest::newRow("APPDATA") << true << "/srv/appdata/" << true << "/srv/xdg" << "/srv/appdata";
        QTest::newRow("empty APPDATA") << true << "" << true << "/srv/xdg" << "/srv/xdg";
        QTest::newRow("XDG_DATA_HOME") << false << "" << true << "/srv/xdg/" << "/srv/xdg";
        // A relative path is passed over as if the variable were not set.
        QTest::newRow("relative XDG_DATA_HOME") << false << "" << true << "data" << "~/.local/share";
        QTest::newRow("nothing set") << false << "" << false << "" << "~/.local/share";
    }

    void root()
    {
        QFETCH(bool, appDataSet);
        QFETCH(QString, appData);
        QFETCH(bool, xdgSet);
        QFETCH(QString, xdg);
        QFETCH(QString, expected);
        QTemporaryDir home;
        // HOME points to a temporary folder, so the fallback rows do not depend on the user's own
        // home.
        EnvScope homeScope("HOME", home.path().toLocal8Bit(), true);
        EnvScope appDataScope("APPDATA", appData.toLocal8Bit(), appDataSet);
        EnvScope xdgScope("XDG_DATA_HOME", xdg.toLocal8Bit(), xdgSet);
        expected.replace(QLatin1Char('~'), home.path());
        QCOMPARE(platform::applicationDataRoot(), expected);
    }
};

AW_TEST_CLASS(AppDataTest)
#include "appdatatest.moc"
