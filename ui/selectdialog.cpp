/*
 * Lets the user choose what to install or uninstall and turns the choice into items for the task
 * manager. The page is filled from the scan results or from the install records: one checkable
 * group for each application, one row for each version, and a separate line for the client. On a
 * click the ticked rows become items, the manager receives them, and a progress dialog takes over
 * while this page hides. Group boxes and rows keep each other in step through their signals.
 * Closing the page ends the process, so leaving it for a run must be done by hiding.
 */
#include "ui/selectdialog.h"

#include "engine/checkprocesstool.h"
#include "engine/ownedpath.h"
#include "engine/paths.h"
#include "engine/pluginandclientmananger.h"
#include "engine/wsconfig.h"
#include "tools/log/logcall.h"
#include "ui/appexit.h"
#include "ui/clickonce.h"
#include "ui/commondialog.h"
#include "ui/dialogframe.h"
#include "ui/progressdialog.h"
#include "ui/treeitemwidget.h"
#include "ui_selectdialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSet>
#include <QSignalBlocker>
#include <QTreeWidgetItem>
#include <QVariant>

namespace {

// Dynamic property on each group box and row widget that holds the index of its top-level tree
// item. The slots get only the sender, and find its group through this.
const char kTopRow[] = "topRow";

// The tree item carries a pointer to its box as column data, put there by addGroup. Null when
// there is no group.
QCheckBox *groupBox(const QTreeWidgetItem *group)
{
    return group ? group->data(0, Qt::UserRole).value<QCheckBox *>() : nullptr;
}

// The same for a row: addChild stores the pointer, and callers check for null before they use it.
TreeItemWidget *rowWidget(const QTreeWidgetItem *child)
{
    return child ? child->data(0, Qt::UserRole).value<TreeItemWidget *>() : nullptr;
}

// The download folder of an item, named after it under the data folder. A name from the site
// that cannot be one plain folder name, or that names one of the program's own entries there,
// is not created here: the item keeps the text and the task refuses it (the item fails with an
// error line), so nothing is written elsewhere.
QString itemFolder(const QString &name)
{
    if (isItemFolderName(name))
        return dataSubDir(name);
    return dataDir() + QDir::separator() + name;
}

// A site without a client, or one that names no client package, has no client to install.
bool offersClient(const ClientInfo &client)
{
    return !client.name.isEmpty() && !client.client_file.isEmpty();
}

QString packageUrl(const QString &remotePath)
{
    // One arg() call with three values fills the places in a single pass, so a percent sequence
    // inside the host or the path, such as "%20", is left as it is. Chained calls could replace
    // it.
    return QStringLiteral("%1/%2/%3").arg(WSConfig::instance()->getHostUrl(), QStringLiteral("desktop/vedediz/"),
                                          remotePath);
}

void showPrompt(const QString &text)
{
    CommonDialog message(SelectDialog::tr("Prompt Information"));
    message.setMessage(text, CommonDialog::Prompt);
    message.exec();
}

} // namespace

// Another mode than the two below would leave the page unfilled and its buttons unconnected.
SelectDialog::SelectDialog(int mode, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SelectDialog)
    , mode(mode)
{
    qRegisterMetaType<TreeItemWidget *>("TreeItemWidget*");
    ui->setupUi(this);
    dialogframe::apply(this, ui->widgetTitle);

    if (mode == InstallMode)
        initInstallPage();
    else if (mode == UninstallMode)
        initUninstallPage();
}

SelectDialog::~SelectDialog()
{
    delete ui;
}

