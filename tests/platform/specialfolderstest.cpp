/*
 * Checks how platform::specialFolderPath turns a numeric folder id into a path, inside a
 * SandboxEnvironment built anew for each run. The table rows give an id and the expected path
 * relative to the sandbox, and mapsEachFolder makes that path absolute before comparing. The other
 * tests cover the fallback when XDG_DATA_DIRS is unset and check that a lookup leaves the disk
 * alone.
 */
#include "platform/specialfolders.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/testregistry.h"

#include <QFile>
#include <QtTest>

#include <memory>

class SpecialFoldersTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test calls init() and cleanup() around every data row, not just around every test
        // function, so each row gets a sandbox object of its own.
        m_env.reset(new SandboxEnvironment);
        QVERIFY(m_env->isValid());
    }
    void cleanup() { m_env.reset(); }

    void mapsEachFolder_data()
    {
        QTest::addColumn<bool>("userDirs");
        QTest::addColumn<int>("csidl");
        QTest::addColumn<QString>("expected");

        QTest::newRow("desktop") << false << int(platform::CsidlDesktop) << "home/Desktop";
        QTest::newRow("documents") << false << int(platform::CsidlMyDocuments) << "home/Documents";
        QTest::newRow("desktop, user dirs") << true << int(platform::CsidlDesktop) << "home/Bureau";
        QTest::newRow("documents, user dirs") << true << int(platform::CsidlMyDocuments) << "home/Mes documents";
        QTest::newRow("roaming app data") << false << int(platform::CsidlAppData) << "home/.config";
        QTest::newRow("local app data") << false << int(platform::CsidlLocalAppData) << "appdata/programs";
        QTest::newRow("profile") << false << int(platform::CsidlProfile) << "home";
        QTest::newRow("common app data") << false << int(platform::CsidlCommonAppData) << "shared/share1";
        QTest::newRow("common documents") << false << int(platform::CsidlCommonDocuments) << "shared/share1";
        QTest::newRow("common programs") << false << int(platform::CsidlCommonPrograms)
                                         << "shared/share1/applications";
        // An id without a mapping must give an empty path. The null QString tells mapsEachFolder
        // not to put the sandbox folder in front of it.
        QTest::newRow("unknown number") << false << 38 << QString();
        QTest::newRow("negative number") << false << -1 << QString();
    }

    void mapsEachFolder()
    {
        QFETCH(bool, userDirs);
        QFETCH(int, csidl);
        QFETCH(QString, expected);

        if (userDirs) {
            QFile file(m_env->path("home/.config/user-dirs.dirs"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file object goes out of scope at the end of this block, which flushes and closes
            // it before the lookup below.
            file.write("XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"\n");
        }
        const QString want = expected.isNull() ? QString() : m_env->path(expected);
        QCOMPARE(platform::specialFolderPath(csidl), want);
    }

    void sharedFoldersWithoutXdgList()
    {
        // Without the variable, the expected folder is the first default of the XDG specification,
        // which lists /usr/local/share ahead of /usr/share.
        m_env->unset("XDG_DATA_DIRS");
        QCOMPARE(platform::specialFolderPath(platform::CsidlCommonAppData), QStringLiteral("/usr/local/share"));
        QCOMPARE(platform::specialFolderPath(platform::CsidlCommonPrograms),
                 QStringLiteral("/usr/local/share/applications"));
    }

    void createsNothing()
    {
        platform::specialFolderPath(platform::CsidlDesktop);
        platform::specialFolderPath(platform::CsidlMyDocuments);
        QVERIFY(!QFileInfo::exists(m_env->path("home/Desktop")));
        QVERIFY(!QFileInfo::exists(m_env->path("home/Documents")));
    }

private:
    std::unique_ptr<SandboxEnvironment> m_env;
};

AW_TEST_CLASS(SpecialFoldersTest)
#include "specialfolderstest.moc"
