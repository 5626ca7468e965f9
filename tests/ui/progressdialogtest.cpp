// The progress dialog on real engine objects and the loopback server: the ranges, going back,
// a failed run, and a whole install and uninstall clicked through the dialogs. Each test runs in
// a child process of its own, since the engine's objects are process-wide.

#include "engine/paths.h"
#include "engine/pluginandclientmananger.h"
#include "tests/support/filetree.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/sevenzippackage.h"
#include "tests/support/testregistry.h"
#include "tests/ui/dialogprobe.h"
#include "tests/ui/modalresponder.h"
#include "tests/ui/uisitefixture.h"
#include "ui/appexit.h"
#include "ui/progressdialog.h"
#include "ui/selectdialog.h"
#include "ui/terminationsignals.h"
#include "ui/treeitemwidget.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

using namespace dialogprobe;

namespace {

// A dialog without the log view reads as empty text, so a check for a line fails instead of
// dereferencing null.
QString logText(const QWidget *progress)
{
    auto *view = child<QTextEdit>(progress, "textEdit_logo");
    return view ? view->toPlainText() : QString();
}

// Demands a button that a user could press, visible and enabled, so callers wait for the enabled
// state first where it comes late. A failed check marks the test as failed but returns only from
// this helper.
void click(const QWidget *dialog, const char *button)
{
    auto *widget = child<QPushButton>(dialog, button);
    QVERIFY2(widget && widget->isVisible() && widget->isEnabled(), button);
    QTest::mouseClick(widget, Qt::LeftButton);
}

// Text that does not parse as a JSON object gives an empty object, and lookups in it give empty
// defaults. That lets the polling checks read the settings again and again until the expected
// value is there.
QJsonObject readJsonFile(const QString &path)
{
    return QJsonDocument::fromJson(UiSiteFixture::fileBytes(path)).object();
}

// The files below root (relative paths), without the folders.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    // FileTree::read() marks folders with a trailing slash in the key. The map is ordered by key,
    // so the list comes out sorted and can be compared directly.
    const QMap<QString, QByteArray> tree = FileTree::read(root);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/')))
            files << it.key();
    }
    return files;
}

} // namespace

// The tests drive real pages and watch them through shared records: `seen` fills from the
// responder's reports and `exitCodes` from the replaced exit handler. init() empties both and
// cleanup() undoes the hooks, so a test can compare the complete lists from its own start.
class ProgressDialogTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<UiSiteFixture> fx;
    // Codes the program wanted to end with. The handler set in init() only notes them, so the
    // process lives on and a test can still inspect the dialogs after the "exit".
    QList<int> exitCodes;
    // The handler found by init(), put back by cleanup().
    AppExitHandler previousExit;
    // One line per modal dialog in the order shown, plus the responder's own complaints, such as
    // an unexpected dialog. It grows through the whole test, which is why later checks look at
    // seen.mid(3).
    QStringList seen;
    // Called as each modal dialog shows, while it is open.
    std::function<void(const QString &line)> onShown;

    // For tests content with the standard site. Those that change the site, or write settings
    // beforehand, build the fixture themselves, because that has to happen before start().
    bool startStandard()
    {
        fx.reset(new UiSiteFixture);
        return fx->start(fx->standardSite());
    }

    // The responder is a child of the test object, so it keeps answering after the calling
    // function has moved on. The list needs an entry for each modal dialog expected: one too many
    // is rejected and leaves an extra line in `seen`, which fails the comparisons.
    ModalResponder *responder(const QStringList &answers)
    {
        auto *r = new ModalResponder(answers, [this](const QString &line) {
            // The line is recorded before the hook runs, so a hook finds its own dialog already in
            // `seen`.
            seen << line;
            if (onShown)
                onShown(line);
        }, this);
        r->start();
        return r;
    }

    // Leaves only the rows named (and the client box when `client`) checked.
    static void choose(SelectDialog *dialog, const QStringList &labels, bool client)
    {
        for (int row = 0; row < tree(dialog)->topLevelItemCount(); ++row) {
            // The number of rows below a group is not asked for: the loop ends at the first index
            // for which rowWidget() gives null.
            for (int i = 0; TreeItemWidget *widget = rowWidget(dialog, row, i); ++i)
                widget->setChecked(labels.contains(widget->text()));
        }
        child<QCheckBox>(dialog, "checkBox_client")->setChecked(client);
    }

    // Shows a selection page and waits until the responder took it in (its answer: "wait").
    void showPage(SelectDialog *page)
    {
        // Counted before the page shows, since the responder may report it from within the Show
        // event itself. A selection page has no special form in describe(), so its line is the
        // bare class name.
        const int before = seen.size();
        page->showOrExit();
        QVERIFY(page->isVisible());
        QTRY_COMPARE(seen.size(), before + 1);
        QCOMPARE(seen.last(), QStringLiteral("SelectDialog"));
    }

    // Only message boxes are reported with the "message|" prefix; selection pages in `seen` do not
    // count.
    bool sawMessage() const
    {
        for (const QString &line : seen) {
            if (line.startsWith(QLatin1String("message|")))
                return true;
        }
        return false;
    }

    // Null when none is visible and also when several are. A non-null result therefore proves as
    // well that an earlier run's dialog is out of sight.
    ProgressDialog *visibleProgress()
    {
        const QList<ProgressDialog *> shown = visible<ProgressDialog>();
        return shown.size() == 1 ? shown.first() : nullptr;
    }