void SelectDialog::initInstallPage()
{
    ui->label_tips->setText(tr("Please choose a directory to which you'd like to install this application."));
    ui->btn_browse->setText(tr("Browse.."));
    ui->btn_ok->setText(tr("Install"));
    ui->label_state->setText(tr("Program is installing"));
    setWindowTitle(tr("Tolvenar setup: Installation Folder"));

    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    const QMap<int, QList<InstalledSoftInfo>> found = manager->getLocalSoftMap();
    // Counts only the groups really added, so that it stays equal to the index in the tree. If the
    // second of three applications has no versions, the first and third get rows 0 and 1; counting
    // the skipped one would send the slots to a wrong or absent group.
    int row = 0;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (it.value().isEmpty())
            continue;
        QTreeWidgetItem *group = addGroup(row, pluginTitle(it.key()));
        // A label names the item's folder, file list and record: one row per label.
        QSet<QString> labels;
        for (const InstalledSoftInfo &info : it.value()) {
            if (labels.contains(info.cg_version)) {
                LOGBOOK_WARN("[SelectDialog::initInstallPage] %s version \"%s\" is listed more than once, the one "
                             "found in \"%s\" is left out",
                             manager->getPluginInfo(it.key()).name.toLocal8Bit().constData(),
                             info.cg_version.toLocal8Bit().constData(),
                             info.installPaths.join(QLatin1Char(';')).toLocal8Bit().constData());
                continue;
            }
            labels.insert(info.cg_version);
            // The label and the type set below are the key by which getSetupItems looks the
            // version up again, so the label must stay the plain version text.
            auto *widget = new TreeItemWidget(true, info.cg_version, info.displayPath(), true);
            widget->setSoftType(info.type);
            addChild(group, row, widget);
        }
        // Needed once by hand: the rows got their first state before their signal was connected,
        // so none of them has updated the group box.
        updateGroupState(group, groupBox(group));
        ++row;
    }

    const ClientInfo client = manager->getClientInfo();
    if (offersClient(client)) {
        ui->btn_browse->show();
        ui->checkBox_client->setChecked(true);
        ui->checkBox_client->setText(tr("%1 Client").arg(client.name));
        ui->lineEdit_client_path->setText(clientDefaultPath());
        ui->lineEdit_client_path->setEnabled(true);
        // Comes last because it overrides the tick, the path and the enabled state set above when
        // a client is already recorded.
        showRecordedClient();
    } else {
        ui->widgetClient->hide();
        ui->checkBox_client->setChecked(false);
    }

    connect(ui->btn_cancel, &QPushButton::clicked, this, &SelectDialog::onCancelBtnClicked);
    connect(ui->btn_ok, &QPushButton::clicked, this, &SelectDialog::onInstallBtnClicked);
    connect(ui->btn_browse, &QPushButton::clicked, this, &SelectDialog::onBrowseBtnClicked);
}

void SelectDialog::initUninstallPage()
{
    ui->label_tips->setText(tr("Please select the application you want to uninstall."));
    ui->btn_browse->setText(tr("Browse.."));
    ui->btn_ok->setText(tr("Uninstall"));
    ui->label_state->setText(tr("Program is uninstalling"));
    setWindowTitle(tr("Uninstall"));

    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    const QMap<QString, QList<PluginSetupInfo>> recorded = manager->getInstalledPluginMap();
    int row = 0;
    for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
        if (it.value().isEmpty())
            continue;
        // The title takes its version from the first record of the group. The check for an empty
        // list above guarantees that there is one.
        const QString title = tr("Tolvenar %1 for %2").arg(it.value().first().version, it.key());
        QTreeWidgetItem *group = addGroup(row, title);
        for (const PluginSetupInfo &info : it.value())
            addChild(group, row, new TreeItemWidget(info.is_installed, info.cg_name, info.displayPath(), false));
        updateGroupState(group, groupBox(group));
        ++row;
    }

    // The client line depends on a recorded install path. The path is shown but cannot be edited,
    // since the uninstall must work on the recorded folder, and so browsing is hidden too.
    const ClientSetupInfo client = manager->getClientSetupInfo();
    if (!client.install_path.isEmpty()) {
        ui->widgetClient->show();
        ui->btn_browse->hide();
        ui->checkBox_client->setChecked(client.is_installed);
        ui->checkBox_client->setText(tr("%1 client").arg(client.soft_name));
        ui->lineEdit_client_path->setText(client.install_path);
        ui->lineEdit_client_path->setEnabled(false);
    } else {
        ui->widgetClient->hide();
    }

    connect(ui->btn_cancel, &QPushButton::clicked, this, &SelectDialog::onCancelBtnClicked);
    connect(ui->btn_ok, &QPushButton::clicked, this, &SelectDialog::onUninstallBtnClicked);
    connect(ui->btn_browse, &QPushButton::clicked, this, &SelectDialog::onBrowseBtnClicked);
}

