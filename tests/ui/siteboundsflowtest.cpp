/*
 * Drives the program's start-up in a child process and judges it by what it leaves behind: the
 * lines the probe reports, the requests the server recorded, the log files, the settings file and
 * the folders on disk. Three test methods each build their own StartupFixture, serve or write one
 * input, hand the child its surroundings through environment variables and a list of answers, and
 * then compare the results. Two of them take their rows from a _data method. The order matters:
 * routes, settings and the CA file must be in place before runStartupProbe starts the child. One
 * certificate is shared, so the server and the child's CA file match.
 */
#include "engine/qdownloadmanager.h"
#include "engine/setupitem.h"
#include "tests/support/fakeapptree.h"
#include "tests/support/sevenzippackage.h"
#include "tests/support/standininstaller.h"
#include "tests/support/testcertificate.h"
#include "tests/support/testregistry.h"
#include "tests/ui/startupfixture.h"
#include "tests/ui/startuprunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

// These texts are compared whole with single lines of the probe's output, title and button labels
// included, so a change of wording in the program has to be made here too.
const QString kInitFailed = QStringLiteral("message|Prompt Information|OK|Data init failed! Please contact customer service!");
const QString kReinstall =
    QStringLiteral("message|Prompt Information|Reinstall,Cancel|Tolvenar plugin is already installed, do you want to reinstall");
const QString kUninstalled = QStringLiteral("message|Prompt Information|OK|Application uninstall finished!");

// A file that cannot be opened reads as an empty array, the same as an empty file, so a caller
// sees a failure only through its own later comparison.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ERROR lines of the log files in `folder`.
QStringList errorLines(const QString &folder)
{
    QStringList lines;
    // The filter takes the log files and leaves out "addonwright.lock", which lies in the same
    // folder.
    for (const QFileInfo &file : QDir(folder).entryInfoList({QStringLiteral("*.log")}, QDir::Files)) {
        // Entries end in CR LF and are written in the local 8-bit encoding. A lone line feed
        // inside a message does not split it, so such an entry still counts as one line.
        for (const QString &line : QString::fromLocal8Bit(readFile(file.filePath())).split(QStringLiteral("\r\n"))) {
            if (line.contains(QLatin1String(" LOG_ERROR ")))
                lines.append(line);
        }
    }
    return lines;
}

// Counts lines, not occurrences: a line that holds the text twice adds one.
int linesContaining(const QStringList &lines, const QString &text)
{
    int count = 0;
    for (const QString &line : lines)
        count += line.contains(text) ? 1 : 0;
    return count;
}

// toHtmlEscaped replaces <, >, & and the double quote, which is enough for a value inside a
// double-quoted attribute. UTF-8 agrees with the encoding that siteWith declares.
QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// Maya with two found versions: `label` (id 2017, package `pluginFile`) and "Maya 2018"
// (package good.7z); the client `clientName` with the installer `clientFile`.
QByteArray siteWith(const QString &label, const QString &pluginFile, const QString &clientName,
                    const QString &clientFile)
{
    // The process id keeps the name apart from that of another test process running at the same
    // time.
    const QByteArray process = "kgbounds-" + QByteArray::number(QCoreApplication::applicationPid()) + ".bin";
    // The 2018 version has no plugin_file of its own and so takes "good.7z" from the plugin
    // element. That keeps it installable whatever name a row gives to the other package.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<site><plugins>\n"
           "<plugin type=\"1\" enable=\"true\" name=\"Maya\" version=\"2.4.0\" key_file=\"maya.bin\""
           " download_path=\"plugins/maya\" plugin_file=\"good.7z\" process_name=\"" + process + "\">\n"
           "  <version id=\"2017\" enable=\"true\" cg_version=\"" + escaped(label) + "\" plugin_file=\""
           + escaped(pluginFile) + "\" env_path=\"AW_SCAN_ROOT\" install_dir=\"Autodesk\"/>\n"
           "  <version id=\"2018\" enable=\"true\" cg_version=\"Maya 2018\" env_path=\"AW_SCAN_ROOT\""
           " install_dir=\"Autodesk\"/>\n"
           "</plugin></plugins>\n"
           "<client version=\"3.0\" name=\"" + escaped(clientName) + "\" product=\"kg\" client_file=\""
           + escaped(clientFile) + "\" process_name=\"kgclient\"><download_path>client</download_path>"
           "<env_path>AW_SCAN_ROOT</env_path><install_dir>Kestrel Client</install_dir></client>\n"
           "</site>\n";
}

