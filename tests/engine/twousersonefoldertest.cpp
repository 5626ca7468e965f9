// Two users share one application folder, as studios share a CG application between logins: the
// folder is setgid and group-writable, the users are root and an unprivileged user, each with a
// home, a data folder and records of their own, and each with a file of their own at a place the
// package writes. Every run is a child process running as its user: the real setup and uninstall
// tasks against a loopback HTTPS site serving real 7z packages. After each run both users'
// records are compared with the disk, and both users' own files byte for byte.

#include "engine/pluginandclientmananger.h"
#include "engine/paths.h"
#include "engine/settingconfig.h"
#include "engine/setupitem.h"
#include "engine/tlstrust.h"
#include "engine/uninstallitem.h"
#include "engine/wsconfig.h"
#include "progress/progressmanager.h"
#include "tests/support/fakeapptree.h"
#include "tests/support/filetree.h"
#include "tests/support/httptestserver.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/messagecapture.h"
#include "tests/support/sevenzippackage.h"
#include "tests/support/sitexmlbuilder.h"
#include "tests/support/testcertificate.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"
#include "tests/support/userdatafolders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kBaseVariable = "AW_TWO_USERS_BASE";
const char *const kStepVariable = "AW_TWO_USERS_STEP";
const QString kLabel = QStringLiteral("Maya 2018");
const QString kAppFolder = QStringLiteral("apps/Autodesk/Maya2018");
const unsigned kGroup = 65534; // "nogroup", the unprivileged user's group

// "A" is root, "B" the unprivileged user.
unsigned uidOf(const QString &user)
{
    return user == QLatin1String("A") ? 0 : IsolatedRun::unprivilegedUid();
}

QString userRoot(const QString &base, const QString &user)
{
    return base + QStringLiteral("/users/") + user.toLower();
}

// The folder the plug-in goes into: the application's, where its key file is.
QString pluginFolder(const QString &base)
{
    return base + QLatin1Char('/') + kAppFolder + QStringLiteral("/bin");
}

QString packageFileName(const QString &version)
{
    return QStringLiteral("tolvenar-%1.7z").arg(version);
}

// 2.4.1 drops "userPrefs.mel" and brings a new file.
QMap<QString, QByteArray> packageOf(const QString &version)
{
    const QByteArray v = version.toUtf8();
    QMap<QString, QByteArray> files{
        {QStringLiteral("kg_tolvenar.py"), "print('tolvenar " + v + "')\n"},
        {QStringLiteral("userSetup.mel"), "// tolvenar " + v + " setup\n"},
        {QStringLiteral("plugin/tolvenar.mel"), "global proc tolvenar() {} // " + v + "\n"},
    };
    if (version == QLatin1String("2.4.0"))
        files.insert(QStringLiteral("userPrefs.mel"), "// tolvenar 2.4.0 preferences\n");
    else
        files.insert(QStringLiteral("plugin/tolvenar_new.mel"), "// new in " + v + "\n");
    return files;
}

QByteArray ownBytes(const QString &user)
{
    return "// " + user.toUtf8() + "'s own file, written by hand (" + QByteArray::number(uidOf(user)) + ")\n";
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject jsonOf(const QString &path)
{
    return QJsonDocument::fromJson(fileBytes(path)).object();
}

// One step of a row: "<user> <verb> [<argument> [<extra>]] [=> <expected>]", e.g.
// "A own userSetup.mel", "B own userSetup.mel likeA" (with A's bytes), "A install 2.4.0 => finished",
// "B install 2.4.0 => failed at kg_tolvenar.py", "A uninstall => finished, left userPrefs.mel",
// "B uninstall => nothing" (nothing recorded: no run), "A mkdir plugin/tolvenar.mel" (a folder in
// place of what is there), "A rmdir plugin/tolvenar.mel".
struct Step
{
    QString text;
    QString user;
    QString verb;
    QString argument;
    QString extra;
    QString expected;

    explicit Step(const QString &text) : text(text)
    {
        const QStringList words = text.section(QStringLiteral(" => "), 0, 0).split(QLatin1Char(' '));
        user = words.value(0);
        verb = words.value(1);
        argument = words.value(2);
        extra = words.value(3);
        expected = text.section(QStringLiteral(" => "), 1);
    }
    bool finishes() const { return expected.startsWith(QLatin1String("finished")); }
    // The file the run names as another user's, relative to the plug-in folder.
    QString namedFile() const
    {
        for (const QString &marker : {QStringLiteral("left "), QStringLiteral("at ")}) {
            const int at = expected.indexOf(marker);
            if (at >= 0)
                return expected.mid(at + marker.size());
        }
        return QString();
    }
};

// A user's own file: where it is and what it holds.
struct OwnFile
{
    QString place; // relative to the plug-in folder
    QByteArray bytes;
};

struct Status
{
    bool there = false;
    unsigned owner = 0;
};

Status statusOf(const QString &path)
{
    struct stat st;
    Status status;
    status.there = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    status.owner = status.there ? unsigned(st.st_uid) : 0;
    return status;
}

} // namespace