// Expects `row` to be the current number of groups, so that the index stored in the box matches
// the place of the item. The tree takes ownership of both the item and the box.
QTreeWidgetItem *SelectDialog::addGroup(int row, const QString &title)
{
    auto *group = new QTreeWidgetItem;
    auto *box = new QCheckBox(title);
    box->setProperty(kTopRow, row);
    group->setData(0, Qt::UserRole, QVariant::fromValue(box));
    connect(box, &QCheckBox::toggled, this, &SelectDialog::onCheckboxStateChanged);
    ui->treeWidget_plugins->insertTopLevelItem(row, group);
    // A widget can be set only on an item that is already in the tree, hence after the insertion;
    // addChild keeps the same order.
    ui->treeWidget_plugins->setItemWidget(group, 0, box);
    return group;
}

void SelectDialog::addChild(QTreeWidgetItem *group, int row, TreeItemWidget *widget)
{
    auto *child = new QTreeWidgetItem;
    connect(widget, &TreeItemWidget::checkboxStateChanged, this, &SelectDialog::onChildCkBoxStateChanged);
    widget->setProperty(kTopRow, row);
    child->setData(0, Qt::UserRole, QVariant::fromValue(widget));
    group->addChild(child);
    ui->treeWidget_plugins->setItemWidget(child, 0, widget);
}

// Derives the box from its rows: with three rows, none ticked gives unchecked, one or two give
// partially checked, three give checked. A group without rows would count as checked (0 of 0), but
// the pages add no such group.
void SelectDialog::updateGroupState(QTreeWidgetItem *group, QCheckBox *box)
{
    if (!group || !box)
        return;
    // Only the box changes here; its children keep their own states.
    const QSignalBlocker blocker(box);
    int checked = 0;
    const int count = group->childCount();
    for (int i = 0; i < count; ++i) {
        const TreeItemWidget *widget = rowWidget(group->child(i));
        if (widget && widget->isChecked())
            ++checked;
    }
    if (checked == count)
        box->setCheckState(Qt::Checked);
    else if (checked > 0)
        box->setCheckState(Qt::PartiallyChecked);
    else
        box->setCheckState(Qt::Unchecked);
}

QString SelectDialog::clientDefaultPath() const
{
    const ClientInfo client = PluginAndClientMananger::instance()->getClientInfo();
    return joinPath(resolvePath(client.env_path), client.install_dir);
}

// Asked by the click handler before it validates the folder and again by getSetupItems, so that
// both agree on whether a client is part of the run.
bool SelectDialog::installsClient() const
{
    // A second client install would leave the recorded one without a record.
    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    return mode == InstallMode && ui->checkBox_client->isChecked() && offersClient(manager->getClientInfo())
        && !manager->hasInstalledClient();
}

// Returns the checked folder, or an empty string with the reason in `refusal`, which may be null.
// A blank field is first filled with the default. On success the normalised folder is written back
// to the field, so the user sees what will be used and the second call from getSetupItems starts
// from that text.
QString SelectDialog::takeClientFolder(QString *refusal)
{
    QLineEdit *field = ui->lineEdit_client_path;
    if (field->text().trimmed().isEmpty())
        field->setText(clientDefaultPath());
    const QString typed = field->text();
    // Typed by hand, the folder must name its place: a relative one would depend on where the
    // program was started from. The client's own folder never meets the data folder, whose
    // records its uninstaller could delete with it.
    const QString folder = absoluteFolder(typed);
    QString why;
    // Tested before the general case: a pasted line break is hard to see in the field, and the
    // message about an incomplete path would puzzle a user whose path looks whole.
    if (folder.isEmpty() && hasControlCharacter(typed.trimmed())) {
        why = tr("The client folder holds a control character (a line break or a tab, perhaps pasted with it). "
                 "Please enter the folder without it, or choose one with \"Browse..\".");
    } else if (folder.isEmpty()) {
        why = tr("The client folder \"%1\" is not a full path. Please enter the whole path of the folder "
                 "(\"~\" stands for your home folder), or choose one with \"Browse..\".")
                  .arg(typed);
    } else {
        // The folder tested is the subfolder the client really goes into, not the one typed. With
        // the data folder at "P/data", typing "P" tests "P/Plugin-client" and is accepted, while
        // typing "P/data" tests "P/data/Plugin-client" and is refused. The name must match the one
        // in getSetupItems.
        const QString clientFolder = QDir(folder).filePath(QStringLiteral("Plugin-client"));
        if (foldersMeet(clientFolder, dataDir()))
            why = tr("The client cannot be installed in \"%1\": that folder is, holds or lies in the program's data "
                     "folder \"%2\", where the records of what is installed are kept. Please choose another folder.")
                      .arg(QDir::toNativeSeparators(clientFolder), QDir::toNativeSeparators(dataDir()));
    }
    // Written on success too, as an empty string, so a caller never reads an old reason.
    if (refusal)
        *refusal = why;
    if (!why.isEmpty())
        return QString();
    field->setText(folder);
    return folder;
}

