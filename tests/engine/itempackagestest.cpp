// The list of downloaded packages in an item's folder, as the start after a killed run reads
// it: only the packages it names go, and only the one a recorded item was installed from stays.

#include "engine/itempackages.h"
#include "engine/settingconfig.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class ItemPackagesTest : public QObject
{
    Q_OBJECT

private slots:
    void settledAtStart_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("version"); // of the record

        // The folder holds "a.7z", "b.7z", "c.7z", "file_list.json", "copy_journal",
        // "uninstalling" and "user.txt" before each row.
        const QStringList others{"copy_journal", "file_list.json", "uninstalling", "user.txt"};
        const QString list = QStringLiteral("downloaded_packages");
        QTest::newRow("installed, recorded") << QByteArray("installed a.7z\n") << true
                                             << QStringList{"a.7z", "b.7z", "c.7z", list} + others << QString();
        QTest::newRow("installed, record gone") << QByteArray("installed a.7z\n") << false
                                                << QStringList{"b.7z", "c.7z"} + others << QString();
        // Killed while a newer version's package was being written: the record is still the
        // older one's, so its package stays and the part-written one goes.
        QTest::newRow("newer download under way, recorded")
            << QByteArray("installed a.7z\ndownload c.7z\n") << true << QStringList{"a.7z", "b.7z", list} + others << QString();
        QTest::newRow("download under way, recorded, no package installed")
            << QByteArray("download c.7z\n") << true << QStringList{"a.7z", "b.7z"} + others << QString();
        QTest::newRow("download under way, not recorded")
            << QByteArray("download c.7z\n") << false << QStringList{"a.7z", "b.7z"} + others << QString();
        QTest::newRow("the installed package downloaded again")
            << QByteArray("installed a.7z\ndownload a.7z\n") << true << QStringList{"b.7z", "c.7z"} + others << QString();
        // Killed between the record and the list's update: the record is the one the list
        // expected, so the package it was installed from stays and only it.
        QTest::newRow("killed after the record")
            << QByteArray("installed a.7z\ndownload c.7z\nrecording c.7z 2.5\n") << true
            << QStringList{"b.7z", "c.7z", list} + others << "2.5";
        QTest::newRow("killed after the first record")
            << QByteArray("download c.7z\nrecording c.7z 2.5\n") << true
            << QStringList{"a.7z", "b.7z", "c.7z", list} + others << "2.5";
        QTest::newRow("killed after the record, same package name")
            << QByteArray("installed a.7z\ndownload a.7z\nrecording a.7z 2.5\n") << true
            << QStringList{"a.7z", "b.7z", "c.7z", list} + others << "2.5";
        QTest::newRow("killed after the record, version with a space")
            << QByteArray("download c.7z\nrecording c.7z 2.5%20beta\n") << true
            << QStringList{"a.7z", "b.7z", "c.7z", list} + others << "2.5 beta";
        // Killed before the record was written: the older record, or none, holds.
        QTest::newRow("killed before the record")
            << QByteArray("installed a.7z\ndownload c.7z\nrecording c.7z 2.5\n") << true
            << QStringList{"a.7z", "b.7z", list} + others << "2.4";
        QTest::newRow("killed before the record, same package name")
            << QByteArray("installed a.7z\ndownload a.7z\nrecording a.7z 2.5\n") << true
            << QStringList{"b.7z", "c.7z"} + others << "2.4";
        QTest::newRow("killed before the first record")
            << QByteArray("download c.7z\nrecording c.7z 2.5\n") << false << QStringList{"a.7z", "b.7z"} + others << QString();
        QTest::newRow("recording line cut short")
            << QByteArray("download c.7z\nrecording c.7z") << true << QStringList{"a.7z", "b.7z"} + others << QString();
        QTest::newRow("percent-encoded name") << QByteArray("download %62.7z\n") << false
                                              << QStringList{"a.7z", "c.7z"} + others << QString();
        // Names that are not packages of the program's are never acted on.
        QTest::newRow("names that are no packages")
            << QByteArray("download file_list.json\ndownload copy_journal\ndownload ..%2Fx\ndownload "
                          "%2Fetc%2Fpasswd\ndownload downloaded_packages\ndownload uninstalling\nrecording copy_journal 2.5\n")
            << true << QStringList{"a.7z", "b.7z", "c.7z"} + others << "2.5";
        QTest::newRow("torn line") << QByteArray("download c.7z\ndownl") << false
                                   << QStringList{"a.7z", "b.7z"} + others << QString();
    }

    void settledAtStart()
    {
        QFETCH(QByteArray, list);
        QFETCH(bool, recorded);
        QFETCH(QStringList, left);
        QFETCH(QString, version);
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QVERIFY(TestFiles::write(data.filePath(QStringLiteral("outside/x")), "x"));
        const QString folder = data.filePath(QStringLiteral("Maya 2018"));
        for (const QString &name : {"a.7z", "b.7z", "c.7z", "file_list.json", "copy_journal", "uninstalling", "user.txt"})
            QVERIFY(TestFiles::write(folder + QLatin1Char('/') + name, name.toUtf8()));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/downloaded_packages"), list));
        // A folder without a list is not the program's to settle.
        QVERIFY(TestFiles::write(data.filePath(QStringLiteral("Maya 2019/a.7z")), "a"));

        SettingConfig records(data.filePath(QStringLiteral("local/setting.json")));
        if (recorded) {
            PluginSetupInfo plugin;
            plugin.is_installed = true;
            plugin.cg_name = QStringLiteral("Maya 2018");
            plugin.version = version;
            records.setPluginSetup(plugin);
        }
        QCOMPARE(ItemPackages::settleAll(data.path(), records), 1);

        left.sort();
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), left);
        // What the list says now keeps the same at the start after.
        ItemPackages::settleAll(data.path(), records);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), left);
        QVERIFY(QFile::exists(data.filePath(QStringLiteral("Maya 2019/a.7z"))));
        QVERIFY(QFile::exists(data.filePath(QStringLiteral("outside/x"))));
    }

    // Only item folders hold packages: a list planted in the data folder's "local" folder, or in
    // a link that leads out of the data folder, is never acted on, whatever it names.
    void onlyItemFoldersAreSettled()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QVERIFY(TestFiles::write(data + QStringLiteral("/local/setting.json"), R"({"plugin_setup":[]})"));
        QVERIFY(TestFiles::write(data + QStringLiteral("/local/downloaded_packages"),
                                 "download setting.json\ninstalled setting.json\n"));
        QVERIFY(TestFiles::write(outside + QStringLiteral("/victim.7z"), "someone else's"));
        QVERIFY(TestFiles::write(outside + QStringLiteral("/downloaded_packages"), "download victim.7z\n"));
        QVERIFY(QFile::link(outside, data + QStringLiteral("/Maya 2018")));

        SettingConfig records(data + QStringLiteral("/local/setting.json"));
        QCOMPARE(ItemPackages::settleAll(data, records), 0);
        QVERIFY(QFile::exists(data + QStringLiteral("/local/setting.json")));
        QVERIFY(QFile::exists(data + QStringLiteral("/local/downloaded_packages")));
        QVERIFY(QFile::exists(outside + QStringLiteral("/victim.7z")));
    }
};

AW_TEST_CLASS(ItemPackagesTest)
#include "itempackagestest.moc"