class TwoUsersOneFolderTest : public QObject
{
    Q_OBJECT

private slots:
    void runsKeepEveryUsersFiles_data();
    void runsKeepEveryUsersFiles();

private:
    // In the child: the step, as its user.
    void runStep(const Step &step);
    // In the parent, after each step: both users' records against the disk and their own files.
    // `byHand`: for each user, the places their records name that the other user wrote over by
    // hand since their last run (their records cannot know).
    void checkRecordsAndOwnFiles(const QString &base, const QMap<QString, OwnFile> &own,
                                 const QMap<QString, QSet<QString>> &byHand, const QString &after);
};

void TwoUsersOneFolderTest::runsKeepEveryUsersFiles_data()
{
    QTest::addColumn<QStringList>("steps");

    // A's own file is at "userSetup.mel", B's at "userPrefs.mel"; the second user writes theirs
    // over what the first user's install put there, as an editor saves (a new file renamed in).
    QTest::newRow("A installs, B installs, A uninstalls, B uninstalls") << QStringList{
        "A own userSetup.mel",
        "A install 2.4.0 => finished",
        "B own userPrefs.mel",
        "B install 2.4.0 => failed at kg_tolvenar.py",
        "A uninstall => finished, left userPrefs.mel",
        "B uninstall => nothing",
    };
    QTest::newRow("B installs, A installs, B uninstalls, A uninstalls") << QStringList{
        "B own userPrefs.mel",
        "B install 2.4.0 => finished",
        "A own userSetup.mel",
        "A install 2.4.0 => failed at kg_tolvenar.py",
        "B uninstall => finished, left userSetup.mel",
        "A uninstall => nothing",
    };
    // 2.4.1 no longer writes "userPrefs.mel", but writes "userSetup.mel".
    QTest::newRow("both install 2.4.0, A reinstalls 2.4.1, B and A uninstall") << QStringList{
        "A own userSetup.mel",
        "A install 2.4.0 => finished",
        "B own userPrefs.mel",
        "B install 2.4.0 => failed at kg_tolvenar.py",
        "A install 2.4.1 => finished, left userPrefs.mel",
        "B uninstall => nothing",
        "A uninstall => finished",
    };
    QTest::newRow("both install 2.4.0, B reinstalls 2.4.1, A and B uninstall") << QStringList{
        "B own userPrefs.mel",
        "B install 2.4.0 => finished",
        "A own userSetup.mel",
        "A install 2.4.0 => failed at kg_tolvenar.py",
        "B install 2.4.1 => failed at userSetup.mel",
        "A uninstall => nothing",
        "B uninstall => finished, left userSetup.mel",
    };
    QTest::newRow("both own files there before any install") << QStringList{
        "A own userSetup.mel",
        "B own userPrefs.mel",
        "A install 2.4.0 => failed at userPrefs.mel",
        "B install 2.4.0 => failed at userSetup.mel",
        "A uninstall => nothing",
        "B uninstall => nothing",
    };
    // B's file at the place of A's kept file holds the same bytes: it is still B's, A's stays kept.
    QTest::newRow("the other user's file holds the same bytes") << QStringList{
        "A own userSetup.mel",
        "A install 2.4.0 => finished",
        "B own userSetup.mel likeA",
        "B install 2.4.0 => failed at kg_tolvenar.py",
        "A uninstall => finished, left userSetup.mel",
        "B uninstall => nothing",
    };
    // An uninstall that cannot finish keeps its record, and its list names only its own files.
    QTest::newRow("an uninstall that cannot finish") << QStringList{
        "A own userSetup.mel",
        "A install 2.4.0 => finished",
        "B own userPrefs.mel",
        "A mkdir plugin/tolvenar.mel",
        "A uninstall => failed, left userPrefs.mel",
        "A rmdir plugin/tolvenar.mel",
        "A uninstall => finished",
    };
}