// An empty result means that the uninstall may go ahead. Both recorded folders are tested, and the
// first one that meets the data folder gives the message.
QString SelectDialog::recordedClientRefusal() const
{
    const ClientSetupInfo client = PluginAndClientMananger::instance()->getClientSetupInfo();
    for (const QString &folder : {client.install_path, client.uninst_path}) {
        // A folder that is gone holds no uninstaller: its record just goes.
        if (folder.isEmpty() || !QFileInfo::exists(folder) || !foldersMeet(folder, dataDir()))
            continue;
        return tr("The %1 client in \"%2\" is not uninstalled: that folder is, holds or lies in the program's data "
                  "folder \"%3\", and its uninstaller could delete the records kept there. Uncheck the client to "
                  "uninstall the rest.")
            .arg(client.soft_name, QDir::toNativeSeparators(folder), QDir::toNativeSeparators(dataDir()));
    }
    return QString();
}

// Turns the client line into a display of the recorded install that can be neither ticked nor
// edited. Does nothing without a record, and can be repeated, as it is at each show of the install
// page.
void SelectDialog::showRecordedClient()
{
    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    if (!manager->hasInstalledClient())
        return;
    ui->checkBox_client->setChecked(false);
    ui->checkBox_client->setEnabled(false);
    ui->checkBox_client->setToolTip(tr("Installed. Uninstall it first to install it again."));
    ui->lineEdit_client_path->setText(manager->getClientSetupInfo().install_path);
    ui->lineEdit_client_path->setEnabled(false);
    ui->btn_browse->hide();
}

QString SelectDialog::pluginTitle(int type) const
{
    const PluginInfo info = PluginAndClientMananger::instance()->getPluginInfo(type);
    return tr("Tolvenar %1 for %2").arg(info.version, info.name);
}

