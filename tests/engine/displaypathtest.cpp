/*
 * Checks two pieces of path logic without starting any task. The folder shown for a list of
 * install folders must come out the same from a scan result and from a recorded setup, so each
 * data row is run through both types. The server path of a package must be its folder and file
 * name joined by a slash, for plug-ins and for the client alike.
 */
#include "engine/scanlocalinstalledsoft.h"
#include "engine/setupinfo.h"
#include "engine/sitedata.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// The folder a selection row stands for, and where a package lies on the server.
class DisplayPathTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // These folders must exist: the rows that expect "@/A/B" differ from the "@/none/x" row in
        // that the folder above the first one is really there.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("A/B/x")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("A/B/y")));
    }

    void displayPath_data()
    {
        QTest::addColumn<QStringList>("folders"); // "@" stands for the temporary folder
        QTest::addColumn<QString>("expected");

        QTest::newRow("none") << QStringList() << QString();
        QTest::newRow("one, as stored") << QStringList{"D:\\A\\B\\x"} << QStringLiteral("D:\\A\\B\\x");
        // A single folder is returned untouched, its trailing slash included.
        QTest::newRow("one, not cleaned") << QStringList{"@/A/B/x/"} << QStringLiteral("@/A/B/x/");
        QTest::newRow("two: the folder above the first")
            << QStringList{"@/A/B/x", "@/A/B/y"} << QStringLiteral("@/A/B");
        // Only the first folder counts: "@/A/B/y" gives "@/A/B", whatever the other two are.
        QTest::newRow("three, second elsewhere") << QStringList{"@/A/B/y", "/elsewhere", "@/A"}
                                                 << QStringLiteral("@/A/B");
        QTest::newRow("two, nothing above the first")
            << QStringList{"@/none/x", "@/A/B/y"} << QStringLiteral("@/none/x");
    }

    void displayPath()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, expected);
        for (QString &folder : folders)
            folder.replace(QLatin1Char('@'), dir.path());
        expected.replace(QLatin1Char('@'), dir.path());

        InstalledSoftInfo found;
        found.installPaths = folders;
        PluginSetupInfo recorded;
        recorded.install_path = folders;
        QCOMPARE(found.displayPath(), expected);
        QCOMPARE(recorded.displayPath(), expected);
    }

    void remotePath()
    {
        CgVersionInfo version;
        version.download_path = QStringLiteral("plugins/maya");
        version.plugin_file = QStringLiteral("kg_maya2018.7z");
        QCOMPARE(remoteFilePath(version), QStringLiteral("plugins/maya/kg_maya2018.7z"));

        ClientInfo client;
        // The %1 and %2 must come through literally; joining the parts with chained arg() calls
        // could replace them.
        client.download_path = QStringLiteral("client/%1");
        client.client_file = QStringLiteral("setup %2.exe");
        QCOMPARE(remoteFilePath(client), QStringLiteral("client/%1/setup %2.exe"));
    }
};

AW_TEST_CLASS(DisplayPathTest)
#include "displaypathtest.moc"