private slots:
    // QtTest calls this before each test function and each data row, so nothing recorded by one
    // row reaches the next.
    void init()
    {
        exitCodes.clear();
        seen.clear();
        onShown = nullptr;
        previousExit = setAppExitHandler([this](int code) { exitCodes.append(code); });
        // Log lines are captured process-wide; without this, waitForLine() could be satisfied by a
        // line from before the test.
        LogLineCapture::instance().clear();
    }

    void cleanup()
    {
        // The hook may refer to locals of the test that just returned, as in
        // installThenUninstall(), while the responder that calls it lives on. It has to go before
        // anything else here can show a dialog.
        onShown = nullptr;
        setAppExitHandler(previousExit);
        const QList<QWidget *> windows = QApplication::topLevelWidgets();
        // Pages made with `new` are not deleted by the tests. They are hidden while the fixture
        // still exists, and only then is it released.
        for (QWidget *window : windows) {
            if (qobject_cast<ProgressDialog *>(window) || qobject_cast<SelectDialog *>(window))
                window->hide();
        }
        fx.reset();
    }

    // The bar runs over the step counts: 3 per plug-in, 2 for the client, 1 per uninstall.
    void ranges_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("client");
        QTest::addColumn<int>("maximum");

        QTest::newRow("one plug-in") << 0 << QStringList{"Maya 2018"} << false << 3;
        QTest::newRow("the client") << 0 << QStringList() << true << 2;
        // 3 steps for the plug-in and 2 for the client make 5.
        QTest::newRow("a plug-in and the client") << 0 << QStringList{"Nuke 7013"} << true << 5;
        // Three removals at one step each make 3, the same maximum as installing a single plug-in,
        // so the mode matters to the count.
        QTest::newRow("uninstall of three") << 1 << QStringList{"Maya 2018", "Maya 2019", "Nuke 7011"} << false << 3;
    }

    void ranges()
    {
        AW_RUN_ISOLATED();
        QFETCH(int, mode);
        QFETCH(QStringList, rows);
        QFETCH(bool, client);
        QFETCH(int, maximum);

        fx.reset(new UiSiteFixture);
        // An uninstall page takes its rows from the recorded plug-ins, not from the site, so the
        // records are written before the fixture starts.
        if (mode == SelectDialog::UninstallMode) {
            QJsonArray plugins;
            for (const QString label : {"Maya 2018", "Maya 2019", "Nuke 7011"}) {
                // The type is the label's first word: "Maya 2018" gives "Maya". The empty
                // install_path is enough here, as the test looks only at the dialog's initial
                // state.
                plugins.append(QJsonObject{{"cg_name", label}, {"cg_type", label.section(' ', 0, 0)},
                                           {"version", "1"}, {"is_installed", true},
                                           {"file_list", fileListPath(label)}, {"install_path", QJsonArray()}});
            }
            QVERIFY(fx->writeSettings(QJsonDocument(QJsonObject{{"plugin_setup", plugins}}).toJson()));
        }
        QVERIFY(fx->start(fx->standardSite()));

        PluginAndClientMananger *manager = PluginAndClientMananger::instance();
        SelectDialog select(mode);
        choose(&select, rows, client);
        // The run is started before the dialog is built: ProgressDialog gets nothing but the mode,
        // so its step count has to come from the run that the manager already holds.
        if (mode == SelectDialog::InstallMode)
            QVERIFY(manager->startSetup(select.getSetupItems()));
        else
            QVERIFY(manager->startUninstall(select.getUninstallItems()));

        ProgressDialog progress(mode);
        auto *bar = child<QProgressBar>(&progress, "progressBar");
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), maximum);
        // The test does not turn the event loop between building the dialog and these checks, so
        // they see the state before any progress is delivered.
        QCOMPARE(bar->value(), 0);
        QVERIFY(!bar->isTextVisible());
        QVERIFY(child<QWidget>(&progress, "widgetTitle")->isHidden());
        const bool install = mode == SelectDialog::InstallMode;
        QCOMPARE(progress.windowTitle(), install ? QStringLiteral("Installing") : QStringLiteral("Uninstalling"));
        QCOMPARE(child<QLabel>(&progress, "label_state")->text(),
                 install ? QStringLiteral("Program is installing") : QStringLiteral("Program is uninstalling"));
        QCOMPARE(child<QLabel>(&progress, "label_progress")->text(),
                 install ? QStringLiteral("start installing...") : QStringLiteral("start uninstalling..."));
        QCOMPARE(child<QPushButton>(&progress, "btn_close")->text(),
                 install ? QStringLiteral("Close") : QStringLiteral("Cancel"));
        // The dialog is never shown here, so isVisible() would be false for its children in either
        // mode. isHidden() tells whether the button was put away explicitly: an uninstall keeps
        // only btn_close, labelled Cancel.
        QCOMPARE(child<QWidget>(&progress, "btn_back")->isHidden(), !install);
        QCOMPARE(child<QWidget>(&progress, "btn_cancel")->isHidden(), !install);
        QCOMPARE(logText(&progress), install ? QStringLiteral("soft start installing...") : QString());
    }

    // Back stops the run and shows the selection as the user left it; a new Install makes a
    // new run in a new dialog; Close stops that one and ends the process with 0.
    void backKeepsChoices()
    {
        AW_RUN_ISOLATED();
        QVERIFY(startStandard());
        auto *select = new SelectDialog(SelectDialog::InstallMode);
        responder({"wait"});
        showPage(select);

        // Of the five plug-in rows only "Maya 2018" stays checked: its neighbour is cleared here
        // and the Nuke group by the click on its box. The client stays checked too.
        rowWidget(select, 0, 1)->setChecked(false);
        groupBox(select, 1)->click();
        const QString chosen = fx->sandbox.path(QStringLiteral("chosen"));
        child<QLineEdit>(select, "lineEdit_client_path")->setText(chosen);
        // Read after the choices are made, so the first item is the Maya 2018 package that the run
        // will ask for first.
        const QList<SetupItem> items = select->getSetupItems();
        // The package answers late: the run is still downloading when the user goes back.
        HttpCannedResponse slow = HttpCannedResponse::ok("never used");
        // Longer than the 10 s the test waits for requests, so the download cannot finish before
        // Back is clicked.
        slow.delayMs = 30000;
        fx->server.setRoute(UiSiteFixture::routeOf(items.first().downloadUrl), slow);

        click(select, "btn_ok");
        QVERIFY(!select->isVisible());
        ProgressDialog *first = visibleProgress();
        QVERIFY(first);
        // One plug-in and the client: 3 + 2.
        QCOMPARE(child<QProgressBar>(first, "progressBar")->maximum(), 5);
        QVERIFY(fx->server.waitForRequests(2, 10000)); // the site, then the package

        click(first, "btn_back");
        QVERIFY(!first->isVisible());
        QVERIFY(select->isVisible());
        // Stopping is reported through the log a little later than the click, hence the retry. The
        // hidden dialog still exists and its log can be read.
        QTRY_VERIFY(logText(first).contains(QStringLiteral("Stop setup task")));
        // One of the two Maya rows is checked, so the group box is in its middle state.
        QCOMPARE(groupBox(select, 0)->checkState(), Qt::PartiallyChecked);
        QCOMPARE(rowStates(select, 0), (QStringList{"Maya 2018=1", "Maya 2019=0"}));
        QCOMPARE(groupBox(select, 1)->checkState(), Qt::Unchecked);
        QCOMPARE(rowStates(select, 1), (QStringList{"Nuke 7011=0", "Nuke 7012=0", "Nuke 7013=0"}));
        QVERIFY(child<QCheckBox>(select, "checkBox_client")->isChecked());
        QCOMPARE(child<QLineEdit>(select, "lineEdit_client_path")->text(), chosen);
        // Back returns to the page and must not end the program.
        QVERIFY(exitCodes.isEmpty());

        click(select, "btn_ok");
        ProgressDialog *second = visibleProgress();
        // The first dialog still exists, only hidden, so comparing the pointers shows that a new
        // one was made and not the old one shown again.
        QVERIFY(second && second != first);
        QVERIFY(!first->isVisible());
        // The server's count runs on from the first run: site, first package request, and now the
        // package again.
        QVERIFY(fx->server.waitForRequests(3, 10000));
        click(second, "btn_close");
        QVERIFY(!second->isVisible());
        QTRY_VERIFY(logText(second).contains(QStringLiteral("Stop setup task")));
        QCOMPARE(exitCodes, QList<int>{0});
    }

    // Back after a run that installed the client (a plug-in failed): the page shows the client
    // in its recorded folder and offers no second install of it.
    void backAfterTheClientWasInstalled()
    {
        AW_RUN_ISOLATED();
        QVERIFY(startStandard());
        auto *select = new SelectDialog(SelectDialog::InstallMode);
        choose(select, {QStringLiteral("Maya 2018")}, true);
        const QString chosen = fx->sandbox.path(QStringLiteral("chosen"));
        child<QLineEdit>(select, "lineEdit_client_path")->setText(chosen);
        const QList<SetupItem> items = select->getSetupItems();
        // The plug-in comes first and the client last; the serving below relies on that order.
        QCOMPARE(items.size(), 2);
        // The plug-in's package is not served: it fails; the client installs.
        fx->serveInstaller(items.last());
        responder({"wait"});
        showPage(select);
        click(select, "btn_ok");
        ProgressDialog *progress = visibleProgress();
        QVERIFY(progress);
        const QString clientFolder = chosen + QStringLiteral("/Plugin-client");
        // The record in the settings file is the proof that the client's part of the run is done.
        // The folder recorded is the chosen one with "/Plugin-client" added, not the text typed
        // into the field.
        QTRY_VERIFY_WITH_TIMEOUT(readJsonFile(dataDir() + QStringLiteral("/local/setting.json"))
                                         .value("client_setup")
                                         .toObject()
                                         .value("install_path")
                                         .toString()
                                     == clientFolder,
                                 30000);
        // click() insists on an enabled button, and the record may be written before the dialog
        // has its buttons back.
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(progress, "btn_back")->isEnabled(), 30000);

        click(progress, "btn_back");
        QVERIFY(select->isVisible());
        auto *box = child<QCheckBox>(select, "checkBox_client");
        // Unchecked alone would let the user choose the client again; the box has to be disabled
        // as well.
        QVERIFY(!box->isChecked());
        QVERIFY(!box->isEnabled());
        // The field held the chosen folder when Install was clicked; it now shows the recorded
        // one, with the subfolder.
        QCOMPARE(child<QLineEdit>(select, "lineEdit_client_path")->text(), clientFolder);
        const QList<SetupItem> again = select->getSetupItems();
        // Only the plug-in that failed is left to install; type 0 is a plug-in item.
        QCOMPARE(again.size(), 1);
        QCOMPARE(again.first().type, 0);
        click(select, "btn_cancel");
        QCOMPARE(exitCodes, QList<int>{0});
    }

    // A task that fails leaves the dialog open with its buttons, and no message comes; a name
    // from the site that would leave the data folder fails its item without writing anything.
    void failedRun_data()
    {
        // An empty clientName makes a plug-in row, where `label` is chosen and must fail. With a
        // name, only the client is chosen and `label` merely fills the site.
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("clientName");
        QTest::addColumn<QString>("failedName");

        QTest::newRow("package missing") << QStringLiteral("Maya 2018") << QString() << QStringLiteral("Maya 2018");
        QTest::newRow("version label leaves the data folder")
            << QStringLiteral("../../escape 2018") << QString() << QStringLiteral("../../escape 2018");
        QTest::newRow("client name leaves the data folder")
            << QStringLiteral("Maya 2018") << QStringLiteral("../../kgescape") << QStringLiteral("../../kgescape");
    }

    void failedRun()
    {
        AW_RUN_ISOLATED();
        QFETCH(QString, label);
        QFETCH(QString, clientName);
        QFETCH(QString, failedName);

        fx.reset(new UiSiteFixture);
        SiteXmlBuilder site;
        site.addPlugin(fx->mayaPlugin({label}));
        // The client is put on the site only for the row that tests its name; the other rows have
        // a site without one.
        if (!clientName.isEmpty()) {
            SiteXmlBuilder::Client client;
            client.name = clientName;
            client.version = QStringLiteral("3.2.1");
            client.clientFile = QStringLiteral("kg_setup.exe");
            client.downloadPath = QStringLiteral("client");
            client.envPath = QStringLiteral("AW_UI_PROGRAMS");
            client.installDir = QStringLiteral("Kestrelgrid");
            site.setClient(client);
        }
        QVERIFY(fx->start(site));

        auto *select = new SelectDialog(SelectDialog::InstallMode);
        // Nothing is served: the package is missing, or the item must fail before it asks.
        choose(select, clientName.isEmpty() ? QStringList{label} : QStringList(), !clientName.isEmpty());
        responder({"wait"});
        showPage(select);
        click(select, "btn_ok");
        ProgressDialog *progress = visibleProgress();
        QVERIFY(progress);

        // The failure line carries the item's name as the site gave it, "../../" included.
        QTRY_VERIFY_WITH_TIMEOUT(logText(progress).contains(failedName + QStringLiteral(" setup failed!!")), 30000);
        // A message or an exit that should not come cannot be waited for, so a late one gets 200
        // ms to show up before the checks.
        QTest::qWait(200);
        QVERIFY(progress->isVisible());
        QVERIFY(child<QPushButton>(progress, "btn_back")->isEnabled());
        QVERIFY(child<QPushButton>(progress, "btn_cancel")->isEnabled());
        // A failed item adds no steps, so the bar does not suggest that something was installed.
        QCOMPARE(child<QProgressBar>(progress, "progressBar")->value(), 0);
        QVERIFY(!logText(progress).contains(QStringLiteral("All setup task are finished!!!")));
        QVERIFY(exitCodes.isEmpty());
        QVERIFY(!sawMessage());

        // Only the rows with a name that climbs out of the folder go in here; the missing package
        // has no path to check.
        if (failedName.startsWith(QLatin1String(".."))) {
            QVERIFY(LogLineCapture::instance().waitForLine(QStringLiteral("cannot name a local folder")));
            // Nothing was made next to or above the data folder.
            const QString outside = QDir::cleanPath(dataDir() + QLatin1Char('/') + failedName);
            // cleanPath() resolves the dots as text: with a data folder /x/y/data,
            // "../../kgescape" gives /x/kgescape, the place a write would have reached.
            QVERIFY2(!QFileInfo::exists(outside), qPrintable(outside));
            // path() drops the last component, so this is the folder that holds the temporary
            // subfolders. The name is tried from there as well, because unpacking has a root of
            // its own.
            const QString unpackRoot = QFileInfo(tempSubDir(QStringLiteral("probe"))).path();
            QVERIFY(!QFileInfo::exists(QDir::cleanPath(unpackRoot + QLatin1Char('/') + failedName)));
        }

        // After a failure the user still decides when to leave, and leaving counts as a normal
        // end.
        click(progress, "btn_cancel");
        QCOMPARE(exitCodes, QList<int>{0});
    }

    // A site without a client: no client box and no client item; the plug-ins install and the
    // run ends with the success message.
    void siteWithoutClient()
    {
        AW_RUN_ISOLATED();
        // servePackage() has to build real archives, which needs the archiver.
        if (!SevenZipPackage::available())
            QSKIP("7zz is not installed");
        fx.reset(new UiSiteFixture);
        SiteXmlBuilder site;
        site.addPlugin(fx->mayaPlugin({QStringLiteral("Maya 2018"), QStringLiteral("Maya 2019")}));
        QVERIFY(fx->start(site));

        auto *select = new SelectDialog(SelectDialog::InstallMode);
        // The box is checked for being both out of sight and off, as a hidden but checked one
        // could still stand for a wish to install a client.
        QVERIFY(child<QWidget>(select, "widgetClient")->isHidden());
        QVERIFY(!child<QCheckBox>(select, "checkBox_client")->isChecked());
        const QList<SetupItem> items = select->getSetupItems();
        QCOMPARE(items.size(), 2);
        for (const SetupItem &item : items) {
            QCOMPARE(item.type, 0);
            QVERIFY(fx->servePackage(item));
        }

        // One answer for the page and one for the success message. The progress dialog is not
        // modal, so the responder neither reports it nor spends an answer on it.
        responder({"wait", "ok"});
        showPage(select);
        click(select, "btn_ok");
        ProgressDialog *progress = visibleProgress();
        QVERIFY(progress);
        // Two plug-ins at 3 steps each; nothing is added for a client.
        QCOMPARE(child<QProgressBar>(progress, "progressBar")->maximum(), 6);

        // The code comes only after the success message has been answered, so by then `seen` is
        // complete.
        QTRY_COMPARE_WITH_TIMEOUT(exitCodes, QList<int>{0}, 60000);
        QCOMPARE(seen, (QStringList{"SelectDialog", "message|Tolvenar Setup|OK|Installation was successful!"}));
        // Status texts reach the view through the progress queue's thread: the last ones may
        // still be on their way when the message has been answered.
        QTRY_VERIFY(logText(progress).contains(QStringLiteral("All setup task are finished!!!")));
        for (const QString &folder : {fx->maya2018, fx->maya2019})
            QVERIFY(QFileInfo(folder + QStringLiteral("/plugin/scripts/kg_tool.mel")).isFile());
        const QJsonObject recorded = readJsonFile(dataDir() + QStringLiteral("/local/setting.json"));
        QCOMPARE(recorded.value("plugin_setup").toArray().size(), 2);
        // The missing entry and an empty path read the same here; either way no client folder was
        // recorded.
        QVERIFY(recorded.value("client_setup").toObject().value("install_path").toString().isEmpty());
        // A download without a file name would ask for a path ending in a slash. With no client on
        // the site, no such request may be sent.
        for (const HttpRequestRecord &request : fx->server.requests())
            QVERIFY2(!request.path().endsWith('/'), request.path().constData());
    }

    // The client alone through the dialogs, installed below ".../Kestrelgrid/Plugin-client": after
    // the success message the program that the site names runs, and only that one, found by its
    // own file name; the uninstaller is found the same way and its folder recorded.
    void clientProgramStarted_data()
    {
        QTest::addColumn<QString>("processName");  // the site's client process name
        QTest::addColumn<QString>("uninstaller");  // its file name, at the top of the client folder
        QTest::addColumn<QStringList>("others");   // further programs the installer makes
        QTest::addColumn<QByteArray>("runs");      // what the started programs noted

        const QStringList notes{"share/doc/release-notes.sh"};
        // The process name differs from the folder "Kestrelgrid" only in case, so a search that
        // takes folders for programs would go wrong here.
        QTest::newRow("client named like its folder") << "kestrelgrid" << "uninst.exe" << notes << QByteArray("ran\n");
        // The program on disk is "kestrelgrid" without a suffix; the site's ".exe" must not keep
        // it from being found.
        QTest::newRow("site name with .exe") << "kestrelgrid.exe" << "uninst.exe" << notes << QByteArray("ran\n");
        QTest::newRow("no name: nothing started") << "" << "uninst.exe" << notes << QByteArray();
        // "share/doc/uninst.exe.txt" contains the usual uninstaller name without being it. Taking
        // it for the uninstaller would record share/doc instead of the client folder.
        QTest::newRow("uninstaller without the suffix")
            << "kestrelgrid" << "uninst" << QStringList{"share/doc/uninst.exe.txt", "share/doc/release-notes.sh"}
            << QByteArray("ran\n");
    }

    void clientProgramStarted()
    {
        AW_RUN_ISOLATED();
        QFETCH(QString, processName);
        QFETCH(QString, uninstaller);
        QFETCH(QStringList, others);
        QFETCH(QByteArray, runs);

        fx.reset(new UiSiteFixture);
        SiteXmlBuilder site = fx->standardSite();
        // Only the process name differs from the standard client, so a difference between the rows
        // comes from that name or from the files the installer makes.
        SiteXmlBuilder::Client client = UiSiteFixture::standardClient();
        client.processName = processName;
        site.setClient(client);
        QVERIFY(fx->start(site));
        // The installer's files are settled before serveInstaller() puts it on the server.
        fx->installer.clientProgram = QStringLiteral("kestrelgrid");
        fx->installer.uninstallerName = uninstaller;
        fx->installer.otherPrograms = others;

        auto *select = new SelectDialog(SelectDialog::InstallMode);
        choose(select, QStringList(), true);
        const QList<SetupItem> items = select->getSetupItems();
        QCOMPARE(items.size(), 1);
        fx->serveInstaller(items.first());

        responder({"wait", "ok"});
        showPage(select);
        click(select, "btn_ok");
        QTRY_COMPARE_WITH_TIMEOUT(exitCodes, QList<int>{0}, 60000);
        QCOMPARE(seen, (QStringList{"SelectDialog", "message|Tolvenar Setup|OK|Installation was successful!"}));

        const QString clientFolder = fx->programsRoot + QStringLiteral("/Kestrelgrid/Plugin-client");
        // Each file has to be executable, the decoys too: otherwise "only that one ran" would hold
        // merely because the others could not be started.
        for (const QString &file : QStringList{"bin/kestrelgrid", uninstaller} + others)
            QVERIFY2(QFileInfo(clientFolder + QLatin1Char('/') + file).isExecutable(), qPrintable(file));
        // With no run expected there is nothing to wait for, so a wrongly started program gets 500
        // ms to leave its note. Otherwise the first note is awaited, then 200 ms more for a second
        // one.
        if (runs.isEmpty()) {
            QTest::qWait(500);
        } else {
            QTRY_VERIFY(!UiSiteFixture::fileBytes(fx->clientRunLog).isEmpty());
            QTest::qWait(200);
        }
        // An exact comparison: a second start, or another program's note, would make the text
        // longer than one "ran" line.
        QCOMPARE(UiSiteFixture::fileBytes(fx->clientRunLog), runs);

        const QJsonObject recorded = readJsonFile(dataDir() + QStringLiteral("/local/setting.json"));
        // The folder that holds the uninstaller is recorded, not the file, and here that is the
        // top of the client folder.
        QCOMPARE(recorded.value("client_setup").toObject().value("uninst_path").toString(), clientFolder);
    }

    // Cancel, SIGTERM or SIGINT (Ctrl+C in the terminal) while the client's installer runs: the
    // installer and what it started end with the run; a helper that would write into the
    // client's folder afterwards does not, no client is recorded, and the folders the install
    // made are gone.
    void cancelEndsTheInstallersHelpers_data()
    {
        QTest::addColumn<int>("signal"); // 0: the Cancel button
        QTest::newRow("Cancel") << 0;
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void cancelEndsTheInstallersHelpers()
    {
        AW_RUN_ISOLATED();
        QFETCH(int, signal);
        fx.reset(new UiSiteFixture);
        QVERIFY(fx->start(fx->standardSite()));
        const QString pids = fx->sandbox.path(QStringLiteral("installer.pids"));
        // The second argument is the target folder. A background helper would write late.txt there
        // after 3 s; `$$` and `$!` are the process ids of the script and the helper. `exec` keeps
        // the script's id for the long sleep, so the first number stays valid while the installer
        // "runs".
        const QByteArray installer = "#!/bin/sh\n"
                                     "mkdir -p \"$2\"\n"
                                     "( sleep 3; echo late > \"$2/late.txt\" ) &\n"
                                     "echo $$ $! > '" + pids.toUtf8() + "'\n"
                                     "exec sleep 60\n";

        auto *select = new SelectDialog(SelectDialog::InstallMode);
        choose(select, QStringList(), true);
        const QList<SetupItem> items = select->getSetupItems();
        QCOMPARE(items.size(), 1);
        fx->server.setRoute(UiSiteFixture::routeOf(items.first().downloadUrl), HttpCannedResponse::ok(installer));

        responder({"wait"});
        showPage(select);
        click(select, "btn_ok");
        ProgressDialog *progress = visibleProgress();
        QVERIFY(progress);
        // The line break is written last, so its presence shows that both ids are in the file and
        // not just the start of the line.
        QTRY_VERIFY_WITH_TIMEOUT(UiSiteFixture::fileBytes(pids).endsWith('\n'), 30000);
        const QList<QByteArray> started = UiSiteFixture::fileBytes(pids).trimmed().split(' ');
        QCOMPARE(started.size(), 2);

        // Cancel notes the exit code within the click, so it is compared at once. A signal's exit
        // code is awaited for up to 10 s.
        if (signal == 0) {
            click(progress, "btn_cancel");
            QCOMPARE(exitCodes, QList<int>{0});
        } else {
            // The watch has to be in place before raise(): by default either signal would end this
            // test process on the spot.
            watchTerminationSignals();
            QCOMPARE(::raise(signal), 0);
            QTRY_COMPARE_WITH_TIMEOUT(exitCodes, QList<int>{0}, 10000);
        }
        // On Linux a running process has a folder in /proc. One that has ended but is not yet
        // collected keeps it, with state Z after the command name, as in "4120 (sleep) Z 1"; that
        // counts as ended too.
        for (const QByteArray &pid : started) {
            // Ended, or ended and not yet collected by whoever took it over.
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(QString::fromLatin1(pid)))
                                         || UiSiteFixture::fileBytes(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)))
                                                .contains(") Z "),
                                     10000);
        }
        // The folders the install made went with it before the program ended.
        const QString clientFolder = fx->programsRoot + QStringLiteral("/Kestrelgrid/Plugin-client");
        // The helper is known to be gone by now, so the file cannot appear after this check,
        // whether or not its 3 s had passed.
        QVERIFY(!QFileInfo::exists(clientFolder + QStringLiteral("/late.txt")));
        // The parent folder was made by the install as well, so removing only Plugin-client would
        // not be enough.
        QVERIFY(!QFileInfo::exists(fx->programsRoot + QStringLiteral("/Kestrelgrid")));
        const QJsonObject recorded = readJsonFile(dataDir() + QStringLiteral("/local/setting.json"));
        // A missing client entry reads as false, the same as one marked not installed.
        QVERIFY(!recorded.value("client_setup").toObject().value("is_installed").toBool());
    }

    // Install two plug-ins and the client through the dialogs: the success message, the
    // client started, exit code 0; then uninstall everything through the dialogs: the
    // message, the install page again, and Cancel there ends with 0.
    void installThenUninstall()
    {
        AW_RUN_ISOLATED();
        if (!SevenZipPackage::available())
            QSKIP("7zz is not installed");
        QVERIFY(startStandard());

        auto *select = new SelectDialog(SelectDialog::InstallMode);
        groupBox(select, 1)->click(); // no Nuke
        const QList<SetupItem> items = select->getSetupItems();
        // Two Maya plug-ins, then the client; the calls below serve them by position.
        QCOMPARE(items.size(), 3);
        QVERIFY(fx->servePackage(items.at(0)));
        QVERIFY(fx->servePackage(items.at(1)));
        fx->serveInstaller(items.at(2));

        // In order: the install page, its success message, the uninstall page, its final message,
        // and the install page that opens afterwards.
        responder({"wait", "ok", "wait", "ok", "wait"});
        showPage(select);
        click(select, "btn_ok");
        ProgressDialog *progress = visibleProgress();
        QVERIFY(progress);
        QCOMPARE(progress->windowTitle(), QStringLiteral("Installing"));

        QTRY_COMPARE_WITH_TIMEOUT(exitCodes, QList<int>{0}, 60000);
        QCOMPARE(seen, (QStringList{"SelectDialog", "message|Tolvenar Setup|OK|Installation was successful!"}));
        // After a complete run there is nothing to go back to or cancel, unlike after a failed
        // one, where both buttons stay enabled.
        QVERIFY(!child<QPushButton>(progress, "btn_back")->isEnabled());
        QVERIFY(!child<QPushButton>(progress, "btn_cancel")->isEnabled());
        // 3 + 3 for the plug-ins and 2 for the client.
        QCOMPARE(child<QProgressBar>(progress, "progressBar")->maximum(), 8);
        // The maximum is fixed from the start, but the last steps may reach the bar after the
        // message was answered, so the value is retried.
        QTRY_COMPARE(child<QProgressBar>(progress, "progressBar")->value(), 8);
        QTRY_VERIFY(logText(progress).contains(QStringLiteral("All setup task are finished!!!")));

        // The installed client was started.
        QTRY_VERIFY(UiSiteFixture::fileBytes(fx->clientRunLog).startsWith("ran"));
        const QString clientFolder = fx->programsRoot + QStringLiteral("/Kestrelgrid/Plugin-client");
        QVERIFY(QFileInfo(clientFolder + QStringLiteral("/bin/kgclient")).isFile());

        // The packages were fetched with two slashes after vedediz and copied into place.
        QStringList targets;
        for (const HttpRequestRecord &request : fx->server.requests())
            targets << QString::fromLatin1(request.path());
        QVERIFY(targets.contains(QStringLiteral("/client/desktop/vedediz//plugins/maya/kg_maya2018.7z")));
        QVERIFY(targets.contains(QStringLiteral("/client/desktop/vedediz//client/kg_setup.exe")));
        for (const QString &folder : {fx->maya2018, fx->maya2019})
            QVERIFY(QFileInfo(folder + QStringLiteral("/plugin/scripts/kg_tool.mel")).isFile());

        const QString settings = dataDir() + QStringLiteral("/local/setting.json");
        QJsonObject recorded = readJsonFile(settings);
        QCOMPARE(recorded.value("plugin_setup").toArray().size(), 2);
        QCOMPARE(recorded.value("client_setup").toObject().value("install_path").toString(), clientFolder);

        // Uninstall, as a reinstall starts. While the end is told, the records are gone already:
        // whatever ends the program then leaves no record of what was removed.
        QJsonObject recordedAtMessage{{"not read", true}};
        // The hook runs while the message is open and before it gets its "ok", so it reads the
        // settings as they are while the user is being told.
        onShown = [&](const QString &line) {
            if (line.endsWith(QLatin1String("|Application uninstall finished!")))
                recordedAtMessage = readJsonFile(settings);
        };
        auto *removal = new SelectDialog(SelectDialog::UninstallMode);
        showPage(removal);
        // The page offers what the install recorded, with everything checked, so a plain click on
        // the button removes it all.
        QCOMPARE(rowStates(removal, 0), (QStringList{"Maya 2018=1", "Maya 2019=1"}));
        QVERIFY(child<QCheckBox>(removal, "checkBox_client")->isChecked());
        click(removal, "btn_ok");
        QVERIFY(!removal->isVisible());

        // Two lines from the install, one for the removal page, one for the final message, and one
        // for the page that follows.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 5, 60000);
        QCOMPARE(seen.mid(3), (QStringList{"message|Prompt Information|OK|Application uninstall finished!",
                                           "SelectDialog"}));
        // The uninstall run's dialog closed; a new install page shows.
        QList<SelectDialog *> pages = visible<SelectDialog>();
        QCOMPARE(pages.size(), 1);
        SelectDialog *again = pages.first();
        // The earlier pages are hidden but still exist, so the pointers show that a fresh one was
        // made.
        QVERIFY(again != select && again != removal);
        QCOMPARE(again->windowTitle(), QStringLiteral("Tolvenar setup: Installation Folder"));
        // The install's own dialog is still on screen because its exit was only noted, not carried
        // out. The uninstall's dialog must not be visible beside it.
        QCOMPARE(visible<ProgressDialog>().size(), 1);
        QCOMPARE(visible<ProgressDialog>().first(), progress);

        for (const QString &folder : {fx->maya2018, fx->maya2019}) {
            // The plug-in's file is gone while the application's own file beside it stays.
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/plugin/scripts/kg_tool.mel")));
            QVERIFY(QFileInfo(folder + QStringLiteral("/maya.bin")).isFile());
        }
        QVERIFY(!QFileInfo::exists(clientFolder + QStringLiteral("/bin/kgclient")));
        // This check gives the next two their meaning: had the hook not run, the marker object
        // would also lack both records and they would pass.
        QVERIFY(!recordedAtMessage.contains("not read"));
        QVERIFY(recordedAtMessage.value("plugin_setup").toArray().isEmpty());
        QVERIFY(!recordedAtMessage.contains("client_setup"));
        recorded = readJsonFile(settings);
        QVERIFY(recorded.value("plugin_setup").toArray().isEmpty());
        QVERIFY(!recorded.contains("client_setup"));

        // The uninstall ends on a new page and adds no exit code; the one 0 is from the install.
        // Cancel on that page then adds the second.
        QCOMPARE(exitCodes, QList<int>{0});
        click(again, "btn_cancel");
        QCOMPARE(exitCodes, (QList<int>{0, 0}));
    }

    // Maya and 3ds Max are both found in version "2018": each plug-in lands in its own
    // application with its own record and file list, and uninstalling what was recorded
    // leaves both applications as they were.
    void sameVersionInTwoApplications()
    {
        AW_RUN_ISOLATED();
        if (!SevenZipPackage::available())
            QSKIP("7zz is not installed");
        fx.reset(new UiSiteFixture);
        // The second application is added before the fixture starts, next to the Maya folders it
        // already has.
        const QString max2018 = fx->apps->addInstall(QStringLiteral("Autodesk/3dsMax2018"), QStringLiteral("3dsmax.exe"));
        SiteXmlBuilder site;
        site.addPlugin(fx->mayaPlugin({QStringLiteral("2018")}));
        SiteXmlBuilder::Plugin max = fx->maxPlugin({QStringLiteral("2018")}, 2018);
        max.name = QStringLiteral("3ds Max");
        site.addPlugin(max);
        QVERIFY(fx->start(site));

        auto *select = new SelectDialog(SelectDialog::InstallMode);
        // Both groups show the bare label "2018", so only the plug-in type can tell the two items
        // apart from here on.
        QCOMPARE(rowStates(select, 0), QStringList{"2018=1"});
        QCOMPARE(rowStates(select, 1), QStringList{"2018=1"});
        const QList<SetupItem> items = select->getSetupItems();
        QCOMPARE(items.size(), 2);
        // Both packages hold a file of the same name with the plug-in's own content.
        const QList<QMap<QString, QByteArray>> packages{
            {{"kg_maya.py", "maya plug-in\n"}, {"scripts/kg_tool.txt", "maya tool\n"}},
            {{"kg_max.ms", "max plug-in\n"}, {"scripts/kg_tool.txt", "max tool\n"}},
        };
        // Item and package share the index: item 0 is Maya's and item 1 is 3ds Max's. Each gets a
        // stage folder of its own, so the two scripts/kg_tool.txt files do not overwrite each
        // other before packing.
        for (int i = 0; i < 2; ++i) {
            const QString archive = fx->sandbox.path(QStringLiteral("packages/%1.7z").arg(i));
            QString error;
            QVERIFY2(SevenZipPackage::packFiles(packages.at(i), fx->sandbox.path(QStringLiteral("stage/%1").arg(i)),
                                                archive, &error),
                     qPrintable(error));
            fx->server.setRoute(UiSiteFixture::routeOf(items.at(i).downloadUrl),
                                HttpCannedResponse::ok(UiSiteFixture::fileBytes(archive)));
        }

        responder({"wait", "ok", "wait", "ok", "wait"});
        showPage(select);
        click(select, "btn_ok");
        QTRY_COMPARE_WITH_TIMEOUT(exitCodes, QList<int>{0}, 60000);
        QCOMPARE(seen, (QStringList{"SelectDialog", "message|Tolvenar Setup|OK|Installation was successful!"}));

        const QList<QString> apps{fx->maya2018, max2018};
        const QStringList keyFiles{"maya.bin", "3dsmax.exe"};
        for (int i = 0; i < 2; ++i) {
            // The expected tree is the package, the application's own file and an entry for the
            // scripts folder. The comparison is of the whole tree, so a file of the other plug-in,
            // or its version of kg_tool.txt, would fail it.
            QMap<QString, QByteArray> expected = packages.at(i);
            expected.insert(keyFiles.at(i), "fake application\n");
            expected.insert(QStringLiteral("scripts/"), QByteArray());
            QCOMPARE(FileTree::read(apps.at(i)), expected);
        }

        // One record and one file list per plug-in, each naming only its own application's files.
        const QString settings = dataDir() + QStringLiteral("/local/setting.json");
        const QJsonArray records = readJsonFile(settings).value("plugin_setup").toArray();
        QCOMPARE(records.size(), 2);
        // The shared label gets the type added in the records. The file list's path is derived
        // from this name, so plain "2018" would give both plug-ins the same list.
        const QStringList names{"2018 (Maya)", "2018 (3ds Max)"};
        const QStringList types{"Maya", "3ds Max"};
        for (int i = 0; i < 2; ++i) {
            const QJsonObject record = records.at(i).toObject();
            QCOMPARE(record.value("cg_name").toString(), names.at(i));
            QCOMPARE(record.value("cg_type").toString(), types.at(i));
            QCOMPARE(record.value("file_list").toString(), fileListPath(names.at(i)));
            QStringList listed;
            // Paths are made relative to the plug-in's own application folder. One that belonged
            // to the other application would begin with "../" and match nothing.
            for (const QJsonValue &path : readJsonFile(fileListPath(names.at(i))).value("file_list").toArray())
                listed << QDir(apps.at(i)).relativeFilePath(path.toString());
            // The order within the file list is not what is tested; the package's keys come sorted
            // from the map, so the paths are sorted to match.
            listed.sort();
            QCOMPARE(listed, QStringList(packages.at(i).keys()));
        }

        // Uninstall everything recorded: each record shows under its own plug-in.
        auto *removal = new SelectDialog(SelectDialog::UninstallMode);
        showPage(removal);
        // The groups come in another order than the records: 3ds Max is first here although it was
        // recorded second. Each must still hold only its own entry.
        QCOMPARE(groupBox(removal, 0)->text(), QStringLiteral("Tolvenar 2.0 for 3ds Max"));
        QCOMPARE(rowStates(removal, 0), QStringList{"2018 (3ds Max)=1"});
        QCOMPARE(rowStates(removal, 1), QStringList{"2018 (Maya)=1"});
        click(removal, "btn_ok");
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 5, 60000);
        QCOMPARE(seen.mid(3), (QStringList{"message|Prompt Information|OK|Application uninstall finished!",
                                           "SelectDialog"}));

        for (int i = 0; i < 2; ++i) {
            // Only the file that marks the application is left. filesBelow() leaves folders out,
            // so this compares files alone.
            QCOMPARE(filesBelow(apps.at(i)), QStringList{keyFiles.at(i)});
            // The file list goes together with the record it belongs to.
            QVERIFY(!QFileInfo::exists(fileListPath(names.at(i))));
        }
        QVERIFY(readJsonFile(settings).value("plugin_setup").toArray().isEmpty());
    }
};

AW_TEST_CLASS(ProgressDialogTest)
#include "progressdialogtest.moc"
