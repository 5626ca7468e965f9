// The selection dialog on real engine objects: a site served by the loopback server, a fake
// tree of CG applications found by the real scan, "setting.json" records. Each test runs in a
// child process of its own, since the engine's objects are process-wide.

#include "engine/paths.h"
#include "engine/pluginandclientmananger.h"
#include "engine/settingconfig.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/testregistry.h"
#include "tests/ui/dialogprobe.h"
#include "tests/ui/modalresponder.h"
#include "tests/ui/uisitefixture.h"
#include "ui/appexit.h"
#include "ui/selectdialog.h"
#include "ui/treeitemwidget.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace dialogprobe;

namespace {

// Finds the widget by object name and returns its text, whichever of the three kinds it is. A
// missing widget gives "(no btn_ok)", for example, so a failed comparison names it instead of the
// test crashing on a null pointer.
QString textOf(const QWidget *dialog, const char *name)
{
    if (auto *label = child<QLabel>(dialog, name))
        return label->text();
    if (auto *button = child<QAbstractButton>(dialog, name))
        return button->text();
    if (auto *field = child<QLineEdit>(dialog, name))
        return field->text();
    return QStringLiteral("(no %1)").arg(QLatin1String(name));
}

// Builds one entry of the "plugin_setup" array. The file list path is derived from the name: "Maya
// 2019" gives "<data folder>/Maya 2019/file_list.json", which uninstallPage() later expects in the
// uninstall item.
QJsonObject pluginRecord(const QString &name, const QString &type, const QString &version, bool installed,
                         const QStringList &folders)
{
    return QJsonObject{{"cg_name", name},
                       {"cg_type", type},
                       {"version", version},
                       {"is_installed", installed},
                       {"file_list", dataDir() + QLatin1Char('/') + name + QStringLiteral("/file_list.json")},
                       {"install_path", QJsonArray::fromStringList(folders)}};
}

} // namespace

// Each test starts its own fixture, builds the dialog on it and compares widgets and work items.
// Requests to end the process are caught in a list, so a test can go on after one and check it.
// Tests that need records build the fixture themselves, because the settings are written between
// its construction and its start.
class SelectDialogTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<UiSiteFixture> fx;
    // Codes handed to the exit handler, in order. An empty list means that nothing asked the
    // process to end.
    QList<int> exitCodes;
    // The handler that was in place before the test, kept so that cleanup() can put it back.
    AppExitHandler previousExit;

    // One fixture per child process; the parent only starts the child.
    bool startStandard()
    {
        // The result has to be checked by the caller: a site that failed to start makes the checks
        // that follow meaningless.
        fx.reset(new UiSiteFixture);
        return fx->start(fx->standardSite());
    }