// Builds one item for each ticked row and, if wanted, one for the client, which comes last. Type 0
// marks a plugin and type 1 the client. The result is empty when nothing is ticked.
QList<SetupItem> SelectDialog::getSetupItems()
{
    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    QList<SetupItem> items;

    const int groups = ui->treeWidget_plugins->topLevelItemCount();
    for (int g = 0; g < groups; ++g) {
        const QTreeWidgetItem *group = ui->treeWidget_plugins->topLevelItem(g);
        for (int c = 0; c < group->childCount(); ++c) {
            const TreeItemWidget *widget = rowWidget(group->child(c));
            if (!widget || !widget->isChecked())
                continue;
            const int type = widget->softType();
            const QString label = widget->text();
            const CgVersionInfo version = manager->getCgVersionInfo(type, label);
            const PluginInfo plugin = manager->getPluginInfo(type);
            // Looked up again because the row holds only one text for what may be several folders.
            // While that text still equals the scan's display path, the whole list of folders is
            // used; otherwise the text itself is taken as the single target.
            const InstalledSoftInfo found = manager->getLocalSoftInfo(type, label);
            const QString name = manager->itemName(type, label);

            SetupItem item;
            item.type = 0;
            item.cgType = plugin.name;
            item.name = name;
            item.version = plugin.version;
            item.downloadUrl = packageUrl(remoteFilePath(version));
            item.downloadPath = QStringLiteral("%1/%2").arg(itemFolder(name), version.plugin_file);
            // One folder is one target however it is written.
            if (found.displayPath() == widget->path())
                item.installPaths = placePaths(found.installPaths);
            else
                item.installPaths = placePaths(QStringList{widget->path()});
            items.append(item);
        }
    }

    const ClientInfo client = manager->getClientInfo();
    if (!installsClient())
        return items;
    QString refusal;
    const QString clientFolder = takeClientFolder(&refusal);
    if (clientFolder.isEmpty()) {
        // The click handler has already shown such a refusal and stopped, so here it is only
        // logged. The plugins collected so far are still returned.
        LOGBOOK_ERROR("[SelectDialog::getSetupItems] %s The client is left out.", refusal.toLocal8Bit().constData());
    } else {
        SetupItem item;
        item.type = 1;
        item.cgType = QStringLiteral("Client");
        item.name = client.name;
        item.version = client.version;
        item.downloadUrl = packageUrl(remoteFilePath(client));
        item.downloadPath = QStringLiteral("%1/%2").arg(itemFolder(client.name), client.client_file);
        // value(0) gives an empty name when the list is empty, where an index access would be out
        // of range.
        item.processName = client.processNames.value(0);
        item.language = client.language;
        // Must be the same subfolder that takeClientFolder compared with the data folder;
        // otherwise its check would cover a different place.
        item.installPaths = QStringList{QDir(clientFolder).filePath(QStringLiteral("Plugin-client"))};
        item.commands = QStringList{client.command};
        items.append(item);
    }
    return items;
}

// Takes versions and file lists from the install records, not from the site data, so that what is
// removed is what was recorded. The row's label alone is the key to a plugin's record.
QList<UninstallItem> SelectDialog::getUninstallItems()
{
    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    QList<UninstallItem> items;

    const int groups = ui->treeWidget_plugins->topLevelItemCount();
    for (int g = 0; g < groups; ++g) {
        const QTreeWidgetItem *group = ui->treeWidget_plugins->topLevelItem(g);
        for (int c = 0; c < group->childCount(); ++c) {
            const TreeItemWidget *widget = rowWidget(group->child(c));
            if (!widget || !widget->isChecked())
                continue;
            const PluginSetupInfo record = manager->getPluginSetupInfo(widget->text());
            UninstallItem item;
            item.type = 0;
            item.cgType = record.cg_type;
            item.name = widget->text();
            item.version = record.version;
            item.fileList = record.file_list;
            items.append(item);
        }
    }

    if (ui->checkBox_client->isChecked()) {
        const ClientSetupInfo client = manager->getClientSetupInfo();
        UninstallItem item;
        item.type = 1;
        item.cgType = QStringLiteral("Client");
        item.name = client.soft_name;
        item.version = client.version;
        // On the uninstall page this field is disabled and was filled from the record, so it still
        // holds the recorded install path.
        item.installPath = ui->lineEdit_client_path->text();
        item.uninstPath = client.uninst_path;
        items.append(item);
    }
    return items;
}

// Collects the process names of every plugin in the configuration, whether ticked or not, and
// returns the names of the applications found running.
QStringList SelectDialog::getRunningCgApps() const
{
    QList<CgProcessEntry> entries;
    const QList<PluginInfo> plugins = WSConfig::instance()->getPluginList();
    for (const PluginInfo &plugin : plugins) {
        CgProcessEntry entry;
        entry.cgName = plugin.name;
        entry.processNames = plugin.processNames;
        entries.append(entry);
    }
    CheckProcessTool tool(entries);
    tool.check();
    return tool.getRunningList();
}

// The check is made once, before the page appears; an application started while the page is open
// is not noticed here.
void SelectDialog::showOrExit()
{
    const QStringList names = getRunningCgApps();
    if (!names.isEmpty()) {
        CommonDialog message(tr("Prompt Information"));
        message.setMessage(tr("Please exit the %1 applications before installing").arg(names.join(QLatin1Char(','))),
                           CommonDialog::Prompt);
        message.exec();
        appExit(0);
        // Keeps the page from being shown should control come back from the exit call.
        return;
    }
    show();
}

