#pragma once

#include "engine/setupitem.h"
#include "engine/uninstallitem.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QCheckBox;
class QCloseEvent;
class QShowEvent;
class QTreeWidgetItem;
class TreeItemWidget;

namespace Ui {
class SelectDialog;
}

// Where the user picks what to install (the CG application versions the scan found and the
// desktop client) or what to remove (what "setting.json" records). Install or Uninstall hands
// the chosen work items to the task manager and opens the progress dialog.
class SelectDialog : public QDialog
{
    Q_OBJECT

public:
    enum PageMode {
        InstallMode = 0,
        UninstallMode = 1,
    };

    explicit SelectDialog(int mode, QWidget *parent = nullptr);
    ~SelectDialog() override;

    // Shows the dialog, or, while a CG application of the site runs, says which ones to close
    // and ends the process.
    void showOrExit();

    QList<SetupItem> getSetupItems();
    QList<UninstallItem> getUninstallItems();
    QStringList getRunningCgApps() const;
    QString pluginTitle(int type) const;

private slots:
    void onCancelBtnClicked();
    void onInstallBtnClicked();
    void onUninstallBtnClicked();
    void onBrowseBtnClicked();
    void onCheckboxStateChanged(bool checked);
    void onChildCkBoxStateChanged(int state);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void initInstallPage();
    void initUninstallPage();
    // Adds group row `row` with its check box and returns it.
    QTreeWidgetItem *addGroup(int row, const QString &title);
    void addChild(QTreeWidgetItem *group, int row, TreeItemWidget *widget);
    // Sets the group's box from its children: all, some or none checked.
    static void updateGroupState(QTreeWidgetItem *group, QCheckBox *box);
    QString clientDefaultPath() const;
    // Whether the client will be installed from this page (offered, checked, none recorded).
    bool installsClient() const;
    // The folder of the client field as it will be used: an emptied field takes the site's
    // folder, a typed one is made absolute and cleaned, and the field shows the result. Empty,
    // with the reason for the user in `refusal`, when the text names no folder of its own (a
    // relative path, a control character in it) or the client's folder would meet the data
    // folder.
    QString takeClientFolder(QString *refusal = nullptr);
    // Uninstall page: why the recorded client is not to be uninstalled (its folder meets the
    // data folder, whose records its uninstaller could delete); empty when it may be.
    QString recordedClientRefusal() const;
    // Install page: while a client is recorded as installed, the client panel shows it, in its
    // recorded folder, and offers no other.
    void showRecordedClient();

    Ui::SelectDialog *ui;
    int mode;
};
