/*
 * Checks the engine's path, JSON, registry and version helpers against real folders, links, mounts
 * and environment variables. A new SandboxEnvironment is built before a test or table row and
 * dropped after it, and expected paths are built from m_env->path(), so nothing rests on the
 * machine's own folders. Tests change variables or files first, call the helper, then look at both
 * the returned value and what is on the disk. Cases that need root skip without it, and cases that
 * root's rights would spoil go on in an unprivileged child process.
 */
#include "engine/paths.h"
#include "engine/wsconfig.h"
#include "platform/registrystore.h"
#include "tests/support/exfatfolder.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The current user's own folder in the sandbox's temporary folder.
QString userTemp(const QString &tmp)
{
    // The effective user is used, as in the owner check of isPrivateFolder(). User 1000 with
    // "/tmp" gives "/tmp/addonwright-1000", so the same call gives another name after a change of
    // user.
    return tmp + "/addonwright-" + QString::number(::geteuid());
}

// Whether `path` is a folder of the current user that no one else may enter.
bool isPrivateFolder(const QString &path)
{
    // lstat() does not follow links, so a link to a private folder fails at S_ISDIR. The mask 077
    // picks the rights of group and others: 0700 leaves 0 and passes, 0750 leaves 050 and fails.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)
           && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// A file that cannot be opened reads as empty. The callers compare with text that is not empty, so
// a missing file still fails their test.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots as tests, apart from init(), cleanup() and the "_data" slots. A
// "_data" slot fills the table for the test of the same name, which then runs once per row with
// init() and cleanup() around it.
class PathsTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // reset() destroys the old object only after the new one has been built. The lives of two
        // sandboxes would overlap here if cleanup() had not emptied the pointer first.
        m_env.reset(new SandboxEnvironment);
        QVERIFY(m_env->isValid());
    }
    void cleanup() { m_env.reset(); }

    void dataFolders()
    {
        const QString data = m_env->path("appdata/Kestrelgrid/Plugin-client");
        // The helper has to run before the isDir() check, because the call itself is what creates
        // the folder. The same order holds for the other folders in this test.
        QCOMPARE(dataDir(), data);
        QVERIFY(QFileInfo(data).isDir());

        QCOMPARE(dataSubDir("Maya 2018"), data + "/Maya 2018");
        QVERIFY(QFileInfo(data + "/Maya 2018").isDir());

        const QString unpack = userTemp(m_env->path("tmp")) + "/Kestrelgrid/Plugin-client/Maya 2018";
        QCOMPARE(tempSubDir("Maya 2018"), unpack);
        QVERIFY(QFileInfo(unpack).isDir());
        QVERIFY(isPrivateFolder(userTemp(m_env->path("tmp"))));
        // absolutePath() drops the last name, so the unpack root is
        // ".../Kestrelgrid/Plugin-client", the folder that holds the items' folders.
        QCOMPARE(unpackRoot(), QFileInfo(unpack).absolutePath());
    }

    // Every call gives a new, empty, private folder below the item's unpack folder.
    void newUnpackFolders()
    {
        const QString first = newUnpackDir("Maya 2018");
        const QString second = newUnpackDir("Maya 2018");
        QVERIFY(!first.isEmpty());
        QVERIFY(first != second);
        // Both folders are checked after the second call, which shows that making the second one
        // neither removed nor filled the first.
        for (const QString &folder : {first, second}) {
            QCOMPARE(QFileInfo(folder).absolutePath(), tempSubDir("Maya 2018"));
            QVERIFY(isPrivateFolder(folder));
            // Hidden and System are needed to count dot files and broken links too; without them
            // such leftovers would pass as an empty folder.
            QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
        }
    }

    void unpackFolderIsPrivate()
    {
        const QString root = userTemp(m_env->path("tmp")) + "/Kestrelgrid";
        QVERIFY(QDir().mkpath(root));
        // Both levels get mode 0707, which isPrivateFolder() refuses (0707 & 077 is 07). The
        // folders exist before tempSubDir() runs, so the test covers tightening folders already
        // there, not just making new ones with the right mode.
        for (const QString &folder : {userTemp(m_env->path("tmp")), root}) {
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                      | QFileDevice::WriteOther | QFileDevice::ExeOther));
        }
        QVERIFY(!tempSubDir("Maya 2018").isEmpty());
        QVERIFY(isPrivateFolder(userTemp(m_env->path("tmp"))));
        QVERIFY(isPrivateFolder(root));
    }

    // A link or another user's folder where an unpack folder could be (the shared "Kestrelgrid"
    // of older versions, or the name of this user's own folder): nothing is made there, and the
    // user still gets a private folder of their own.
    void unpackFolderAvoidsForeignPlaces_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("kind");
        QTest::newRow("shared name, link") << "Kestrelgrid" << "link";
        QTest::newRow("shared name, other user") << "Kestrelgrid" << "other user";
        QTest::newRow("own name, link") << "own" << "link";
        QTest::newRow("own name, other user") << "own" << "other user";
    }

    void unpackFolderAvoidsForeignPlaces()
    {
        QFETCH(QString, place);
        QFETCH(QString, kind);
        // "own" depends on the effective user and on this row's sandbox, so the table holds only
        // the word and the path is worked out here.
        const QString foreign = place == "own" ? userTemp(m_env->path("tmp")) : m_env->path("tmp/Kestrelgrid");
        // The link's target is a real, empty folder. Anything made through the link would land in
        // it and be seen by the isEmpty() check below.
        const QString elsewhere = m_env->path("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        if (kind == "link") {
            QVERIFY(QFile::link(elsewhere, foreign));
        } else {
            if (::geteuid() != 0)
                QSKIP("changing a folder's owner needs root");
            QVERIFY(QDir().mkpath(foreign));
            // This branch runs only as root, so any owner other than 0 makes the folder foreign to
            // the current user.
            QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        }

        const QString unpack = tempSubDir("Maya 2018");
        QVERIFY(!unpack.isEmpty());
        QVERIFY(QFileInfo(unpack).isDir());
        QVERIFY(TestFiles::write(unpack + "/a.txt", "mine"));
        // Cutting off the known tail leaves the per-user folder, as in ".../tmp/NAME". If the tail
        // is missing, indexOf() gives -1 and left() returns the whole text, whose parent is not
        // "tmp", so the next check fails.
        const QString own = unpack.left(unpack.indexOf("/Kestrelgrid/Plugin-client/Maya 2018"));
        QCOMPARE(QFileInfo(own).absolutePath(), m_env->path("tmp"));
        // In the "own" rows the usual name is taken, so the folder must have got another name
        // directly below "tmp". In the "Kestrelgrid" rows the usual name is still free.
        QVERIFY2(own != foreign, qPrintable(own));
        QVERIFY(isPrivateFolder(own));
        QVERIFY(QDir(elsewhere).isEmpty());
        // For a link this would only look at "elsewhere" again, which has just been checked.
        if (kind != "link")
            QVERIFY(QDir(foreign).isEmpty());
        // The same folder again for the rest of the run.
        QCOMPARE(tempSubDir("Maya 2018"), unpack);
    }

    // Another user ran the program first in the shared temporary folder: this user still
    // unpacks, in a folder of their own.
    void unpackFolderPerUser()
    {
        // The body is run by two processes. The root parent prepares the folder in this block; the
        // child skips the block, since isChild() is true there, and does the part below the macro.
        if (!IsolatedRun::isChild()) {
            if (::geteuid() != 0)
                QSKIP("a second user needs root");
            // root runs first; the temporary folder is then opened to every user, as /tmp is.
            QVERIFY(!tempSubDir("Maya 2018").isEmpty());
            // 0711 lets other users pass through the sandbox root without listing it; without that
            // the child could not reach "tmp". The sticky bit in 01777 lets everyone create
            // entries but stops them from removing those of others.
            QCOMPARE(::chmod(QFile::encodeName(m_env->root()).constData(), 0711), 0);
            QCOMPARE(::chmod(QFile::encodeName(m_env->path("tmp")).constData(), 01777), 0);
            // The child's init() builds a sandbox of its own, so it can learn the parent's folder
            // only through the environment. The variable must be set before the child starts.
            m_env->set("PATHSTEST_SHARED_TMP", QFile::encodeName(m_env->path("tmp")));
        }
        AW_RUN_UNPRIVILEGED();

        // The unprivileged user, in the temporary folder that root used before.
        const QString shared = qEnvironmentVariable("PATHSTEST_SHARED_TMP");
        QVERIFY(!shared.isEmpty());
        // Moves the child from its own temporary folder to the one root has used. userTemp(shared)
        // now carries the child's user id, so it differs from the folder that root made there.
        m_env->set("TMPDIR", QFile::encodeName(shared));
        const QString unpack = tempSubDir("Maya 2018");
        QCOMPARE(unpack, userTemp(shared) + "/Kestrelgrid/Plugin-client/Maya 2018");
        QVERIFY(isPrivateFolder(userTemp(shared)));
        QVERIFY(TestFiles::write(unpack + "/a.txt", "mine"));
        QVERIFY(QDir().mkpath(unpack + "/sub"));
    }

    void dataFolderWithoutAppData()
    {
        // With APPDATA gone, the data folder falls back to ".local/share" below HOME. How the XDG
        // variables come into it is covered by clientDefaultNeverMeetsTheDataFolder().
        m_env->unset("APPDATA");
        const QString data = m_env->path("home/.local/share/Kestrelgrid/Plugin-client");
        QCOMPARE(dataDir(), data);
        QVERIFY(QFileInfo(data).isDir());
    }

    void fileListPathMakesOnlyTheFolder()
    {
        const QString path = fileListPath("Maya 2018");
        QCOMPARE(path, m_env->path("appdata/Kestrelgrid/Plugin-client/Maya 2018/file_list.json"));
        QVERIFY(QFileInfo(m_env->path("appdata/Kestrelgrid/Plugin-client/Maya 2018")).isDir());
        // Only the folder is made, so whether the file exists still tells if a list has been
        // written.
        QVERIFY(!QFileInfo::exists(path));
    }

    void joinPathAddsOneSeparator_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "/opt/maya" << "scripts" << "/opt/maya/scripts";
        QTest::newRow("empty first") << "" << "scripts" << "/scripts";
        // The separator is added without a look at either part: "/opt/maya/" + "/" + "scripts"
        // keeps both slashes, and an empty second part leaves the slash at the end.
        QTest::newRow("trailing separator") << "/opt/maya/" << "scripts" << "/opt/maya//scripts";
        QTest::newRow("empty second") << "/opt" << "" << "/opt/";
    }

    void joinPathAddsOneSeparator()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, expected);
        QCOMPARE(joinPath(a, b), expected);
    }

    void serverFileUrlKeepsTheDoubleSlash()
    {
        // The two slashes before the file name are part of the expected address. Tidying the
        // joined text as a path would merge them and fail here.
        QCOMPARE(serverFileUrl("a/b.exe"), WSConfig::instance()->getHostUrl() + "/desktop/vedediz//a/b.exe");
    }

    void resolvesSpecialFolders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("documents") << "CSIDL_MYDOCUMENTS" << "home/Documents";
        // This is not the sandbox's "appdata" folder: the APPDATA variable decides dataDir(), but
        // not what this name resolves to.
        QTest::newRow("roaming app data") << "CSIDL_APPDATA" << "home/.config";
        QTest::newRow("desktop") << "CSIDL_DESKTOP" << "home/Desktop";
        QTest::newRow("local app data") << "CSIDL_LOCAL_APPDATA" << "appdata/programs";
        QTest::newRow("common documents") << "CSIDL_COMMON_DOCUMENTS" << "shared/share1";
        QTest::newRow("profile") << "CSIDL_PROFILE" << "home";
        QTest::newRow("common app data") << "CSIDL_COMMON_APPDATA" << "shared/share1";
        QTest::newRow("common programs") << "CSIDL_COMMON_PROGRAMS" << "shared/share1/applications";
        // This row and the two after it contain "CSIDL_" but are not exactly a known name. They
        // end at the desktop folder and are not read as environment variables.
        QTest::newRow("sub-folder behind the name") << "CSIDL_APPDATA\\x" << "home/Desktop";
        QTest::newRow("unknown name") << "CSIDL_PROGRAM_FILES" << "home/Desktop";
        QTest::newRow("name inside text") << "MY_CSIDL_APPDATA" << "home/Desktop";
    }

    void resolvesSpecialFolders()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString want = m_env->path(expected);
        QCOMPARE(resolvePath(text), want);
        QVERIFY(QFileInfo(want).isDir()); // created when it was missing
        QCOMPARE(specialFolderPath(text), want);
    }

    // The client's default folder as the site's client entry names it (the local application-data
    // folder, then "Kestrelgrid", then "Plugin-client") never is, holds or lies in the data folder,
    // and the data folder stays where earlier runs put their records. "~" stands for HOME, "-" for
    // a variable that is not set.
    void clientDefaultNeverMeetsTheDataFolder_data()
    {
        // The expected root follows one order: APPDATA if it is not empty, then XDG_DATA_HOME if
        // it is absolute, then "~/.local/share". XDG_CONFIG_HOME never changes it. In the row with
        // "relative", APPDATA is unset and the XDG value is not absolute, so the last choice wins.
        QTest::addColumn<QString>("appData");
        QTest::addColumn<QString>("xdgData");
        QTest::addColumn<QString>("xdgConfig");
        QTest::addColumn<QString>("dataRoot");
        QTest::newRow("nothing set") << "-" << "-" << "-" << "~/.local/share";
        QTest::newRow("XDG folders set") << "-" << "xdg/data" << "xdg/config" << "xdg/data";
        QTest::newRow("XDG data folder only") << "-" << "xdg/data/" << "-" << "xdg/data";
        QTest::newRow("relative XDG data folder") << "-" << "relative" << "xdg/config" << "~/.local/share";
        QTest::newRow("empty APPDATA") << "" << "xdg/data" << "-" << "xdg/data";
        QTest::newRow("APPDATA set") << "roaming" << "xdg/data" << "xdg/config" << "roaming";
        QTest::newRow("APPDATA set, no XDG") << "roaming/" << "-" << "-" << "roaming";
        // The data folder is "xdg/data/Kestrelgrid/Plugin-client" here, so a client default built
        // on XDG_DATA_HOME would be the very same folder.
        QTest::newRow("APPDATA is the XDG data folder") << "xdg/data" << "xdg/data" << "-" << "xdg/data";
        // The name comes twice in this data folder:
        // "xdg/data/Kestrelgrid/Kestrelgrid/Plugin-client".
        QTest::newRow("APPDATA in the old client folder") << "xdg/data/Kestrelgrid" << "xdg/data" << "-"
                                                          << "xdg/data/Kestrelgrid";
        // The dots must be resolved: "roaming/./a/.." is "roaming", though no folder "a" is made.
        QTest::newRow("APPDATA with dots") << "roaming/./a/.." << "-" << "-" << "roaming";
    }

    void clientDefaultNeverMeetsTheDataFolder()
    {
        QFETCH(QString, appData);
        QFETCH(QString, xdgData);
        QFETCH(QString, xdgConfig);
        QFETCH(QString, dataRoot);
        // The empty text and "relative" pass through unchanged, because a sandbox path in front
        // would make them absolute and lose the case that the row is for.
        auto place = [this](const QString &text) {
            if (text.startsWith(QLatin1Char('~')))
                return m_env->path("home") + text.mid(1);
            return text.isEmpty() || text == "relative" ? text : m_env->path(text);
        };
        // "-" removes the variable while "" sets it to an empty value. These are two different
        // states, and the table has rows for both.
        auto setVariable = [&](const char *name, const QString &text) {
            if (text == "-")
                m_env->unset(name);
            else
                m_env->set(name, QFile::encodeName(place(text)));
        };
        setVariable("APPDATA", appData);
        setVariable("XDG_DATA_HOME", xdgData);
        setVariable("XDG_CONFIG_HOME", xdgConfig);

        const QString data = dataDir();
        QCOMPARE(data, place(dataRoot) + "/Kestrelgrid/Plugin-client");
        // The checks below compare plain text, so the path is cleaned first; a doubled slash or a
        // dot could otherwise hide a match.
        const QString client = QDir::cleanPath(joinPath(resolvePath("CSIDL_LOCAL_APPDATA"), "Kestrelgrid") + "/Plugin-client");
        QVERIFY(QDir::isAbsolutePath(client));
        const QString message = QStringLiteral("client %1, data %2").arg(client, data);
        QVERIFY2(client != data, qPrintable(message));
        // The added '/' limits the match to whole names: "Plugin-client-old" begins like
        // "Plugin-client" but does not lie in it.
        QVERIFY2(!client.startsWith(data + '/'), qPrintable(message));
        QVERIFY2(!data.startsWith(client + '/'), qPrintable(message));
    }

    // Two folders meet when one is the other or lies inside it, as the file system resolves
    // them. "@" stands for the sandbox, where "data" holds "data/sub", "link" leads to "data",
    // and "mounted" is, in the row that says so, "data" mounted a second time (root only).
    void foldersMeetTable_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("meet");
        QTest::newRow("the same") << "@/data" << "@/data" << true;
        QTest::newRow("inside, existing") << "@/data/sub" << "@/data" << true;
        // Neither "new" nor "Plugin-client" exists, so the answer has to come from the part of the
        // path that does, "@/data".
        QTest::newRow("inside, not there yet") << "@/data/new/Plugin-client" << "@/data" << true;
        QTest::newRow("holding it") << "@" << "@/data/sub" << true;
        // "@/other/../data/./" is "@/data", which holds "@/data/sub".
        QTest::newRow("with a trailing slash and dots") << "@/other/../data/./" << "@/data/sub" << true;
        QTest::newRow("through a link") << "@/link/Plugin-client" << "@/data" << true;
        QTest::newRow("a link to it, the other way") << "@/data/sub" << "@/link" << true;
        QTest::newRow("beside it") << "@/other" << "@/data" << false;
        QTest::newRow("a name that begins like it") << "@/data-old/Plugin-client" << "@/data" << false;
        // The nearest existing folder is the sandbox, which holds "@/data". That must not count as
        // meeting, because the path itself goes on into "new".
        QTest::newRow("not there, beside it") << "@/new/data" << "@/data" << false;
        QTest::newRow("an empty folder") << "" << "@/data" << false;
        QTest::newRow("in other letters") << "@/DATA" << "@/data" << false;
        // The two paths have no common text below the sandbox, and no link joins them. Only the
        // identity of the folder behind the mount shows that "@/mounted" is "@/data".
        QTest::newRow("another mount of it") << "@/mounted/new" << "@/data/sub/.." << true;
        // "%": a case-blind file system (exFAT), where "DATA" is the folder "data".
        QTest::newRow("in other letters, case-blind") << "%/DATA/Plugin-client" << "%/data" << true;
        QTest::newRow("beside it, case-blind") << "%/other" << "%/Data" << false;
    }

    void foldersMeetTable()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, meet);
        const QString root = m_env->root();
        QVERIFY(QDir().mkpath(root + QStringLiteral("/data/sub")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/other")));
        QVERIFY(QFile::link(root + QStringLiteral("/data"), root + QStringLiteral("/link")));
        const QString mounted = root + QStringLiteral("/mounted");
        // Only `a` is searched for "mounted", and below for "%". A new row must have the mark in
        // its first column or the mount is not made.
        const bool remount = a.contains(QLatin1String("mounted"));
        if (remount) {
            if (::geteuid() != 0)
                QSKIP("a second mount needs root");
            QVERIFY(QDir().mkpath(mounted));
            QCOMPARE(QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), root + QStringLiteral("/data"), mounted}), 0);
        }
        // Declared outside the block so that the file system lives until both foldersMeet() calls
        // are done.
        std::unique_ptr<ExfatFolder> exfat;
        if (a.contains(QLatin1Char('%'))) {
            exfat.reset(new ExfatFolder(8));
            if (!exfat->isMounted())
                QSKIP(qPrintable(exfat->errorText()));
            QVERIFY(QDir().mkpath(exfat->path() + QStringLiteral("/data/sub")));
            QVERIFY(QDir().mkpath(exfat->path() + QStringLiteral("/other")));
            a.replace(QLatin1Char('%'), exfat->path());
            b.replace(QLatin1Char('%'), exfat->path());
        }
        a.replace(QLatin1Char('@'), root);
        b.replace(QLatin1Char('@'), root);
        // Asked both ways round, since meeting does not depend on which folder is named first. The
        // results are kept and compared only after the unmount: a failing QCOMPARE leaves the
        // function at once, and the mount would stay behind in the sandbox.
        const bool ab = foldersMeet(a, b);
        const bool ba = foldersMeet(b, a);
        if (remount)
            QCOMPARE(QProcess::execute(QStringLiteral("umount"), {mounted}), 0);
        QCOMPARE(ab, meet);
        QCOMPARE(ba, meet);
    }

    void csidlNumbers()
    {
        QCOMPARE(csidlFromName("CSIDL_MYDOCUMENTS"), 5);
        QCOMPARE(csidlFromName("CSIDL_APPDATA"), 26);
        // 0 is both the desktop's number and the answer for a name that is not known, as the last
        // two checks show. The number alone cannot tell the two apart.
        QCOMPARE(csidlFromName("CSIDL_DESKTOP"), 0);
        QCOMPARE(csidlFromName("CSIDL_LOCAL_APPDATA"), 28);
        QCOMPARE(csidlFromName("CSIDL_COMMON_DOCUMENTS"), 46);
        QCOMPARE(csidlFromName("CSIDL_PROFILE"), 40);
        QCOMPARE(csidlFromName("CSIDL_COMMON_APPDATA"), 35);
        QCOMPARE(csidlFromName("CSIDL_COMMON_PROGRAMS"), 23);
        QCOMPARE(csidlFromName("csidl_appdata"), 0);
        QCOMPARE(csidlFromName(""), 0);
    }

    void resolvesEnvironmentVariables()
    {
        // Lower case is no special-folder name: it is read as a variable, normally unset.
        m_env->unset("csidl_appdata");
        QCOMPARE(resolvePath("csidl_appdata"), QString());
        QCOMPARE(resolvePath(""), QString());

        const QString missing = m_env->path("home/maya-root");
        m_env->set("AW_TEST_MAYA_ROOT", QFile::encodeName(missing));
        // "home" is there already, so one missing level is all that has to be made.
        QCOMPARE(resolvePath("AW_TEST_MAYA_ROOT"), missing);
        QVERIFY(QFileInfo(missing).isDir());

        // Only the last level is created.
        const QString deep = m_env->path("home/no/such/root");
        m_env->set("AW_TEST_DEEP_ROOT", QFile::encodeName(deep));
        // "home/no/such" is missing, so the folder cannot be made, yet the path is still returned.
        // A result that is not empty does not prove that the folder exists.
        QCOMPARE(resolvePath("AW_TEST_DEEP_ROOT"), deep);
        QVERIFY(!QFileInfo::exists(deep));
    }

    void readsUninstallValues()
    {
        // Two keys end in "KestrelClient", one below Uninstall and one below Run. UninstallString
        // stands only below Run, so the empty result for it shows that the whole key path counts,
        // not just the last name.
        QVERIFY(TestFiles::write(platform::registryStorePath(),
                          "[HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestrelClient]\n"
                          "DisplayName=Kestrelgrid Client\n"
                          "InstallLocation=/opt/kestrelgrid\n"
                          "[HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\KestrelClient]\n"
                          "UninstallString=/elsewhere\n"));
        QCOMPARE(readUninstallValue("KestrelClient", "DisplayName"), QStringLiteral("Kestrelgrid Client"));
        QCOMPARE(readUninstallValue("KestrelClient", "InstallLocation"), QStringLiteral("/opt/kestrelgrid"));
        QCOMPARE(readUninstallValue("KestrelClient", "UninstallString"), QString());
        QCOMPARE(readUninstallValue("Other", "DisplayName"), QString());
    }

    void compareVersionTable_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        // The result is the difference of the first parts that differ, not just -1, 0 or 1: 5 - 10
        // gives -5.
        QTest::newRow("last part") << "1.0.0.5" << "1.0.0.10" << -5;
        QTest::newRow("missing parts are 0") << "1.2" << "1.2.0.0" << 0;
        QTest::newRow("first part decides") << "2.0.0.0" << "1.9.9.9" << 1;
        QTest::newRow("text first") << "ver1.2" << "0.0.0.0" << 0;
        QTest::newRow("equal") << "1.0.0.5" << "1.0.0.5" << 0;
        QTest::newRow("fifth part ignored") << "1.0.0.5.9" << "1.0.0.5" << 0;
        // Reading ends at the "b", so the 7 behind it is lost and the parts are 1, 2, 0, 0. In
        // "ver1.2" above, the first letter already ends it and all four parts are 0.
        QTest::newRow("stops at a letter") << "1.2b.7" << "1.2" << 0;
        // The first parts are equal and the second give 3 - 1 = 2, so a blank before a number does
        // not end the reading.
        QTest::newRow("blanks before numbers") << " 1. 3" << "1.1" << 2;
        QTest::newRow("signs") << "-1.+2" << "0.2" << -1;
        QTest::newRow("empty") << "" << "0.0.0.1" << -1;
        QTest::newRow("huge numbers") << "99999999999.0" << "-99999999999.0" << INT_MAX;
        // The true difference, -4294967295, does not fit an int. It is held at INT_MIN, as
        // wrapping round would give 1 and turn the order about.
        QTest::newRow("huge difference") << "-2147483648" << "2147483647" << INT_MIN;
    }

    void compareVersionTable()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(compareVersion(a, b), expected);
    }

    void readJsonCases_data()
    {
        // `key` is the one key the object must hold after the call. "old" means the caller's
        // object was left as it was, and a null text means an empty object.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("key");

        QTest::newRow("object") << QByteArray("{\"k\":1}") << true << "k";
        // An array is valid JSON, so the call succeeds, but it has no keys to give and the old
        // content is replaced by an empty object.
        QTest::newRow("array") << QByteArray("[{\"k\":1}]") << true << QString();
        QTest::newRow("empty file") << QByteArray() << false << "old";
        QTest::newRow("not json") << QByteArray("{\"k\":") << false << "old";
        QTest::newRow("NUL padded") << QByteArray("{\"k\":1}") + QByteArray(64, '\0') << true << "k";
        // The length 8 is given because the text would otherwise end at the NUL. The NUL must be
        // dropped, not taken as the end: cutting there leaves {"k", which is no valid JSON.
        QTest::newRow("NUL inside") << QByteArray("{\"k\"\0:1}", 8) << true << "k";
        QTest::newRow("only NULs") << QByteArray(16, '\0') << false << "old";
        QTest::newRow("UTF-8") << QByteArray("{\"k\":\"M\xc3\xa9tal\"}") << true << "k";
    }

    void readJsonCases()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, ok);
        QFETCH(QString, key);

        const QString path = m_env->path("in.json");
        QVERIFY(TestFiles::write(path, content));
        // The object starts with a key of its own, so the test can tell content that was replaced
        // from content that was kept.
        QJsonObject object{{"old", true}};
        QCOMPARE(readJson(path, object), ok);
        QCOMPARE(object.keys(), key.isNull() ? QStringList() : QStringList{key});
        if (key == "k" && QTest::currentDataTag() == QLatin1String("UTF-8"))
            QCOMPARE(object.value("k").toString(), QStringLiteral("M\u00e9tal"));
    }

    void readJsonMissingFile()
    {
        QJsonObject object{{"old", true}};
        QVERIFY(!readJson(m_env->path("nothing.json"), object));
        QCOMPARE(object.keys(), QStringList{"old"});
    }

    void writeJsonCreatesFolderAndWritesCompact()
    {
        // "appdata/a/b" does not exist yet, so writeJson() has to make the missing folders itself.
        const QString path = m_env->path("appdata/a/b/out.json");
        QJsonObject object{{"b", QJsonArray{"x", "y"}}, {"a", true}, {"c", QStringLiteral("t\u00e9")}};
        QVERIFY(writeJson(path, object));
        // QJsonObject keeps its keys sorted, so "a" comes first although "b" was given first. The
        // accented letter is written as its two UTF-8 bytes, not as an escape.
        QCOMPARE(readAll(path), QByteArray("{\"a\":true,\"b\":[\"x\",\"y\"],\"c\":\"t\xc3\xa9\"}"));
        // Hidden files are listed too, so a helper file left beside the target would show up.
        QCOMPARE(QDir(m_env->path("appdata/a/b")).entryList(QDir::Files | QDir::Hidden), QStringList{"out.json"});

        // Replacing an existing, longer file leaves nothing of the old text.
        QVERIFY(writeJson(path, QJsonObject{{"z", 1}}));
        QCOMPARE(readAll(path), QByteArray("{\"z\":1}"));
    }

    void writeJsonFailureKeepsTheOldFile_data()
    {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::newRow("disk full") << false;
        QTest::newRow("folder without write rights") << true;
    }

    void writeJsonFailureKeepsTheOldFile()
    {
        QFETCH(bool, readOnlyFolder);
        if (readOnlyFolder) {
            // Permissions do not bind root: a child runs this as a normal user, in a sandbox of
            // its own (this one is closed to it).
            if (::geteuid() == 0 && !IsolatedRun::isChild())
                m_env.reset();
            // A root parent has dropped its sandbox by now. The lines below that use m_env are for
            // the child, whose own init() has built another, or for a process that was
            // unprivileged from the start.
            AW_RUN_UNPRIVILEGED();
        }
        const QString folder = m_env->path("appdata/local");
        const QString path = folder + "/setting.json";
        QVERIFY(QDir().mkpath(folder));
        const QByteArray old = "{\"old\":true}";
        QVERIFY(TestFiles::write(path, old));

        if (!readOnlyFolder) {
            // An entry takes at least 50 bytes with its comma, so 2000 of them make about 100,000
            // bytes or more, far above the limit of 8192. The old file is written before the limit
            // is set and is small enough to be unaffected.
            QJsonObject big;
            for (int i = 0; i < 2000; ++i)
                big.insert(QStringLiteral("key%1").arg(i), QString(40, QLatin1Char('v')));
            // The disk "fills up" half-way through the new text.
            FileSizeLimit limit(8192);
            if (!limit.isActive())
                QSKIP("cannot lower the file size limit");
            QVERIFY(!writeJson(path, big));
        } else {
            // A folder where no new file can be made; the old file itself stays writable.
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            // Writing straight into the old file would succeed here, so a failure shows that the
            // new text goes to a new file first. The result is checked only after the rights are
            // back: a failing check would leave the function and a folder whose entries cannot be
            // removed.
            const bool written = writeJson(path, QJsonObject{{"new", true}});
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QVERIFY(!written);
        }
        // Both ways of failing must end alike: the old bytes are whole and no half-written file
        // lies beside them.
        QCOMPARE(readAll(path), old);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"setting.json"});
    }

private:
    // Held by pointer so that a test can give up its sandbox early, as
    // writeJsonFailureKeepsTheOldFile() does before it starts a child.
    std::unique_ptr<SandboxEnvironment> m_env;
};

// The "pathstest.moc" include has to stay below the class: the class is defined in a .cpp file,
// and its meta-object code needs the full definition.
AW_TEST_CLASS(PathsTest)
#include "pathstest.moc"
