#include "platform/registrystore.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/testregistry.h"

#include <QFile>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace {

// Parent of the first two sections of HandWritten, so tests reach them by appending a key name.
const char *const Uninstall = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// A store as a person would write it: whole key paths as sections, either separator.
const char *const HandWritten =
    "[HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\k1]\n"
    "DisplayName=Kestrelgrid Client\n"
    "InstallLocation=/opt/kestrelgrid/client\n"
    "UninstallString=\"C:\\\\Program Files\\\\Kestrelgrid\\\\uninst.exe\"\n"
    "Publisher=Kestrelgrid, Inc.\n"
    "\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Old Client (x86)]\n"
    "DisplayName=\"Old, Client\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE/SOFTWARE/Autodesk/Maya/2018/Setup/InstallPath]\n"
    "MAYA_INSTALL_LOCATION=/opt/autodesk/maya2018\n"
    "Count=3\n";

} // namespace

class RegistryStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // cleanup has already destroyed the former sandbox. This matters because reset builds the
        // new object before it deletes an old one, and their changes to the environment would
        // overlap.
        m_env.reset(new SandboxEnvironment);
        QVERIFY(m_env->isValid());
    }
    void cleanup() { m_env.reset(); }

    void storePath()
    {
        QCOMPARE(platform::registryStorePath(), m_env->path("registry.ini"));
        // An empty variable counts as not set: both lead to the default path below the home
        // folder.
        m_env->set(platform::RegistryStoreEnv, "");
        QCOMPARE(platform::registryStorePath(), m_env->path("home/.config/Kestrelgrid/registry.ini"));
        m_env->unset(platform::RegistryStoreEnv);
        QCOMPARE(platform::registryStorePath(), m_env->path("home/.config/Kestrelgrid/registry.ini"));
    }

    void readsHandWrittenStore_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");

        const QString uninstall = QLatin1String(Uninstall);
        QTest::newRow("backslash section") << uninstall + "\\k1" << "DisplayName" << "Kestrelgrid Client";
        QTest::newRow("slash key path") << QString(uninstall + "/k1").replace('\\', '/') << "InstallLocation"
                                        << "/opt/kestrelgrid/client";
        // Separators at the start, doubled or at the end of the path are ignored.
        QTest::newRow("extra separators") << "\\" + uninstall + "\\\\k1\\" << "DisplayName" << "Kestrelgrid Client";
        // Neither the key path nor the value name is matched by case.
        QTest::newRow("other case") << uninstall.toLower() + "\\K1" << "displayname" << "Kestrelgrid Client";
        // The file holds doubled backslashes inside quotes; the value read has single ones.
        QTest::newRow("escaped backslashes") << uninstall + "\\k1" << "UninstallString"
                                             << "C:\\Program Files\\Kestrelgrid\\uninst.exe";
        // An INI reader such as QSettings takes an unquoted comma as a list separator, yet the
        // text has to come back whole.
        QTest::newRow("unquoted comma") << uninstall + "\\k1" << "Publisher" << "Kestrelgrid, Inc.";
        QTest::newRow("quoted comma, odd key name") << uninstall + "\\Old Client (x86)" << "DisplayName"
                                                    << "Old, Client";
        QTest::newRow("slash section") << "HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\Maya\\2018\\Setup\\InstallPath"
                                       << "MAYA_INSTALL_LOCATION" << "/opt/autodesk/maya2018";
        // The number is read as text here.
        QTest::newRow("number") << "HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\Maya\\2018\\Setup\\InstallPath"
                                << "Count" << "3";
        // A value name may itself contain a path, which continues from the key.
        QTest::newRow("value through name") << uninstall << "k1\\DisplayName" << "Kestrelgrid Client";
        QTest::newRow("missing value") << uninstall + "\\k1" << "Version" << QString();
        QTest::newRow("missing key") << uninstall + "\\k2" << "DisplayName" << QString();
        // k1 exists, but only as a key with values below it, so reading it as a value finds
        // nothing.
        QTest::newRow("key, not value") << uninstall << "k1" << QString();
        QTest::newRow("empty value name") << uninstall + "\\k1" << "" << QString();
        // The same path under another root is a different key; there is no fallback between the
        // roots.
        QTest::newRow("other root") << "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\k1"
                                    << "DisplayName" << QString();
    }

    void readsHandWrittenStore()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, expected);

        writeStore(HandWritten);
        QCOMPARE(platform::readRegistryText(key, value), expected);
        // Null and empty strings compare equal above, so this line tells them apart: a null
        // expected text means that there must be no value at all.
        QCOMPARE(platform::readRegistryValue(key, value).isValid(), !expected.isNull());
    }

    void listsSubKeysAndValues()
    {
        writeStore(HandWritten);
        const QString uninstall = QLatin1String(Uninstall);
        QCOMPARE(platform::registrySubKeys(uninstall), QStringList({"k1", "Old Client (x86)"}));
        // Only the direct children are listed, here Microsoft without the levels below it.
        QCOMPARE(platform::registrySubKeys("hkey_current_user/software"), QStringList({"Microsoft"}));
        // An empty path lists the roots.
        QCOMPARE(platform::registrySubKeys(QString()), QStringList({"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"}));
        QCOMPARE(platform::registrySubKeys(uninstall + "\\k1"), QStringList());
        QCOMPARE(platform::registrySubKeys("HKEY_CURRENT_USER\\Nope"), QStringList());
        // The names come in alphabetical order: Publisher stands after UninstallString in the file
        // but before it here.
        QCOMPARE(platform::registryValueNames(uninstall + "\\k1"),
                 QStringList({"DisplayName", "InstallLocation", "Publisher", "UninstallString"}));
        // This key has sub keys but no values of its own, and sub keys are not reported as values.
        QCOMPARE(platform::registryValueNames(uninstall), QStringList());
    }

    void missingStoreIsEmpty()
    {
        QVERIFY(!QFileInfo::exists(platform::registryStorePath()));
        QCOMPARE(platform::readRegistryText(QLatin1String(Uninstall) + "\\k1", "DisplayName"), QString());
        QCOMPARE(platform::registrySubKeys("HKEY_CURRENT_USER"), QStringList());
        // Reading and listing must not create the store.
        QVERIFY(!QFileInfo::exists(platform::registryStorePath()));
    }

    void writesAndReadsBack()
    {
        // Without the variable the write goes to the default path, which lies in the sandbox's
        // home.
        m_env->unset(platform::RegistryStoreEnv);
        const QString key = QLatin1String(Uninstall) + "\\New Client";
        // Backslashes and a comma both have a special meaning in INI files, so this value shows
        // whether writing and reading agree on the escaping.
        const QString tricky = "C:\\Program Files\\New, Client\\uninst.exe";
        QVERIFY(platform::writeRegistryValue(key, "UninstallString", tricky));
        QVERIFY(platform::writeRegistryValue(key, "DisplayName", "New Client"));
        QVERIFY(QFileInfo::exists(m_env->path("home/.config/Kestrelgrid/registry.ini")));

        QCOMPARE(platform::readRegistryText(key, "UninstallString"), tricky);
        QCOMPARE(platform::readRegistryText(key, "DisplayName"), QStringLiteral("New Client"));

        // Another spelling of the same key and value updates the stored entry.
        QVERIFY(platform::writeRegistryValue(key.toUpper(), "displayname", "Renamed"));
        // The spelling used first is kept: the upper-case key adds no second entry, and
        // DisplayName keeps its capitals while its value changes.
        QCOMPARE(platform::registrySubKeys(Uninstall), QStringList({"New Client"}));
        QCOMPARE(platform::registryValueNames(key), QStringList({"DisplayName", "UninstallString"}));
        QCOMPARE(platform::readRegistryText(key, "DisplayName"), QStringLiteral("Renamed"));

        // A plain INI reader sees the key path as groups.
        QSettings plain(platform::registryStorePath(), QSettings::IniFormat);
        QCOMPARE(plain.value("HKEY_CURRENT_USER/SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/"
                             "New Client/DisplayName")
                     .toString(),
                 QStringLiteral("Renamed"));
    }

    void refusesWhatItCannotWrite()
    {
        // A value needs both a key and a name; leaving out either one makes the write fail.
        QVERIFY(!platform::writeRegistryValue("HKEY_CURRENT_USER", "", "x"));
        QVERIFY(!platform::writeRegistryValue("", "Name", "x"));
        // Folders cannot be created below /proc, even by root, so the store cannot be written
        // there.
        m_env->set(platform::RegistryStoreEnv, "/proc/aw-no-such-place/registry.ini");
        QVERIFY(!platform::writeRegistryValue("HKEY_CURRENT_USER\\k", "Name", "x"));
    }

private:
    void writeStore(const char *text)
    {
        // The path comes from the current sandbox, so the sandbox must exist before this is
        // called.
        QFile file(platform::registryStorePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The text reaches the disk when file is destroyed on return, before the caller reads the
        // store.
        file.write(text);
    }

    // Owns the sandbox of the running test; init fills it and cleanup empties it.
    std::unique_ptr<SandboxEnvironment> m_env;
};

AW_TEST_CLASS(RegistryStoreTest)
#include "registrystoretest.moc"