void TwoUsersOneFolderTest::runsKeepEveryUsersFiles()
{
    if (IsolatedRun::isChild()) {
        runStep(Step(qEnvironmentVariable(kStepVariable)));
        return;
    }
    if (::geteuid() != 0)
        QSKIP("runs as two users: needs root, which starts the other user's runs");
    if (!SevenZipPackage::available())
        QSKIP("7zz is not installed");
    QFETCH(QStringList, steps);

    // Open to the unprivileged user's runs: the applications, the site's authority, its own folders.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = dir.path();
    QVERIFY(::chmod(QFile::encodeName(base).constData(), 0755) == 0);
    FakeAppTree apps(base + QStringLiteral("/apps"));
    apps.addInstall(kAppFolder.mid(5) + QStringLiteral("/bin"), QStringLiteral("maya.bin"));
    const QString shared = pluginFolder(base);
    for (const QString &folder : {base + QLatin1Char('/') + kAppFolder, shared}) {
        const QByteArray name = QFile::encodeName(folder);
        QVERIFY(::chown(name.constData(), 0, kGroup) == 0);
        QVERIFY(::chmod(name.constData(), 02775) == 0);
    }
    const QMap<QString, QByteArray> treeBefore = FileTree::read(shared);

    TestCertificate cert;
    QVERIFY2(cert.isValid(), qPrintable(cert.errorString()));
    QVERIFY(TestFiles::write(base + QStringLiteral("/ca.pem"), cert.caCertificate().toPem()));
    HttpTestServer server(cert.serverConfiguration());
    QVERIFY(server.start());
    const QString hostUrl = server.baseUrl() + QStringLiteral("/client");
    for (const QString &version : {QStringLiteral("2.4.0"), QStringLiteral("2.4.1")}) {
        // Group-writable, as a studio's shared files are.
        const QString stage = base + QStringLiteral("/stage/") + version;
        const QMap<QString, QByteArray> files = packageOf(version);
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString path = stage + QLatin1Char('/') + it.key();
            QVERIFY(TestFiles::write(path, it.value()));
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                    | QFileDevice::WriteGroup | QFileDevice::ReadOther));
        }
        const QString archive = base + QStringLiteral("/packages/") + packageFileName(version);
        QVERIFY(QDir().mkpath(QFileInfo(archive).path()));
        QString error;
        QVERIFY2(SevenZipPackage::pack(stage, archive, &error), qPrintable(error));
        server.setRoute("/client/desktop/vedediz//plugins/maya/" + packageFileName(version).toUtf8(),
                        HttpCannedResponse::ok(fileBytes(archive)));
    }
    for (const QString &user : {QStringLiteral("A"), QStringLiteral("B")}) {
        const UserDataFolders folders(userRoot(base, user));
        QVERIFY(folders.make(uidOf(user)));
        const QString config = folders.configFolder() + QStringLiteral("/WSConfig.xml");
        QVERIFY(TestFiles::write(config, "<config><Version>1</Version><HostUrl>" + hostUrl.toUtf8()
                                             + "</HostUrl><Lang>1</Lang><Zone>1</Zone></config>\n"));
        QVERIFY(::chown(QFile::encodeName(config).constData(), uidOf(user), uidOf(user)) == 0);
    }

    QMap<QString, OwnFile> own;
    QMap<QString, QSet<QString>> byHand;
    for (const QString &text : qAsConst(steps)) {
        const Step step(text);
        const QString place = shared + QLatin1Char('/') + step.argument;
        if (step.verb == QLatin1String("own")) {
            // Saved as an editor saves: a new file of the user's renamed onto the place.
            const QByteArray bytes = ownBytes(step.extra == QLatin1String("likeA") ? QStringLiteral("A") : step.user);
            const QByteArray saved = QFile::encodeName(place + QStringLiteral(".saving"));
            QVERIFY(TestFiles::write(QFile::decodeName(saved), bytes));
            QVERIFY(::chown(saved.constData(), uidOf(step.user), kGroup) == 0);
            QVERIFY(::chmod(saved.constData(), 0664) == 0);
            QVERIFY(::rename(saved.constData(), QFile::encodeName(place).constData()) == 0);
            own.insert(step.user, OwnFile{step.argument, bytes});
            byHand[step.user == QLatin1String("A") ? QStringLiteral("B") : QStringLiteral("A")].insert(place);
            continue;
        }
        if (step.verb == QLatin1String("mkdir")) {
            QVERIFY(QFile::remove(place) && QDir().mkdir(place));
            QVERIFY(::chown(QFile::encodeName(place).constData(), uidOf(step.user), kGroup) == 0);
            byHand[step.user].insert(place);
            continue;
        }
        if (step.verb == QLatin1String("rmdir")) {
            QVERIFY(QDir().rmdir(place));
            continue;
        }
        if (step.verb == QLatin1String("install")) {
            SiteXmlBuilder site;
            SiteXmlBuilder::Plugin maya;
            maya.type = 1;
            maya.name = QStringLiteral("Maya");
            maya.version = step.argument;
            maya.downloadPath = QStringLiteral("plugins/maya");
            maya.keyFile = QStringLiteral("maya.bin");
            SiteXmlBuilder::Version version;
            version.id = QStringLiteral("2018");
            version.cgVersion = kLabel;
            version.pluginFile = packageFileName(step.argument);
            version.envPath = QStringLiteral("AW_TEST_CG_ROOT");
            version.installDir = QStringLiteral("Autodesk");
            maya.versions.append(version);
            site.addPlugin(maya);
            server.setRoute("/client/desktop/vedediz/plugin_config.php",
                            HttpCannedResponse::ok(site.toXml(), "application/xml"));
        }
        qputenv(kBaseVariable, QFile::encodeName(base));
        qputenv(kStepVariable, text.toUtf8());
        QString output;
        const int result = IsolatedRun::runCurrent(
            this, &output, 180000, step.user == QLatin1String("A") ? IsolatedRun::User::Same : IsolatedRun::User::Unprivileged);
        qunsetenv(kStepVariable);
        qunsetenv(kBaseVariable);
        if (result != 0)
            qWarning().noquote() << output;
        QVERIFY2(result == 0, qPrintable(QStringLiteral("the run \"%1\" failed (output above)").arg(text)));
        // A run that finishes makes its user's records true again; one that fails wrote nothing.
        if (step.finishes())
            byHand.remove(step.user);
        checkRecordsAndOwnFiles(base, own, byHand, text);
        if (QTest::currentTestFailed())
            return;
    }

    // Everything installed is gone; the users' own files are back where they were.
    QMap<QString, QByteArray> expected = treeBefore;
    for (const OwnFile &file : qAsConst(own))
        expected.insert(file.place, file.bytes);
    QMap<QString, QByteArray> files; // the folders the installs made stay
    const QMap<QString, QByteArray> tree = FileTree::read(shared);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/')))
            files.insert(it.key(), it.value());
    }
    QCOMPARE(files, expected);
}