private slots:
    void init()
    {
        // QtTest calls this before each test and each data row, so codes from an earlier row are
        // never counted. The handler only records and returns, which means that code after an exit
        // request in the dialog still runs.
        exitCodes.clear();
        previousExit = setAppExitHandler([this](int code) { exitCodes.append(code); });
    }

    void cleanup()
    {
        // The lambda captures this object, so it is taken out of use as soon as the test ends.
        // Resetting the fixture does nothing when none was made, as in the parent process.
        setAppExitHandler(previousExit);
        fx.reset();
    }

    // Rows from the scan: a type with no result has no row and uses up no index; every row
    // knows its group's position; everything starts checked and collapsed.
    void installPage()
    {
        // Has to come before the engine is touched: the parent only starts the child at this
        // point, and the engine's process-wide objects belong to the child.
        AW_RUN_ISOLATED();
        QVERIFY(startStandard());
        const QMap<int, QList<InstalledSoftInfo>> found = PluginAndClientMananger::instance()->getLocalSoftMap();
        QCOMPARE(found.keys(), (QList<int>{1, 2, 3}));
        // Type 2 stays in the map with an empty list. The page has to leave it out, so type 3
        // becomes the group at row 1, not row 2.
        QVERIFY(found.value(2).isEmpty());

        SelectDialog dialog(SelectDialog::InstallMode);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Tolvenar setup: Installation Folder"));
        QCOMPARE(textOf(&dialog, "label_tips"),
                 QStringLiteral("Please choose a directory to which you'd like to install this application."));
        QCOMPARE(textOf(&dialog, "btn_ok"), QStringLiteral("Install"));
        QCOMPARE(textOf(&dialog, "btn_browse"), QStringLiteral("Browse.."));
        QCOMPARE(textOf(&dialog, "label_state"), QStringLiteral("Program is installing"));
        // The dialog is not shown yet, so isVisible() would be false for all of its children.
        // isHidden() still tells which of them will stay away.
        QVERIFY(child<QWidget>(&dialog, "widgetTitle")->isHidden());

        QTreeWidget *rows = tree(&dialog);
        QCOMPARE(rows->topLevelItemCount(), 2);
        const QStringList titles{"Tolvenar 5.1 for Maya", "Tolvenar 1.4 for Nuke"};
        const QList<QStringList> labels{{"Maya 2018", "Maya 2019"}, {"Nuke 7011", "Nuke 7012", "Nuke 7013"}};
        // Nuke 7013 was found in two folders but takes one row, and its path is the folder that
        // holds both.
        const QList<QStringList> paths{{fx->maya2018, fx->maya2019},
                                       {fx->nuke7011, fx->nuke7012, fx->apps->root() + "/Foundry/Nuke7013"}};
        // Scan types by row. The second group has type 3 at row 1, which catches code that mixes
        // up the type number and the row position.
        const QList<int> types{1, 3};
        for (int row = 0; row < 2; ++row) {
            QTreeWidgetItem *group = rows->topLevelItem(row);
            QCheckBox *box = groupBox(&dialog, row);
            QVERIFY(box);
            QCOMPARE(box->text(), titles.at(row));
            // "topRow" ties a widget to its group. Group box and rows carry the same number, and
            // it has to match the position in the tree for a click to reach the right group.
            QCOMPARE(box->property("topRow").toInt(), row);
            // The item's user data holds a pointer to the widget shown in it, so the dialog can
            // get from a tree item to its box. The same holds for the rows below.
            QCOMPARE(group->data(0, Qt::UserRole).value<QCheckBox *>(), box);
            QCOMPARE(box->checkState(), Qt::Checked);
            QVERIFY(!group->isExpanded());
            QCOMPARE(group->childCount(), labels.at(row).size());
            for (int i = 0; i < group->childCount(); ++i) {
                TreeItemWidget *widget = rowWidget(&dialog, row, i);
                QVERIFY(widget);
                QCOMPARE(group->child(i)->data(0, Qt::UserRole).value<TreeItemWidget *>(), widget);
                QCOMPARE(widget->text(), labels.at(row).at(i));
                QCOMPARE(widget->path(), paths.at(row).at(i));
                QCOMPARE(widget->softType(), types.at(row));
                QCOMPARE(widget->property("topRow").toInt(), row);
                QVERIFY(widget->isChecked());
            }
        }

        QVERIFY(!child<QWidget>(&dialog, "widgetClient")->isHidden());
        QVERIFY(!child<QWidget>(&dialog, "btn_browse")->isHidden());
        auto *client = child<QCheckBox>(&dialog, "checkBox_client");
        QVERIFY(client->isChecked());
        QCOMPARE(client->text(), QStringLiteral("KGClient Client"));
        auto *field = child<QLineEdit>(&dialog, "lineEdit_client_path");
        // The field holds the parent folder only. "Plugin-client" is added when the work item is
        // made, as setupItems() checks.
        QCOMPARE(field->text(), fx->programsRoot + QStringLiteral("/Kestrelgrid"));
        QVERIFY(field->isEnabled());
    }

    // A client recorded as installed (its uninstaller's folder there) is shown in its recorded
    // folder and not offered: another install would leave it without a record. A record that
    // does not count as installed leaves the offer as it is.
    void installPageWithRecordedClient_data()
    {
        // Both conditions are needed to withdraw the offer: the record says installed and the
        // uninstaller's folder exists. If either is false, the client is offered as on a fresh
        // machine.
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("uninstallerThere");
        QTest::addColumn<bool>("offered");
        QTest::newRow("installed") << true << true << false;
        QTest::newRow("uninstaller folder gone") << true << false << true;
        QTest::newRow("marked not installed") << false << true << true;
    }

    void installPageWithRecordedClient()
    {
        AW_RUN_ISOLATED();
        QFETCH(bool, installed);
        QFETCH(bool, uninstallerThere);
        QFETCH(bool, offered);
        fx.reset(new UiSiteFixture);
        const QString recorded = fx->sandbox.path(QStringLiteral("chosen/Plugin-client"));
        // This folder is both the recorded install folder and the uninstaller's folder, so
        // creating it or not is what separates the first two rows.
        if (uninstallerThere)
            QVERIFY(QDir().mkpath(recorded));
        const QJsonObject client{{"install_path", recorded},
                                 {"is_installed", installed},
                                 {"soft_name", "KGClient"},
                                 {"uninst_path", recorded},
                                 {"version", "3.2.0"}};
        QVERIFY(fx->writeSettings(QJsonDocument(QJsonObject{{"client_setup", client}, {"plugin_setup", QJsonArray()}}).toJson()));
        QVERIFY(fx->start(fx->standardSite()));

        SelectDialog dialog(SelectDialog::InstallMode);
        auto *box = child<QCheckBox>(&dialog, "checkBox_client");
        auto *field = child<QLineEdit>(&dialog, "lineEdit_client_path");
        QVERIFY(!child<QWidget>(&dialog, "widgetClient")->isHidden());
        QCOMPARE(box->text(), QStringLiteral("KGClient Client"));
        // One flag decides all of these together: a client that is not offered has its box
        // unchecked and disabled, its field disabled and its Browse button hidden.
        QCOMPARE(box->isChecked(), offered);
        QCOMPARE(box->isEnabled(), offered);
        QCOMPARE(field->isEnabled(), offered);
        QCOMPARE(!child<QWidget>(&dialog, "btn_browse")->isHidden(), offered);
        // A recorded client shows its complete folder, ending in "Plugin-client". An offered one
        // shows the site's default parent folder.
        QCOMPARE(field->text(), offered ? fx->programsRoot + QStringLiteral("/Kestrelgrid") : recorded);

        // Not even a box checked behind the page's back yields a second client.
        box->setChecked(true);
        // Counts client items, which have type 1. With a recorded client the count has to stay 0
        // although the box is now checked, so the item list cannot depend on the box alone.
        int clients = 0;
        for (const SetupItem &item : dialog.getSetupItems())
            clients += item.type == 1;
        QCOMPARE(clients, offered ? 1 : 0);
    }

    // A group box follows its children; a click on it reaches the children only when its
    // checked flag changes, so once partly checked it cycles through three states.
    void groupStates()
    {
        AW_RUN_ISOLATED();
        QVERIFY(startStandard());
        SelectDialog dialog(SelectDialog::InstallMode);
        QCheckBox *maya = groupBox(&dialog, 0);
        QCheckBox *nuke = groupBox(&dialog, 1);
        QVERIFY(maya && nuke);

        // The checked rows go from three to two, one and none. The box is partly checked for the
        // first two steps and unchecked only when the last row goes.
        rowWidget(&dialog, 1, 0)->setChecked(false);
        QCOMPARE(nuke->checkState(), Qt::PartiallyChecked);
        rowWidget(&dialog, 1, 2)->setChecked(false);
        QCOMPARE(nuke->checkState(), Qt::PartiallyChecked);
        rowWidget(&dialog, 1, 1)->setChecked(false);
        QCOMPARE(nuke->checkState(), Qt::Unchecked);
        QCOMPARE(maya->checkState(), Qt::Checked);
        rowWidget(&dialog, 1, 1)->setChecked(true);
        QCOMPARE(nuke->checkState(), Qt::PartiallyChecked);
        // No row is checked again, but the box has been partly checked by now. QCheckBox becomes
        // tristate when it is given that state, so from here a click steps through unchecked,
        // partly checked, checked and back to unchecked.
        rowWidget(&dialog, 1, 1)->setChecked(false);

        // Unchecked -> (partly) -> every child checked, shown checked.
        nuke->click();
        // The click moved the box to partly checked, which turned its checked flag from false to
        // true. That change checked all three rows, and three checked rows out of three make the
        // box fully checked.
        QCOMPARE(nuke->checkState(), Qt::Checked);
        QCOMPARE(rowStates(&dialog, 1), (QStringList{"Nuke 7011=1", "Nuke 7012=1", "Nuke 7013=1"}));
        // Checked -> unchecked: every child unchecked.
        nuke->click();
        // The step from checked to unchecked turns the flag from true to false, so this click
        // reaches the rows too.
        QCOMPARE(nuke->checkState(), Qt::Unchecked);
        QCOMPARE(rowStates(&dialog, 1), (QStringList{"Nuke 7011=0", "Nuke 7012=0", "Nuke 7013=0"}));
        // Partly -> checked: the flag was already set, the children stay as they are.
        rowWidget(&dialog, 1, 0)->setChecked(true);
        QCOMPARE(nuke->checkState(), Qt::PartiallyChecked);
        nuke->click();
        // Partly checked and checked both count as checked for the flag. Nothing toggled, so the
        // box changed its look while the rows kept 1, 0, 0.
        QCOMPARE(nuke->checkState(), Qt::Checked);
        QCOMPARE(rowStates(&dialog, 1), (QStringList{"Nuke 7011=1", "Nuke 7012=0", "Nuke 7013=0"}));

        // A group never partly checked toggles between two states.
        maya->click();
        QCOMPARE(maya->checkState(), Qt::Unchecked);
        QCOMPARE(rowStates(&dialog, 0), (QStringList{"Maya 2018=0", "Maya 2019=0"}));
        maya->click();
        QCOMPARE(maya->checkState(), Qt::Checked);
        QCOMPARE(rowStates(&dialog, 0), (QStringList{"Maya 2018=1", "Maya 2019=1"}));
        // The Nuke rows are as they were before the two clicks on the Maya box: a click stays
        // within its own group.
        QCOMPARE(rowStates(&dialog, 1), (QStringList{"Nuke 7011=1", "Nuke 7012=0", "Nuke 7013=0"}));
    }

    // The work items of the checked rows and the client box, field by field.
    void setupItems()
    {
        AW_RUN_ISOLATED();
        QVERIFY(startStandard());
        SelectDialog dialog(SelectDialog::InstallMode);
        // Three rows are taken out of five, which leaves Maya 2018, Nuke 7013 and the client: the
        // three items expected below, in tree order with the client last.
        rowWidget(&dialog, 0, 1)->setChecked(false); // Maya 2019
        rowWidget(&dialog, 1, 0)->setChecked(false); // Nuke 7011
        rowWidget(&dialog, 1, 1)->setChecked(false); // Nuke 7012
        // The folder must not exist yet, because the check further down shows that getSetupItems()
        // itself creates it. Asking for the items therefore has an effect on disk.
        QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("/Maya 2018")));

        QList<SetupItem> items = dialog.getSetupItems();
        QCOMPARE(items.size(), 3);

        // Addresses are compared as plain strings, so the doubled slash is part of what is
        // expected.
        const QString vedediz = fx->hostUrl + QStringLiteral("/desktop/vedediz//");
        const SetupItem maya = items.at(0);
        // Type 0 marks a plug-in and type 1 the client.
        QCOMPARE(maya.type, 0);
        QCOMPARE(maya.cgType, QStringLiteral("Maya"));
        QCOMPARE(maya.name, QStringLiteral("Maya 2018"));
        QCOMPARE(maya.version, QStringLiteral("5.1"));
        QCOMPARE(maya.downloadUrl, vedediz + QStringLiteral("plugins/maya/kg_maya2018.7z"));
        // The download goes into a folder named after the item and keeps the last part of the
        // address as its file name: "plugins/maya/kg_maya2018.7z" becomes "Maya
        // 2018/kg_maya2018.7z" in the data folder.
        QCOMPARE(maya.downloadPath, dataDir() + QStringLiteral("/Maya 2018/kg_maya2018.7z"));
        QVERIFY(QFileInfo(dataDir() + QStringLiteral("/Maya 2018")).isDir());
        QCOMPARE(maya.installPaths, QStringList{fx->maya2018});
        // Process name, language and command arguments are filled for the client alone; a plug-in
        // item leaves them empty.
        QVERIFY(maya.processName.isEmpty() && maya.language.isEmpty() && maya.commands.isEmpty());

        // Found in two folders: the row shows the folder above, the item installs into both.
        const SetupItem nuke = items.at(1);
        QCOMPARE(nuke.cgType, QStringLiteral("Nuke"));
        QCOMPARE(nuke.name, QStringLiteral("Nuke 7013"));
        QCOMPARE(nuke.version, QStringLiteral("1.4"));
        QCOMPARE(nuke.downloadUrl, vedediz + QStringLiteral("plugins/nuke/kg_nuke7013.7z"));
        QCOMPARE(nuke.installPaths, (QStringList{fx->nuke7013x, fx->nuke7013y}));

        const QString clientFolder = fx->programsRoot + QStringLiteral("/Kestrelgrid");
        const SetupItem client = items.at(2);
        QCOMPARE(client.type, 1);
        QCOMPARE(client.cgType, QStringLiteral("Client"));
        QCOMPARE(client.name, QStringLiteral("KGClient"));
        QCOMPARE(client.version, QStringLiteral("3.2.1"));
        QCOMPARE(client.downloadUrl, vedediz + QStringLiteral("client/kg_setup.exe"));
        QCOMPARE(client.downloadPath, dataDir() + QStringLiteral("/KGClient/kg_setup.exe"));
        QCOMPARE(client.processName, QStringLiteral("kgclient"));
        QCOMPARE(client.language, QStringLiteral("en"));
        QCOMPARE(client.installPaths, QStringList{clientFolder + QStringLiteral("/Plugin-client")});
        QCOMPARE(client.commands, QStringList{"--quiet"});

        // A folder the user chose; then an emptied field, refilled from the site.
        auto *field = child<QLineEdit>(&dialog, "lineEdit_client_path");
        // The field is read anew at each call, so the items follow whatever it holds at that
        // moment. The chosen folder does not have to exist.
        field->setText(fx->sandbox.path(QStringLiteral("chosen")));
        items = dialog.getSetupItems();
        QCOMPARE(items.last().installPaths, QStringList{fx->sandbox.path(QStringLiteral("chosen/Plugin-client"))});
        // An empty field does not drop the client. getSetupItems() writes the site's default back
        // into the field, so the page shows the folder that the item uses.
        field->clear();
        items = dialog.getSetupItems();
        QCOMPARE(field->text(), clientFolder);
        QCOMPARE(items.last().installPaths, QStringList{clientFolder + QStringLiteral("/Plugin-client")});

        // Nothing checked: no item, and Install does nothing. Both groups are partly checked:
        // the first click checks the box only, the second unchecks every row.
        groupBox(&dialog, 0)->click();
        groupBox(&dialog, 0)->click();
        groupBox(&dialog, 1)->click();
        groupBox(&dialog, 1)->click();
        child<QCheckBox>(&dialog, "checkBox_client")->setChecked(false);
        QCOMPARE(rowStates(&dialog, 1), (QStringList{"Nuke 7011=0", "Nuke 7012=0", "Nuke 7013=0"}));
        QVERIFY(dialog.getSetupItems().isEmpty());
        // Has to be visible for the click to act as a user's would, and for the next check to show
        // that the page stayed open.
        dialog.show();
        QTest::mouseClick(child<QPushButton>(&dialog, "btn_ok"), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        // No steps means that no setup was started. The exit list is checked as well, since
        // leaving the program would be the other way to end the page.
        QCOMPARE(PluginAndClientMananger::instance()->setupStepCount(), 0);
        QVERIFY(exitCodes.isEmpty());
    }

    // The client folder as typed (or picked with Browse): made absolute and cleaned before
    // anything is installed, and shown as it will be used; a folder that does not name its
    // place, that holds a control character, or whose client folder ("<folder>/Plugin-client")
    // is, holds or lies in the data folder however it is spelt is refused with a message that
    // says why, and the page stays. "@" stands for the sandbox, "%" for the data folder's
    // parent, "~" in `shown` for the home folder, "site" for the site's default; `refusal`
    // ("path", "control", "data") when refused. "@/linked" leads to "%"; "@/above/Plugin-client"
    // leads to "@".
    void typedClientFolder_data()
    {
        QTest::addColumn<bool>("picked");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("relative") << false << "relclient" << "" << "path";
        QTest::newRow("relative with dot") << false << "./kg" << "" << "path";
        QTest::newRow("up and out") << false << "../kg" << "" << "path";
        // Only "~" alone or followed by a slash is taken as the home folder. "~kg" is treated like
        // any other text that does not start at the root.
        QTest::newRow("another user's home") << false << "~kg" << "" << "path";
        QTest::newRow("drive letter") << false << "C:\\Kestrelgrid" << "" << "path";
        // Trimming comes first, so a single space counts as an empty field and gets the site's
        // default.
        QTest::newRow("blank") << false << " " << "site" << "";
        QTest::newRow("home and below") << false << "~/kg" << "~/kg" << "";
        QTest::newRow("home") << false << "~" << "~" << "";
        QTest::newRow("home with slash") << false << "~/" << "~" << "";
        QTest::newRow("doubled and trailing slashes") << false << "@//abs//x/" << "@/abs/x" << "";
        QTest::newRow("dots inside") << false << "@/a/./b/../c" << "@/a/c" << "";
        QTest::newRow("root") << false << "/" << "/" << "";
        QTest::newRow("empty") << false << "" << "site" << "";
        QTest::newRow("picked with slashes") << true << "@//abs//x/" << "@/abs/x" << "";
        QTest::newRow("spaces around") << false << "  @/trail  " << "@/trail" << "";
        // The line break at the end goes with the trimming of outer whitespace. In the next two
        // rows the character sits inside the name, where trimming cannot reach it, and the folder
        // is refused.
        QTest::newRow("pasted with a line break at the end") << false << "@/kg\r\n" << "@/kg" << "";
        QTest::newRow("line break inside") << false << "@/k\ng" << "" << "control";
        QTest::newRow("tab inside") << false << "@/k\tg" << "" << "control";
        // The client's folder would be "%/Plugin-client", which is the data folder itself. For the
        // row after it the result is "%/Plugin-client/Plugin-client", which lies inside the data
        // folder.
        QTest::newRow("the data folder's parent") << false << "%" << "" << "data";
        QTest::newRow("the data folder") << false << "%/Plugin-client" << "" << "data";
        QTest::newRow("inside the data folder") << false << "%/Plugin-client/local" << "" << "data";
        QTest::newRow("the data folder's parent, with a slash and spaces") << false << " %/ " << "" << "data";
        QTest::newRow("the data folder's parent through \"~\" and \"..\"") << false << "~/../appdata/Kestrelgrid" << ""
                                                                        << "data";
        // The text has nothing in common with the data folder's path, so this is caught only if
        // links are followed before comparing.
        QTest::newRow("the data folder's parent through a link") << false << "@/linked" << "" << "data";
        // Here the client's folder is itself a link to the sandbox root. The data folder lies
        // below that root, so this is the "holds" case.
        QTest::newRow("a link to a folder above the data folder") << false << "@/above" << "" << "data";
        QTest::newRow("picked: the data folder's parent") << true << "%" << "" << "data";
        QTest::newRow("beside the data folder") << false << "%/Other" << "%/Other" << "";
        // "%/Plugin-client-old" begins with the same characters as the data folder but is its
        // neighbour. A comparison has to respect whole folder names, not just leading text.
        QTest::newRow("named like the data folder and more") << false << "%/Plugin-client-old" << "%/Plugin-client-old"
                                                             << "";
    }

    void typedClientFolder()
    {
        AW_RUN_ISOLATED();
        QFETCH(bool, picked);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, refusal);
        QVERIFY(startStandard());
        const QString root = fx->sandbox.root();
        const QString dataParent = QFileInfo(dataDir()).path();
        // The links are made for each row, although just the two link rows use them. They have to
        // exist before the dialog judges the folder.
        QVERIFY(QFile::link(dataParent, root + QStringLiteral("/linked")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/above")));
        QVERIFY(QFile::link(root, root + QStringLiteral("/above/Plugin-client")));
        text.replace(QLatin1Char('@'), root).replace(QLatin1Char('%'), dataParent);
        // Turns the short form into the exact text expected in the field: "~/kg" becomes the home
        // folder plus "/kg", and "~" the home folder alone. Refused rows leave it empty, as they
        // are compared with the typed text instead.
        if (shown == QLatin1String("site"))
            shown = fx->programsRoot + QStringLiteral("/Kestrelgrid");
        else if (shown.startsWith(QLatin1Char('~')))
            shown = QDir::cleanPath(QDir::homePath() + shown.mid(1));
        shown.replace(QLatin1Char('@'), root).replace(QLatin1Char('%'), dataParent);

        // The page itself is window-modal: the responder lets it be, then answers the picker or
        // the message.
        QStringList answers{QStringLiteral("wait")};
        // Each window that comes up takes the next answer, so the order matters. A picked folder
        // that is refused needs three: "wait" for the page, the folder for the picker and "ok" for
        // the message.
        if (picked)
            answers << QStringLiteral("folder:") + text;
        if (!refusal.isEmpty())
            answers << QStringLiteral("ok");
        QStringList seen;
        // The callback writes to `seen` by reference. The list is declared first and so outlives
        // the responder.
        ModalResponder responder(answers, [&seen](const QString &line) { seen << line; });
        responder.start();
        SelectDialog dialog(SelectDialog::InstallMode);
        dialog.show();
        auto *field = child<QLineEdit>(&dialog, "lineEdit_client_path");
        if (picked) {
            // The picker is answered with an existing folder, so it is created first.
            QVERIFY(QDir().mkpath(text));
            QTest::mouseClick(child<QPushButton>(&dialog, "btn_browse"), Qt::LeftButton);
            QCOMPARE(seen, (QStringList{"SelectDialog", "folder"}));
            seen.removeLast();
            // The picker's entry is dropped so that the final comparison is the same for typed and
            // picked folders. From here on `text` is what Browse put into the field, which the
            // message quotes.
            text = field->text();
        } else {
            field->setText(text);
        }

        QList<SetupItem> clients;
        // Asks for the items directly, before Install is clicked. A refused folder takes away the
        // client item only, so the list is filtered by type instead of being expected empty.
        for (const SetupItem &item : dialog.getSetupItems()) {
            if (item.type == 1)
                clients << item;
        }
        if (refusal.isEmpty()) {
            QCOMPARE(field->text(), shown);
            QCOMPARE(clients.size(), 1);
            // filePath() adds a separator only where one is missing: for "/" it gives
            // "/Plugin-client", where plain joining would give two slashes.
            QCOMPARE(clients.first().installPaths, QStringList{QDir(shown).filePath(QStringLiteral("Plugin-client"))});
            QVERIFY(QDir::isAbsolutePath(clients.first().installPaths.first()));
            return;
        }

        // Refused: no client item, and Install tells why and leaves the page as it was.
        QCOMPARE(clients.size(), 0);
        // A refused text is left exactly as entered, outer spaces included, so that the user can
        // correct it.
        QCOMPARE(field->text(), text);
        // The "path" message quotes the text as typed. The "control" message quotes nothing. The
        // "data" message names the client's own folder, cleaned and with "Plugin-client" added,
        // along with the data folder it collides with.
        QString message;
        if (refusal == QLatin1String("path"))
            message = QStringLiteral("The client folder \"%1\" is not a full path. Please enter the whole path of the "
                                     "folder (\"~\" stands for your home folder), or choose one with \"Browse..\".")
                          .arg(text);
        else if (refusal == QLatin1String("control"))
            message = QStringLiteral("The client folder holds a control character (a line break or a tab, perhaps pasted "
                                     "with it). Please enter the folder without it, or choose one with \"Browse..\".");
        else
            message = QStringLiteral("The client cannot be installed in \"%1\": that folder is, holds or lies in the "
                                     "program's data folder \"%2\", where the records of what is installed are kept. "
                                     "Please choose another folder.")
                          .arg(QDir::cleanPath(absoluteFolder(text)) + QStringLiteral("/Plugin-client"), dataDir());
        // The message is answered by the responder while it is open, so this call returns only
        // after it has been closed.
        QTest::mouseClick(child<QPushButton>(&dialog, "btn_ok"), Qt::LeftButton);
        // The list has to match in full, which also shows that the earlier getSetupItems() call
        // brought up no message of its own. Only the click reports the refusal.
        QCOMPARE(seen, (QStringList{"SelectDialog", QStringLiteral("message|Prompt Information|OK|") + message}));
        QVERIFY(dialog.isVisible());
        QCOMPARE(field->text(), text);
        QVERIFY(child<QPushButton>(&dialog, "btn_ok")->isEnabled());
        // The plug-in rows are still checked, yet nothing was started: a refused client folder
        // stops the whole installation, not just the client's part.
        QCOMPARE(PluginAndClientMananger::instance()->setupStepCount(), 0);
        QVERIFY(exitCodes.isEmpty());
        // Nothing of a client was made anywhere.
        QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("/Plugin-client")));
        QVERIFY(!QFileInfo::exists(dataParent + QStringLiteral("/Plugin-client/Plugin-client")));
    }

    // Two versions of one type with the same label would make two items that share one file
    // list and one record: the page offers the label once, the first found wins, and a WARN
    // line names each one left out.
    void sameLabelOfferedOnce()
    {
        AW_RUN_ISOLATED();
        fx.reset(new UiSiteFixture);
        SiteXmlBuilder site;
        // The ids find Maya2018 and Maya2019; the second carries the first one's label.
        site.addPlugin(fx->mayaPlugin({QStringLiteral("Maya 2018"), QStringLiteral("Maya 2018")}));
        // Emptied before the start, so the wait below can only be met by a line logged in this
        // test.
        LogLineCapture::instance().clear();
        QVERIFY(fx->start(site));
        // The scan still reports both versions. Leaving one out is the page's work, not the
        // scan's.
        QCOMPARE(PluginAndClientMananger::instance()->getLocalSoftMap().value(1).size(), 2);

        SelectDialog dialog(SelectDialog::InstallMode);
        QCOMPARE(tree(&dialog)->topLevelItemCount(), 1);
        QCOMPARE(rowStates(&dialog, 0), QStringList{"Maya 2018=1"});
        QCOMPARE(rowWidget(&dialog, 0, 0)->path(), fx->maya2018);
        QCOMPARE(groupBox(&dialog, 0)->checkState(), Qt::Checked);
        // Waits for the line instead of looking once, since logging may lag behind the dialog's
        // constructor. The line names the folder of the version that was dropped, Maya2019.
        QVERIFY(LogLineCapture::instance().waitForLine(
            QStringLiteral("LOG_WARN [SelectDialog::initInstallPage] Maya version \"Maya 2018\" is listed more "
                           "than once, the one found in \"%1\" is left out")
                .arg(fx->maya2019)));

        const QList<SetupItem> items = dialog.getSetupItems();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().name, QStringLiteral("Maya 2018"));
        QCOMPARE(items.first().installPaths, QStringList{fx->maya2018});
        // The package address also belongs to the first version, so label, folder and download all
        // come from the same entry.
        QVERIFY(items.first().downloadUrl.endsWith(QLatin1String("/plugins/maya/kg_maya2018.7z")));
    }

    // The uninstall page from the records of "setting.json".
    void uninstallPage_data()
    {
        // Relative to the sandbox and made absolute in the test. The last row leaves it empty with
        // the client marked installed, which shows that the folder decides whether the client
        // panel appears.
        QTest::addColumn<QString>("clientPath");
        QTest::addColumn<bool>("clientInstalled");

        QTest::newRow("client installed") << QStringLiteral("programs/Kestrelgrid/Plugin-client") << true;
        QTest::newRow("client not installed") << QStringLiteral("programs/Kestrelgrid/Plugin-client") << false;
        QTest::newRow("no client folder recorded") << QString() << true;
    }

    void uninstallPage()
    {
        AW_RUN_ISOLATED();
        QFETCH(QString, clientPath);
        QFETCH(bool, clientInstalled);

        fx.reset(new UiSiteFixture);
        // An empty value is kept empty, since it stands for a record without a client folder.
        if (!clientPath.isEmpty())
            clientPath = fx->sandbox.path(clientPath);
        const QString uninstaller = fx->sandbox.path(QStringLiteral("uninstaller"));
        QVERIFY(QDir().mkpath(uninstaller));
        // The records are out of name order and their versions differ within each group, so the
        // checks below can tell sorting by name from the order in the file. Maya 2019 with 5.0
        // comes first here, yet the group title has to show 5.1 from Maya 2018.
        const QJsonArray plugins{
            pluginRecord("Maya 2019", "Maya", "5.0", true, {fx->maya2019}),
            pluginRecord("Nuke 7013", "Nuke", "1.4", true, {fx->nuke7013x, fx->nuke7013y}),
            pluginRecord("Maya 2018", "Maya", "5.1", true, {fx->maya2018}),
            pluginRecord("Nuke 7011", "Nuke", "1.3", false, {fx->nuke7011}),
        };
        const QJsonObject client{{"install_path", clientPath},
                                 {"is_installed", clientInstalled},
                                 {"soft_name", "KGClient"},
                                 {"uninst_path", uninstaller},
                                 {"version", "3.2.0"}};
        QVERIFY(fx->writeSettings(QJsonDocument(QJsonObject{{"client_setup", client}, {"plugin_setup", plugins}}).toJson()));
        QVERIFY(fx->start(fx->standardSite()));

        SelectDialog dialog(SelectDialog::UninstallMode);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Uninstall"));
        QCOMPARE(textOf(&dialog, "label_tips"), QStringLiteral("Please select the application you want to uninstall."));
        QCOMPARE(textOf(&dialog, "btn_ok"), QStringLiteral("Uninstall"));
        QCOMPARE(textOf(&dialog, "label_state"), QStringLiteral("Program is uninstalling"));

        // Groups by recorded type in name order, rows by name; the title takes the first row's
        // version; a record not installed starts unchecked and its group partly checked.
        QCOMPARE(tree(&dialog)->topLevelItemCount(), 2);
        QCOMPARE(groupBox(&dialog, 0)->text(), QStringLiteral("Tolvenar 5.1 for Maya"));
        QCOMPARE(groupBox(&dialog, 0)->checkState(), Qt::Checked);
        QCOMPARE(rowStates(&dialog, 0), (QStringList{"Maya 2018=1", "Maya 2019=1"}));
        // Version 1.3 comes from Nuke 7011, the first row by name, although that record is not
        // installed and its row is unchecked.
        QCOMPARE(groupBox(&dialog, 1)->text(), QStringLiteral("Tolvenar 1.3 for Nuke"));
        QCOMPARE(groupBox(&dialog, 1)->checkState(), Qt::PartiallyChecked);
        QCOMPARE(rowStates(&dialog, 1), (QStringList{"Nuke 7011=0", "Nuke 7013=1"}));
        QCOMPARE(groupBox(&dialog, 1)->property("topRow").toInt(), 1);
        QCOMPARE(rowWidget(&dialog, 1, 1)->property("topRow").toInt(), 1);
        QCOMPARE(rowWidget(&dialog, 0, 0)->path(), fx->maya2018);
        QCOMPARE(rowWidget(&dialog, 1, 1)->path(), fx->apps->root() + QStringLiteral("/Foundry/Nuke7013"));
        // The folder in a row is for reading only here: what gets removed is fixed by the record.
        QVERIFY(!rowWidget(&dialog, 0, 0)->findChild<QLineEdit *>(QStringLiteral("lineEdit_path"))->isEnabled());

        auto *box = child<QCheckBox>(&dialog, "checkBox_client");
        auto *field = child<QLineEdit>(&dialog, "lineEdit_client_path");
        const bool panel = !clientPath.isEmpty();
        QCOMPARE(!child<QWidget>(&dialog, "widgetClient")->isHidden(), panel);
        if (panel) {
            QVERIFY(child<QWidget>(&dialog, "btn_browse")->isHidden());
            QCOMPARE(box->isChecked(), clientInstalled);
            // The uninstall page writes "client" in lower case where the install page has
            // "Client", so the two texts cannot share one constant.
            QCOMPARE(box->text(), QStringLiteral("KGClient client"));
            QCOMPARE(field->text(), clientPath);
            QVERIFY(!field->isEnabled());
        } else {
            // With the panel hidden the user could not uncheck the box, so it has to be off for
            // the client to stay out of the items.
            QVERIFY(!box->isChecked());
        }

        const QList<UninstallItem> items = dialog.getUninstallItems();
        QStringList names;
        for (const UninstallItem &item : items)
            names << item.name;
        // Nuke 7011 is absent because its row started unchecked. The client comes last, and only
        // when its panel is shown and its record is marked installed.
        QStringList expected{"Maya 2018", "Maya 2019", "Nuke 7013"};
        if (panel && clientInstalled)
            expected << "KGClient";
        QCOMPARE(names, expected);

        // This is Maya 2019, second by name. Its version is its own 5.0, not the 5.1 of the group
        // title.
        const UninstallItem maya = items.at(1);
        QCOMPARE(maya.type, 0);
        QCOMPARE(maya.cgType, QStringLiteral("Maya"));
        QCOMPARE(maya.version, QStringLiteral("5.0"));
        QCOMPARE(maya.fileList, dataDir() + QStringLiteral("/Maya 2019/file_list.json"));
        // A plug-in is removed through its file list, so the folder and uninstaller fields stay
        // empty. The client is the reverse: it has both folders and no file list.
        QVERIFY(maya.installPath.isEmpty() && maya.uninstPath.isEmpty() && maya.uninstallArgument.isEmpty());
        if (panel && clientInstalled) {
            const UninstallItem item = items.last();
            QCOMPARE(item.type, 1);
            QCOMPARE(item.cgType, QStringLiteral("Client"));
            QCOMPARE(item.version, QStringLiteral("3.2.0"));
            QCOMPARE(item.installPath, clientPath);
            QCOMPARE(item.uninstPath, uninstaller);
            QVERIFY(item.fileList.isEmpty() && item.uninstallArgument.isEmpty());
        }
    }

    // A running application of the site, enabled or not, is named and the process ends,
    // whichever way the message is closed; with none running the dialog shows.
    void runningApplications_data()
    {
        // The mode travels as an int, which QFETCH can read without the enum being registered as a
        // meta type.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("answer");

        QTest::newRow("install page, OK") << int(SelectDialog::InstallMode) << true << QStringLiteral("ok");
        QTest::newRow("install page, Esc") << int(SelectDialog::InstallMode) << true << QStringLiteral("esc");
        QTest::newRow("uninstall page, close box") << int(SelectDialog::UninstallMode) << true
                                                   << QStringLiteral("close");
        QTest::newRow("nothing running") << int(SelectDialog::InstallMode) << false << QString();
    }

    void runningApplications()
    {
        AW_RUN_ISOLATED();
        QFETCH(int, mode);
        QFETCH(bool, running);
        QFETCH(QString, answer);

        QVERIFY(startStandard());
        if (running) {
            // Both processes are started before the dialog is built. Houdini has no row on the
            // install page, yet it has to be named as well.
            QVERIFY(fx->startProcessNamed(fx->mayaProcess));
            QVERIFY(fx->startProcessNamed(fx->houdiniProcess));
        }

        SelectDialog dialog(mode);
        QStringList seen;
        // With nothing running, the one window to come up is the page itself, and "wait" leaves it
        // open.
        ModalResponder responder(running ? QStringList{answer} : QStringList{QStringLiteral("wait")},
                                 [&seen](const QString &line) { seen << line; });
        responder.start();
        // The replaced exit handler returns, so this call returns too even when it asked the
        // process to end, and the checks below can run.
        dialog.showOrExit();

        if (running) {
            QCOMPARE(dialog.getRunningCgApps(), (QStringList{"Maya", "Houdini"}));
            // The message is the single entry, so the page itself never came up. Names are joined
            // by a comma without a space, and the wording says "installing" on the uninstall page
            // too.
            QCOMPARE(seen, QStringList{"message|Prompt Information|OK|"
                                       "Please exit the Maya,Houdini applications before installing"});
            QCOMPARE(exitCodes, QList<int>{0});
            QVERIFY(!dialog.isVisible());
        } else {
            QVERIFY(dialog.getRunningCgApps().isEmpty());
            QVERIFY(dialog.isVisible());
            QVERIFY(exitCodes.isEmpty());
        }
    }

    // Cancel and the window's close box end the process with 0; Esc only hides the dialog.
    void leaving()
    {
        AW_RUN_ISOLATED();
        QVERIFY(startStandard());
        SelectDialog dialog(SelectDialog::InstallMode);
        dialog.show();
        // Waits for the window to be on screen, so that the key press goes to a dialog that is
        // really open.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QVERIFY(exitCodes.isEmpty());

        dialog.show();
        QTest::mouseClick(child<QPushButton>(&dialog, "btn_cancel"), Qt::LeftButton);
        // In the real program the process would end here. The recording handler returns, so the
        // dialog is still there and can be closed next.
        QCOMPARE(exitCodes, QList<int>{0});
        dialog.close();
        // Closing adds a second 0 to the one from Cancel: each way out makes its own exit request.
        QCOMPARE(exitCodes, (QList<int>{0, 0}));
    }
};

// As in other test files with a Q_OBJECT class, the moc output included below has to follow the
// class definition.
AW_TEST_CLASS(SelectDialogTest)
#include "selectdialogtest.moc"