void SelectDialog::onCancelBtnClicked()
{
    appExit(0);
}

void SelectDialog::onInstallBtnClicked()
{
    const ClickOnce once(ui->btn_ok);
    QString refusal;
    // Validated before any item is built, so that a refused folder stops the whole click and the
    // user can correct it, instead of a run starting without the client.
    if (installsClient() && takeClientFolder(&refusal).isEmpty()) {
        showPrompt(refusal);
        return;
    }
    const QList<SetupItem> items = getSetupItems();
    if (items.isEmpty())
        return;
    // Must precede the progress dialog, whose constructor reads the number of steps from the
    // manager.
    PluginAndClientMananger::instance()->startSetup(items);

    auto *progress = new ProgressDialog(mode);
    connect(progress, &ProgressDialog::pageGoBack, this, &QWidget::show);
    progress->show();
    progress->startInstall();
    // Hidden, not closed: closeEvent would end the process under the run. The page also has to
    // survive so that going back can show it again with its ticks.
    hide();
}

void SelectDialog::onUninstallBtnClicked()
{
    const ClickOnce once(ui->btn_ok);
    if (ui->checkBox_client->isChecked()) {
        // A refusal stops the whole uninstall, plugins included, until the user unticks the
        // client.
        const QString refusal = recordedClientRefusal();
        if (!refusal.isEmpty()) {
            showPrompt(refusal);
            return;
        }
    }
    const QList<UninstallItem> items = getUninstallItems();
    if (items.isEmpty())
        return;
    PluginAndClientMananger::instance()->startUninstall(items);

    // No way back is connected here, because the progress dialog hides its Back button in this
    // mode.
    auto *progress = new ProgressDialog(mode);
    progress->startUninstall();
    progress->show();
    hide();
}

void SelectDialog::onBrowseBtnClicked()
{
    // An empty result leaves the typed path alone. The chosen folder is not checked here but on
    // the Install click.
    const QString folder = chooseFolder();
    if (!folder.isEmpty())
        ui->lineEdit_client_path->setText(folder);
}

// Passes a group's tick on to its rows. Ticking a group of three unticked rows derives its state
// as partial, partial, then checked; `checked` is a copy, so these steps do not disturb the loop.
void SelectDialog::onCheckboxStateChanged(bool checked)
{
    const QObject *box = sender();
    if (!box)
        return;
    const QVariant row = box->property(kTopRow);
    // The validity test matters: an unset property would convert to 0 and pick the first group.
    QTreeWidgetItem *group = row.isValid() ? ui->treeWidget_plugins->topLevelItem(row.toInt()) : nullptr;
    if (!group)
        return;
    // Not blocked: each child that changes reports it and the group's state is derived again.
    for (int i = 0; i < group->childCount(); ++i) {
        if (TreeItemWidget *widget = rowWidget(group->child(i)))
            widget->setChecked(checked);
    }
}

// The new state itself is not needed, since the group box is derived by counting all its rows. A
// missing group is passed on as null, which updateGroupState ignores.
void SelectDialog::onChildCkBoxStateChanged(int state)
{
    Q_UNUSED(state);
    const QObject *widget = sender();
    if (!widget)
        return;
    const QVariant row = widget->property(kTopRow);
    QTreeWidgetItem *group = row.isValid() ? ui->treeWidget_plugins->topLevelItem(row.toInt()) : nullptr;
    updateGroupState(group, groupBox(group));
}

// Runs at the first show as well, where it only repeats what the constructor has set.
void SelectDialog::showEvent(QShowEvent *event)
{
    // Back from a run: the page's button acts again (see onInstallBtnClicked).
    ui->btn_ok->setEnabled(true);
    // Back from a run that installed the client: the page no longer offers it.
    if (mode == InstallMode && offersClient(PluginAndClientMananger::instance()->getClientInfo()))
        showRecordedClient();
    QDialog::showEvent(event);
}

void SelectDialog::closeEvent(QCloseEvent *event)
{
    QDialog::closeEvent(event);
    appExit(0);
}
