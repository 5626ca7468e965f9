/*
 * Checks the text lines DemoRecords produces for an installation and for the difference between
 * two of them. Each test builds a small fake installation under a temporary base folder: a JSON
 * record, a file list and the listed files. It then reads that back through DemoRecords::read and
 * compares the resulting lines word for word. init() has to run first, because it sets the base
 * folder from which the helpers derive their paths. No installer is run; record() plays that part.
 */
#include "demo/driver/demorecords.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// The run command's summary comes from what the program recorded ("setting.json" and the file
// lists) and from the files themselves, never from what a run was meant to do.
class DemoRecordsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_base;

    QString dataDir() const { return m_base + QStringLiteral("/appdata/Kestrelgrid/Plugin-client"); }

    // A failed QVERIFY returns only from this helper, so the test is marked as failed but the
    // caller carries on. An existing file is truncated, so a second record() in one test replaces
    // the earlier state instead of adding to it.
    static void write(const QString &path, const QByteArray &content)
    {
        // QFile::open creates no folders, so the parent has to exist first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Writes "setting.json" the way the program does: the Maya 2018 plug-in with a file list
    // of two files (written when `filesThere`), and the client record.
    void record(bool plugin, bool pluginInstalled, bool clientInstalled, bool filesThere)
    {
        const QString folder = m_base + QStringLiteral("/apps/maya/2018/scripts");
        const QString list = dataDir() + QStringLiteral("/2018/file_list.json");
        const QStringList files{folder + QStringLiteral("/a.py"), folder + QStringLiteral("/b/c.mel")};
        QJsonArray plugins;
        if (plugin) {
            plugins.append(QJsonObject{{"cg_name", "2018"}, {"cg_type", "Maya"}, {"version", "2.4.0"},
                                       {"file_list", list}, {"is_installed", pluginInstalled},
                                       {"install_path", QJsonArray{folder}}});
            // The list is written even when the files it names are absent; that is how a record
            // and its list can outlive the uninstalled files.
            write(list, QJsonDocument(QJsonObject{{"file_list", QJsonArray::fromStringList(files)}}).toJson());
        }
        for (const QString &f : files) {
            if (filesThere)
                write(f, "x");
            else
                QFile::remove(f);
        }
        const QString clientDir = m_base + QStringLiteral("/xdg/data/Kestrelgrid/Plugin-client");
        // Without a client the whole folder goes, not just the one file, while the record below
        // still names it.
        if (clientInstalled)
            write(clientDir + QStringLiteral("/bin/kgclient"), "x");
        else
            QDir(clientDir).removeRecursively();
        const QJsonObject client{{"install_path", clientDir}, {"is_installed", clientInstalled},
                                 {"soft_name", "Kestrelgrid"}, {"uninst_path", clientDir}, {"version", "3.2.0"}};
        write(dataDir() + QStringLiteral("/local/setting.json"),
              QJsonDocument(QJsonObject{{"client_setup", client}, {"plugin_setup", plugins}}).toJson());
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The data tag gives each row its own folder: "kept" uses "sandbox-kept", and "nothing
        // recorded" uses "sandbox-nothing-recorded". A test without rows has no tag and gets plain
        // "sandbox-".
        m_base = m_dir.path() + QStringLiteral("/sandbox-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        QDir(m_base).removeRecursively();
        QVERIFY(QDir().mkpath(m_base));
    }

    void changesOfARun_data()
    {
        QTest::addColumn<int>("before"); // 0 nothing recorded, 1 plug-in and client installed
        QTest::addColumn<int>("after");  // 0 nothing recorded, 1 installed, 2 records kept but uninstalled
        QTest::addColumn<QStringList>("lines");
        // The 2 files are "a.py" and "b/c.mel" from record(); the one in a subfolder counts
        // towards the same install folder. Paths are expected relative to the base folder.
        const QString install = QStringLiteral(
            "installed Maya 2018 plug-in 2.4.0: 2 files into apps/maya/2018/scripts, "
            "listed in appdata/Kestrelgrid/Plugin-client/2018/file_list.json");
        const QString client = QStringLiteral("installed client Kestrelgrid 3.2.0: 1 file in xdg/data/Kestrelgrid/Plugin-client");
        QTest::newRow("nothing recorded") << 0 << 0 << QStringList{QStringLiteral("nothing installed or removed")};
        QTest::newRow("install") << 0 << 1 << QStringList{install, client};
        QTest::newRow("uninstall")
            << 1 << 0
            << QStringList{QStringLiteral("removed Maya 2018 plug-in 2.4.0: 0 of the 2 files listed are left, record and file list gone"),
                           QStringLiteral("removed client Kestrelgrid 3.2.0: 0 files left in xdg/data/Kestrelgrid/Plugin-client (1 before)")};
        // Differs from the row above only in the ending "kept" instead of "gone", since
        // setting.json and the file list are still on disk.
        QTest::newRow("records marked not installed")
            << 1 << 2
            << QStringList{QStringLiteral("removed Maya 2018 plug-in 2.4.0: 0 of the 2 files listed are left, record and file list kept"),
                           QStringLiteral("removed client Kestrelgrid 3.2.0: 0 files left in xdg/data/Kestrelgrid/Plugin-client (1 before)")};
        // Writing the same state twice must yield no change, although the files themselves were
        // rewritten.
        QTest::newRow("kept") << 1 << 1 << QStringList{QStringLiteral("nothing installed or removed")};
    }

    void changesOfARun()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(QStringList, lines);
        if (before == 1)
            record(true, true, true, true);
        // The state before the run travels through the run command's snapshot file.
        const DemoRecords old = DemoRecords::fromJson(
            QJsonDocument::fromJson(QJsonDocument(DemoRecords::read(dataDir()).toJson()).toJson()).object());
        // The old state has to be read before this point: once the folders are deleted, "2 files
        // listed" and "1 before" can come only from it.
        if (after == 0) {
            QDir(dataDir()).removeRecursively();
            QDir(m_base + QStringLiteral("/apps")).removeRecursively();
            QDir(m_base + QStringLiteral("/xdg")).removeRecursively();
        } else {
            // For 2 this becomes record(true, false, false, false): both records stay, marked not
            // installed, and the files are removed. For 1 all four are true.
            record(true, after == 1, after == 1, after == 1);
        }
        QCOMPARE(DemoRecords::changes(old, DemoRecords::read(dataDir()), m_base), lines);
    }

    void describesWhatIsInstalled()
    {
        // Nothing has been written yet, so the data folder does not even exist; reading it must
        // still give a usable, empty result.
        QCOMPARE(DemoRecords::read(dataDir()).describe(m_base), QStringList{QStringLiteral("nothing installed")});
        record(true, true, true, true);
        QCOMPARE(DemoRecords::read(dataDir()).describe(m_base),
                 (QStringList{QStringLiteral("Maya 2018 plug-in 2.4.0: 2 files in apps/maya/2018/scripts"),
                              QStringLiteral("client Kestrelgrid 3.2.0 in xdg/data/Kestrelgrid/Plugin-client")}));
        // The plug-in and client records remain here, but a leftover record must not be described
        // as an installation.
        record(true, false, false, false);
        QCOMPARE(DemoRecords::read(dataDir()).describe(m_base), QStringList{QStringLiteral("nothing installed")});
    }
};

AW_TEST_CLASS(DemoRecordsTest)
#include "demorecordstest.moc"