void TwoUsersOneFolderTest::checkRecordsAndOwnFiles(const QString &base, const QMap<QString, OwnFile> &own,
                                                    const QMap<QString, QSet<QString>> &byHand, const QString &after)
{
    const QString shared = pluginFolder(base);
    const QByteArray when = after.toUtf8();
    QMap<QString, QString> named; // file -> the user whose record names it
    for (const QString &user : {QStringLiteral("A"), QStringLiteral("B")}) {
        const QString data = UserDataFolders(userRoot(base, user)).dataFolder();
        const QString item = data + QLatin1Char('/') + kLabel;
        QVERIFY2(!QFileInfo::exists(item + QStringLiteral("/copy_journal")), when);
        const QJsonArray records = jsonOf(data + QStringLiteral("/local/setting.json")).value(QStringLiteral("plugin_setup")).toArray();
        QJsonObject record;
        for (const QJsonValue &value : records) {
            if (value.toObject().value(QStringLiteral("cg_name")).toString() == kLabel)
                record = value.toObject();
        }
        const bool recorded = record.value(QStringLiteral("is_installed")).toBool();
        const QString listPath = item + QStringLiteral("/file_list.json");
        QVERIFY2(recorded == QFileInfo::exists(listPath), when + " " + user.toUtf8());
        if (!recorded)
            continue;
        // Every file the record names is there, the user's, and as the recorded version has it.
        const QMap<QString, QByteArray> package = packageOf(record.value(QStringLiteral("version")).toString());
        QStringList listed;
        for (const QJsonValue &value : jsonOf(listPath).value(QStringLiteral("file_list")).toArray())
            listed << value.toString();
        QStringList expected;
        for (auto it = package.cbegin(); it != package.cend(); ++it)
            expected << shared + QLatin1Char('/') + it.key();
        for (const QString &file : qAsConst(listed)) {
            const QByteArray what = when + ": " + user.toUtf8() + " lists " + file.toUtf8();
            QVERIFY2(expected.contains(file), what);
            QVERIFY2(!named.contains(file), what + ", which " + named.value(file).toUtf8() + " lists too");
            named.insert(file, user);
            QVERIFY2(statusOf(file).there, what + ", which is gone");
            if (byHand.value(user).contains(file))
                continue;
            QVERIFY2(statusOf(file).owner == uidOf(user), what + ", which is another user's");
            QVERIFY2(fileBytes(file) == package.value(file.mid(shared.size() + 1)), what + ", which holds other bytes");
        }
    }

    // Each user's own file is at its place, still theirs, or kept in their own store.
    QSet<QString> ownThere;
    for (auto it = own.cbegin(); it != own.cend(); ++it) {
        const QString place = shared + QLatin1Char('/') + it.value().place;
        const QByteArray what = when + ": " + it.key().toUtf8() + "'s own " + it.value().place.toUtf8();
        if (statusOf(place).there && statusOf(place).owner == uidOf(it.key()) && fileBytes(place) == it.value().bytes) {
            ownThere.insert(place);
            continue;
        }
        const QString data = UserDataFolders(userRoot(base, it.key())).dataFolder();
        bool kept = false;
        for (const QJsonValue &value : jsonOf(data + QStringLiteral("/local/kept_files.json")).value(QStringLiteral("kept_files")).toArray()) {
            const QJsonObject entry = value.toObject();
            kept = kept || (entry.value(QStringLiteral("place")).toString() == place
                            && fileBytes(data + QStringLiteral("/local/kept_files/") + entry.value(QStringLiteral("copy")).toString())
                                   == it.value().bytes);
        }
        QVERIFY2(kept, what + " is neither at its place nor kept by its user");
    }

    // Nothing in the folder that no record names, but the users' own files and the application's.
    QDirIterator files(shared, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (file == shared + QStringLiteral("/maya.bin"))
            continue;
        QVERIFY2(named.contains(file) || ownThere.contains(file), when + ": " + file.toUtf8() + " is named by no record");
    }
}