// Writes the CA certificate to a file that the child process can read, and returns its path, or an
// empty string when the file cannot be created. The QFile closes as the function returns, so the
// content is on disk before the child starts.
QString caFile(StartupFixture &machine, const TestCertificate &cert)
{
    const QString path = machine.root() + QStringLiteral("/ca.pem");
    QFile ca(path);
    if (!ca.open(QIODevice::WriteOnly))
        return QString();
    ca.write(cert.caCertificate().toPem());
    return path;
}

} // namespace

// What a site and the local files say stays inside its bounds: the real start-up chain in a
// fresh process, against a loopback server.
class SiteBoundsFlowTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. If it fails, QtTest runs none of them, so they can rely on a
    // usable certificate.
    void initTestCase()
    {
        QVERIFY2(m_cert.isValid(), qPrintable(m_cert.errorString()));
    }

    // Names from the site never reach the program's own entries in the data folder ("local" with
    // "setting.json", the run lock, the log files, an item's "file_list.json"): such an item
    // fails with an ERROR line that names it, the other items install and are recorded, and the
    // next start finds the records and uninstalls them.
    void ownEntriesNeverNamed_data()
    {
        QTest::addColumn<QString>("label");      // the second Maya version's label
        QTest::addColumn<QString>("pluginFile"); // its package
        QTest::addColumn<QString>("clientName");
        QTest::addColumn<QString>("clientFile");
        QTest::addColumn<QStringList>("errors"); // the ERROR lines hold these, each as often as listed

        // Both texts are patterns for arg(). The second stops at the opening quote because the
        // path that follows depends on the fixture's folder, which does not exist yet when the
        // rows are built.
        const QString badName = QStringLiteral("[SetupTask::startTask] item name \"%1\" cannot name a local folder, setup failed!");
        const QString badFile = QStringLiteral("[SetupTask::startTask] %1 download path \"");
        // Both items carry the same name, so the same text is listed twice and must be found on
        // two lines. The packages have a reserved name as well, yet only the name is reported: one
        // ERROR line for each item.
        QTest::newRow("client and version named local, packages setting.json")
            << "local" << "setting.json" << "local" << "setting.json"
            << QStringList{badName.arg("local"), badName.arg("local")};
        // The names differ from "local" only in case, which must not let them through. The message
        // repeats the spelling the site used.
        QTest::newRow("local in other cases")
            << "Local" << "Setting.JSON" << "LOCAL" << "setting.json"
            << QStringList{badName.arg("Local"), badName.arg("LOCAL")};
        QTest::newRow("the run lock and a log file")
            << "20200101_000.log" << "setting.json" << "Addonwright.lock" << "kg.run"
            << QStringList{badName.arg("20200101_000.log"), badName.arg("Addonwright.lock")};
        // Names beginning with the run lock's are kept for the lock (QLockFile takes "<lock>.rmlock").
        QTest::newRow("a companion of the run lock and a log file in capitals")
            << "addonwright.LOCK.rmlock" << "kg.7z" << "Kestrelgrid.LOG" << "kg.run"
            << QStringList{badName.arg("addonwright.LOCK.rmlock"), badName.arg("Kestrelgrid.LOG")};
        // From here on the item names are acceptable and only the package names are not, so the
        // expected message is the one about the download path.
        QTest::newRow("packages named as the file list")
            << "Maya 2017" << "File_List.json" << "Kestrelgrid" << "file_list.json"
            << QStringList{badFile.arg("Maya 2017"), badFile.arg("Kestrelgrid")};
        QTest::newRow("packages named as the copy's journal and kept files")
            << "Maya 2017" << "Copy_Journal" << "Kestrelgrid" << "copy_backups.json"
            << QStringList{badFile.arg("Maya 2017"), badFile.arg("Kestrelgrid")};
        QTest::newRow("packages named as the list of downloaded packages")
            << "Maya 2017" << "Downloaded_Packages" << "Kestrelgrid" << "downloaded_packages.new"
            << QStringList{badFile.arg("Maya 2017"), badFile.arg("Kestrelgrid")};
    }

    void ownEntriesNeverNamed()
    {
        QFETCH(QString, label);
        QFETCH(QString, pluginFile);
        QFETCH(QString, clientName);
        QFETCH(QString, clientFile);
        QFETCH(QStringList, errors);
        if (!SevenZipPackage::available())
            QSKIP("7zz is not installed");

        // The server gets its TLS configuration from the certificate whose CA is handed to the
        // child below.
        StartupFixture machine(m_cert.serverConfiguration());
        QVERIFY(machine.isValid());
        FakeAppTree apps(machine.root() + QStringLiteral("/scan"));
        // Both versions have an install under the scan root, so the 2017 item is not passed over
        // for want of a target folder: only its name or package can stop it.
        const QString maya2017 = apps.addInstall(QStringLiteral("Autodesk/Maya2017/bin"), QStringLiteral("maya.bin"));
        const QString maya2018 = apps.addInstall(QStringLiteral("Autodesk/Maya2018/bin"), QStringLiteral("maya.bin"));
        machine.serveSite(siteWith(label, pluginFile, clientName, clientFile));

        // Every package is served: without the refusal each would be downloaded and installed.
        const QMap<QString, QByteArray> files{{QStringLiteral("kg_maya.py"), "print('kestrelgrid')\n"},
                                              {QStringLiteral("kg/tool.mel"), "global proc kgTool() {}\n"}};
        const QString archive = machine.root() + QStringLiteral("/good.7z");
        QString error;
        QVERIFY2(SevenZipPackage::packFiles(files, machine.root() + QStringLiteral("/stage"), archive, &error),
                 qPrintable(error));
        const HttpCannedResponse package = HttpCannedResponse::ok(readFile(archive));
        machine.server().setRoute("/desktop/vedediz//plugins/maya/good.7z", package);
        machine.server().setRoute("/desktop/vedediz//plugins/maya/" + pluginFile.toUtf8(), package);
        StandInInstaller::Options installer;
        installer.clientProgram = QStringLiteral("kgclient");
        machine.server().setRoute("/desktop/vedediz//client/" + clientFile.toUtf8(),
                                  HttpCannedResponse::ok(StandInInstaller::script(installer)));

        // The environment is how the child learns of its surroundings: the CA file to accept, and
        // the request for log files, without which errorLines would have nothing to read.
        QProcessEnvironment env = machine.environment();
        env.insert(QStringLiteral("AW_PROBE_CA"), caFile(machine, m_cert));
        env.insert(QStringLiteral("AW_PROBE_LOG_FILES"), QStringLiteral("1"));
        // Maya 2018 is recorded last but one; the client after it fails at once.
        env.insert(QStringLiteral("AW_PROBE_PROGRESS"), QStringLiteral("esc"));
        env.insert(QStringLiteral("AW_PROBE_PROGRESS_WHEN"), machine.settingPath());
        StartupRun run = runStartupProbe(QStringLiteral("page"), {"wait", "ok"}, env);
        QVERIFY2(run.finished, qPrintable(run.output));
        // The exit code means something only after a normal exit, so the status is checked first.
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        // The whole list is compared, so a message box for a refused item would fail here.
        // Refusals show up in the log alone.
        QCOMPARE(run.lines, (QStringList{"init", "SelectDialog", "progress|Installing", "returned 0", "stopped"}));

        const QString data = machine.dataFolder();
        const QStringList errorsLogged = errorLines(data);
        // For the first row the list holds one text twice: count() gives 2 and two lines must
        // match, on both passes of the loop. The size check after the loop then rules out ERROR
        // lines that no listed text accounts for.
        for (const QString &text : errors)
            QVERIFY2(linesContaining(errorsLogged, text) == errors.count(text),
                     qPrintable(text + "\n" + errorsLogged.join('\n')));
        QCOMPARE(errorsLogged.size(), errors.size());

        // The data folder holds the program's own entries, none of which an item may be named,
        // and the folders of the items that were taken, nothing else.
        QCOMPARE(QDir(data + QStringLiteral("/local")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("setting.json")});
        // Ties what the child left on disk to isItemFolderName: it must reject the program's own
        // entries and accept the rest. Own entries are recognised by name and kind together, so a
        // directory called "20200101_000.log" does not pass as a log file.
        for (const QFileInfo &entry : QDir(data).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            const QString name = entry.fileName();
            const bool own = (name == QLatin1String("local") && entry.isDir())
                || (name == QLatin1String("addonwright.lock") && entry.isFile())
                || (name.endsWith(QLatin1String(".log")) && entry.isFile());
            if (own) {
                QVERIFY2(!isItemFolderName(name), qPrintable(name));
                continue;
            }
            QVERIFY2(entry.isDir() && (name == QLatin1String("Maya 2018") || name == label || name == clientName),
                     qPrintable(name));
            // Catches a refused item that got a folder after all. A directory "Local" passes the
            // check above because it equals the label, but fails here.
            QVERIFY2(isItemFolderName(name), qPrintable(name));
        }
        // Nothing of the refused items was fetched or written.
        for (const HttpRequestRecord &request : machine.server().requests())
            QVERIFY2(!request.path().endsWith("/" + pluginFile.toUtf8()) && !request.path().endsWith("/" + clientFile.toUtf8()),
                     request.target.constData());
        // "good.7z" holds kg_maya.py, so that file beside the 2017 program would mean the refused
        // package had been unpacked. "Kestrel Client" is the client's install_dir from siteWith.
        QVERIFY(!QFileInfo::exists(maya2017 + QStringLiteral("/kg_maya.py")));
        QVERIFY(!QFileInfo::exists(machine.root() + QStringLiteral("/scan/Kestrel Client")));

        // The one record: Maya 2018, its files listed.
        const QJsonObject setting = QJsonDocument::fromJson(readFile(machine.settingPath())).object();
        const QJsonArray plugins = setting.value(QStringLiteral("plugin_setup")).toArray();
        // Must come before first(), which may not be called on an empty array.
        QCOMPARE(plugins.size(), 1);
        const QJsonObject record = plugins.first().toObject();
        QCOMPARE(record.value(QStringLiteral("cg_name")).toString(), QStringLiteral("Maya 2018"));
        QCOMPARE(record.value(QStringLiteral("version")).toString(), QStringLiteral("2.4.0"));
        QCOMPARE(record.value(QStringLiteral("file_list")).toString(), data + QStringLiteral("/Maya 2018/file_list.json"));
        // A missing client_setup or is_installed also reads as false, so the check holds whether
        // the program writes no client record or one marked as not installed.
        QVERIFY(!setting.value(QStringLiteral("client_setup")).toObject().value(QStringLiteral("is_installed")).toBool());
        QVERIFY(QFileInfo(maya2018 + QStringLiteral("/kg_maya.py")).isFile());

        // The next start works: it asks the reinstall question, and the uninstall finds the file
        // list and removes what it names.
        env.remove(QStringLiteral("AW_PROBE_PROGRESS"));
        env.remove(QStringLiteral("AW_PROBE_PROGRESS_WHEN"));
        // The same environment serves both runs, hence the removals above: the second run must not
        // get the first one's progress settings. The "reinstall" answer belongs to the question
        // expected as the second line. After the first three lines the order is left open, and
        // only the uninstall message has to appear.
        run = runStartupProbe(QStringLiteral("page"), {"wait", "reinstall", "ok", "ok", "cancel"}, env);
        QVERIFY2(run.finished, qPrintable(run.output));
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.lines.mid(0, 3) == (QStringList{"init", kReinstall, "SelectDialog"}), qPrintable(run.lines.join('\n')));
        QVERIFY2(run.lines.contains(kUninstalled), qPrintable(run.lines.join('\n')));
        QVERIFY(!QFileInfo::exists(maya2018 + QStringLiteral("/kg_maya.py")));
        QVERIFY(!QFileInfo::exists(maya2018 + QStringLiteral("/kg/tool.mel")));
        // The uninstall removes what the package brought and leaves the application's own file in
        // the same folder.
        QVERIFY(QFileInfo(maya2018 + QStringLiteral("/maya.bin")).isFile());
        const QJsonObject after = QJsonDocument::fromJson(readFile(machine.settingPath())).object();
        QCOMPARE(after.value(QStringLiteral("plugin_setup")).toArray(), QJsonArray());
    }

    // A record that an earlier run made under a name now refused keeps its folder: the uninstall
    // finds its file list there and removes what it names, and "setting.json" beside it stays.
    void earlierRecordUnderARefusedName()
    {
        StartupFixture machine(m_cert.serverConfiguration());
        QVERIFY(machine.isValid());
        machine.serveSite(StartupFixture::siteXml());
        const QString folder = machine.root() + QStringLiteral("/scan/Autodesk/Maya2018");
        // An empty file is enough, since the test only asks whether it still exists after the
        // uninstall.
        const QString installed = folder + QStringLiteral("/kg_maya.py");
        QVERIFY(QDir().mkpath(folder));
        QFile file(installed);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The list lies in the "local" folder, where an item of that name would have kept it and
        // where the settings file lives too.
        const QString list = machine.dataFolder() + QStringLiteral("/local/file_list.json");
        QVERIFY(QDir().mkpath(QFileInfo(list).absolutePath()));
        QFile listFile(list);
        QVERIFY(listFile.open(QIODevice::WriteOnly));
        // The list names itself as well as the installed file, so a complete uninstall removes
        // both, as checked at the end.
        listFile.write(QJsonDocument(QJsonObject{{"file_list", QJsonArray{installed, list}}}).toJson());
        listFile.close();
        // The name "local" would be refused for a new item. The record carries the full path of
        // its list, so the uninstall has no need to derive a folder from the name.
        const QJsonObject record{{"cg_name", "local"}, {"cg_type", "Maya"}, {"file_list", list},
                                 {"install_path", QJsonArray{folder}}, {"is_installed", true}, {"version", "2.1.0"}};
        machine.writeSetting(QJsonDocument(QJsonObject{{"plugin_setup", QJsonArray{record}}}).toJson());

        QProcessEnvironment env = machine.environment();
        env.insert(QStringLiteral("AW_PROBE_CA"), caFile(machine, m_cert));
        const StartupRun run = runStartupProbe(QStringLiteral("page"), {"wait", "reinstall", "ok", "ok", "cancel"}, env);
        QVERIFY2(run.finished, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.lines.contains(kUninstalled), qPrintable(run.lines.join('\n')));
        QVERIFY(!QFileInfo::exists(installed));
        QVERIFY(!QFileInfo::exists(list));
        const QJsonObject setting = QJsonDocument::fromJson(readFile(machine.settingPath())).object();
        QCOMPARE(setting.value(QStringLiteral("plugin_setup")).toArray(), QJsonArray());
    }

    // A document the program cannot take safely fails the initialisation as a failed request
    // does: "Data init failed!", with an ERROR line that says why; the process never crashes.
    void refusedAtStart_data()
    {
        QTest::addColumn<QByteArray>("config"); // "WSConfig.xml", or empty for the fixture's
        QTest::addColumn<HttpCannedResponse>("reply"); // the site's answer when there is a config
        QTest::addColumn<QString>("error");

        const QString configFailed = QStringLiteral("[WSConfig::init] load WSConfig.xml file failed");
        // 50000 opening and 50000 closing tags make 350000 bytes of well-formed XML, so the syntax
        // gives no reason to fail.
        const QByteArray nested = QByteArray("<a>").repeated(50000) + QByteArray("</a>").repeated(50000);
        QTest::newRow("WSConfig.xml nested 50000 deep") << nested << HttpCannedResponse() << configFailed;
        const QString nestedText = QString::fromLatin1(nested);
        // The same document after a little-endian byte order mark, at two bytes a character. A
        // search of the raw bytes for "<a>" finds nothing here, because a zero byte follows each
        // character. The explicit length is needed for the same reason: a C string would end at
        // the first zero. utf16() uses the host's byte order, which fits the mark on little-endian
        // machines.
        QTest::newRow("WSConfig.xml nested 50000 deep in UTF-16")
            << QByteArray("\xff\xfe", 2)
                   + QByteArray(reinterpret_cast<const char *>(nestedText.utf16()), nestedText.size() * 2)
            << HttpCannedResponse() << configFailed;

        // The limit is taken from the constant, so the expected text follows a change of its
        // value. %1 stays open for the verb that tells the two ways of refusal apart.
        const QString limit = QStringLiteral("[QDownloadManager::readReply] site configuration refused: the reply %1 "
                                             "more than the limit of ")
            + QString::number(QDownloadManager::kMaxReplyBytes) + QStringLiteral(" bytes");
        // 64 << 20 is 67108864 bytes. With a declared length the reply can be refused for what it
        // announces.
        HttpCannedResponse declared = HttpCannedResponse::generated(64 << 20);
        QTest::newRow("site reply of 64 MiB with its length")
            << QByteArray() << declared << limit.arg("announces");
        HttpCannedResponse chunked = HttpCannedResponse::generated(64 << 20);
        // Chunked framing gives no total length beforehand, so the excess shows only in the bytes
        // that arrive, hence "brings" in the expected text.
        chunked.framing = HttpCannedResponse::Chunked;
        QTest::newRow("site reply of 64 MiB, chunked") << QByteArray() << chunked << limit.arg("brings");
    }

    void refusedAtStart()
    {
        QFETCH(QByteArray, config);
        QFETCH(HttpCannedResponse, reply);
        QFETCH(QString, error);

        StartupFixture machine(m_cert.serverConfiguration());
        QVERIFY(machine.isValid());
        // A row tests one input at a time. With a config the reply column goes unused; without one
        // the fixture's own config stays and the reply replaces the site document.
        if (!config.isEmpty())
            machine.writeConfig(config);
        else
            machine.server().setRoute("/desktop/vedediz/plugin_config.php", reply);

        QProcessEnvironment env = machine.environment();
        env.insert(QStringLiteral("AW_PROBE_CA"), caFile(machine, m_cert));
        env.insert(QStringLiteral("AW_PROBE_LOG_FILES"), QStringLiteral("1"));
        const StartupRun run = runStartupProbe(QStringLiteral("main"), {"wait", "ok"}, env);
        // Only the last 3000 characters are shown, which keeps a failure readable when the child
        // prints a lot.
        QVERIFY2(run.finished, qPrintable(run.output.right(3000)));
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        // The failure message is the only dialog: SelectDialog must not open after it, and the
        // program still returns 0.
        QCOMPARE(run.lines, (QStringList{"init", kInitFailed, "returned 0"}));
        const QStringList errors = errorLines(machine.dataFolder());
        // Exactly one line must give the reason. Unlike in ownEntriesNeverNamed, other ERROR lines
        // may stand beside it.
        QVERIFY2(linesContaining(errors, error) == 1, qPrintable(errors.join('\n')));
    }

private:
    // Created with the test object and used by each fixture, both for the server's configuration
    // and for the CA file.
    TestCertificate m_cert;
};

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included below,
// after the class definition.
AW_TEST_CLASS(SiteBoundsFlowTest)
#include "siteboundsflowtest.moc"