void TwoUsersOneFolderTest::runStep(const Step &step)
{
    ::umask(002); // a studio's: what one user writes, the group may change
    const QString base = qEnvironmentVariable(kBaseVariable);
    QCOMPARE(::geteuid(), uidOf(step.user));
    UserDataFolders(userRoot(base, step.user)).apply();
    qputenv("AW_TEST_CG_ROOT", QFile::encodeName(base + QStringLiteral("/apps")));
    qputenv(TrustedAuthoritiesEnv, QFile::encodeName(base + QStringLiteral("/ca.pem")));
    QCOMPARE(trustAuthoritiesFromEnvironment(), 1);
    LogLineCapture &log = LogLineCapture::instance();
    MessageCapture shown;
    ProgressManager::instance()->start();

    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    QVERIFY(manager->initLocalSetting());
    WSConfig *ws = WSConfig::instance();
    QVERIFY(ws->init());
    QSignalSpy loaded(ws, &WSConfig::loadSiteInfoState);
    ws->requestSiteData();
    QVERIFY(loaded.wait(20000));
    QCOMPARE(loaded.first().first().toInt(), 0);
    QSignalSpy scanned(manager, &PluginAndClientMananger::scanLocalSoftFinished);
    manager->scanLocalSoft();
    QVERIFY(scanned.count() == 1 || scanned.wait(20000));

    const QString shared = pluginFolder(base);
    const QString setting = dataDir() + QStringLiteral("/local/setting.json");
    const QString list = dataDir() + QLatin1Char('/') + kLabel + QStringLiteral("/file_list.json");
    const QByteArray settingBefore = fileBytes(setting);
    const QByteArray listBefore = fileBytes(list);
    const QMap<QString, QByteArray> treeBefore = FileTree::read(shared);
    const PluginSetupInfo before = manager->getPluginSetupInfo(kLabel);
    QString name = kLabel;
    // The item's outcome on the progress page, once it came: "<name> <run> finished!!" or "failed!!".
    const auto checkOutcome = [&](const QString &run) {
        const QString finished = QStringLiteral("%1 %2 finished!!").arg(name, run);
        const QString failed = QStringLiteral("%1 %2 failed!!").arg(name, run);
        QTRY_VERIFY_WITH_TIMEOUT(shown.contains(finished) || shown.contains(failed), 60000);
        QVERIFY2(shown.contains(step.finishes() ? finished : failed), qPrintable(shown.messages().join(QLatin1Char('\n'))));
    };

    if (step.verb == QLatin1String("uninstall")) {
        if (step.expected == QLatin1String("nothing")) {
            QVERIFY(!before.is_installed);
            return;
        }
        QVERIFY(before.is_installed);
        UninstallItem item;
        item.type = 0;
        item.cgType = before.cg_type;
        item.name = before.cg_name;
        item.version = before.version;
        item.fileList = before.file_list;
        QVERIFY(manager->startUninstall({item}));
        ProgressManager::instance()->resetProgress();
        manager->startNextUninstallTask();
        checkOutcome(QStringLiteral("uninstall"));
        if (QTest::currentTestFailed())
            return;
        if (step.finishes())
            QVERIFY(!manager->getPluginSetupInfo(kLabel).is_installed);
    } else {
        const CgVersionInfo version = manager->getCgVersionInfo(1, kLabel);
        const InstalledSoftInfo found = manager->getLocalSoftInfo(1, kLabel);
        QCOMPARE(found.installPaths, QStringList{shared});
        name = manager->itemName(1, kLabel);
        SetupItem item;
        item.type = 0;
        item.cgType = manager->getPluginInfo(1).name;
        item.name = name;
        item.version = manager->getPluginInfo(1).version;
        QCOMPARE(item.version, step.argument);
        item.downloadUrl = serverFileUrl(version.download_path + QLatin1Char('/') + version.plugin_file);
        item.downloadPath = QStringLiteral("%1/%2").arg(dataSubDir(name), version.plugin_file);
        item.installPaths = found.installPaths;
        QVERIFY(manager->startSetup({item}));
        ProgressManager::instance()->resetProgress();
        manager->startNextSetupTask();
        checkOutcome(QStringLiteral("setup"));
        if (QTest::currentTestFailed())
            return;
        const PluginSetupInfo after = manager->getPluginSetupInfo(kLabel);
        if (step.finishes()) {
            QVERIFY(after.is_installed);
            QCOMPARE(after.version, step.argument);
            // The studio's setting holds: the other user may change what this one wrote.
            for (const QString &file : packageOf(step.argument).keys())
                QVERIFY(QFileInfo(shared + QLatin1Char('/') + file).permissions() & QFileDevice::WriteGroup);
        } else {
            // Nothing written: the folder, the records and the list are as they were.
            QCOMPARE(FileTree::read(shared), treeBefore);
            QCOMPARE(fileBytes(setting), settingBefore);
            QCOMPARE(fileBytes(list), listBefore);
        }
    }

    // The file of another user's is named, on the progress page and in an ERROR line.
    const QString named = step.namedFile();
    bool toldOfAnother = false;
    for (const QString &message : shown.messages())
        toldOfAnother = toldOfAnother || message.contains(QStringLiteral("belongs to another user"));
    if (named.isEmpty()) {
        QVERIFY2(!toldOfAnother, qPrintable(shown.messages().join(QLatin1Char('\n'))));
        return;
    }
    const QString text = QStringLiteral("\"%1/%2\" belongs to another user").arg(shared, named);
    // A file left to its user is the item's no longer: no list names it.
    if (step.expected.contains(QLatin1String("left ")))
        QVERIFY(!fileBytes(list).contains(QStringLiteral("%1/%2").arg(shared, named).toUtf8()));
    QVERIFY2(shown.contains(text), qPrintable(shown.messages().join(QLatin1Char('\n'))));
    QVERIFY(log.waitForLine(text));
    bool errorLine = false;
    for (const QString &line : log.lines())
        errorLine = errorLine || (line.contains(QLatin1String("LOG_ERROR")) && line.contains(text));
    QVERIFY(errorLine);
}

AW_TEST_CLASS(TwoUsersOneFolderTest)
#include "twousersonefoldertest.moc"
