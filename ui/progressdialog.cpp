/*
 * Accompanies an install or uninstall run with a window. The constructor hands this window's views
 * to the shared progress manager and fills the page for its mode; a start method then resets the
 * progress and launches the first task, and a signal from the task manager ends the run here. The
 * bar's range is read from that manager once, while the page is filled, so the items are handed
 * over before the dialog is built. Whatever calls close() also stops the tasks, through
 * closeEvent.
 */
#include "ui/progressdialog.h"

#include "engine/pluginandclientmananger.h"
#include "progress/progressmanager.h"
#include "ui/appexit.h"
#include "ui/clickonce.h"
#include "ui/commondialog.h"
#include "ui/dialogframe.h"
#include "ui/selectdialog.h"
#include "ui_progressdialog.h"

#include <QCloseEvent>

ProgressDialog::ProgressDialog(int mode, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::ProgressDialog)
    , mode(mode)
{
    ui->setupUi(this);
    dialogframe::apply(this, ui->widgetTitle);

    // Status lines and progress values from any thread reach these views from now on.
    ProgressManager *progress = ProgressManager::instance();
    progress->setLogView(ui->textEdit_logo);
    progress->setProgressBar(ui->progressBar);
    progress->setStateLabel(ui->label_progress);

    ui->progressBar->setTextVisible(false);

    if (mode == SelectDialog::InstallMode)
        initInstallPage();
    else if (mode == SelectDialog::UninstallMode)
        initUninstallPage();
}

ProgressDialog::~ProgressDialog()
{
    delete ui;
}

void ProgressDialog::initInstallPage()
{
    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    ui->btn_back->show();
    ui->btn_cancel->show();
    ui->btn_close->setText(tr("Close"));
    ui->label_state->setText(tr("Program is installing"));
    ui->progressBar->setRange(0, manager->setupStepCount());
    ui->label_progress->setText(tr("start installing..."));
    setWindowTitle(tr("Installing"));
    ui->progressBar->setValue(0);
    ui->textEdit_logo->append(tr("soft start installing..."));

    connect(ui->btn_cancel, &QPushButton::clicked, this, &ProgressDialog::onCancelBtnClicked);
    connect(ui->btn_back, &QPushButton::clicked, this, &ProgressDialog::onGobackBtnClicked);
    connect(ui->btn_close, &QPushButton::clicked, this, &ProgressDialog::onCloseBtnClicked);
    connect(manager, &PluginAndClientMananger::setupTaskFinished, this, &ProgressDialog::onSetupTaskFinished);
}

// Back and Cancel are hidden and stay unconnected here; the one button left is labelled Cancel but
// runs the close handler.
void ProgressDialog::initUninstallPage()
{
    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    ui->btn_back->hide();
    ui->btn_cancel->hide();
    ui->btn_close->setText(tr("Cancel"));
    ui->label_state->setText(tr("Program is uninstalling"));
    ui->progressBar->setRange(0, manager->uninstallStepCount());
    ui->label_progress->setText(tr("start uninstalling..."));
    setWindowTitle(tr("Uninstalling"));
    ui->progressBar->setValue(0);

    connect(ui->btn_close, &QPushButton::clicked, this, &ProgressDialog::onCloseBtnClicked);
    connect(manager, &PluginAndClientMananger::uninstallTaskFinished, this,
            &ProgressDialog::onUninstallTaskFinished);
}

void ProgressDialog::startInstall()
{
    // Reset before the first task starts, so that progress it reports is not wiped out.
    ProgressManager::instance()->resetProgress();
    PluginAndClientMananger::instance()->startNextSetupTask();
}

void ProgressDialog::startUninstall()
{
    ProgressManager::instance()->resetProgress();
    PluginAndClientMananger::instance()->startNextUninstallTask();
}

// Going back calls this twice, once directly and once through closeEvent, so stopping has to bear
// being repeated.
void ProgressDialog::stopTasks()
{
    if (mode == SelectDialog::InstallMode)
        PluginAndClientMananger::instance()->stopSetupTask();
    else if (mode == SelectDialog::UninstallMode)
        PluginAndClientMananger::instance()->stopUninstallTask();
}

void ProgressDialog::onCancelBtnClicked()
{
    const ClickOnce once(ui->btn_cancel);
    // Closing first stops the tasks through closeEvent; only then is the process asked to end.
    close();
    appExit(0);
}

void ProgressDialog::onCloseBtnClicked()
{
    const ClickOnce once(ui->btn_close);
    close();
    appExit(0);
}

void ProgressDialog::onGobackBtnClicked()
{
    const ClickOnce once(ui->btn_back);
    stopTasks();
    // This run is over for good: the end of a later run belongs to the dialog that shows it.
    disconnect(PluginAndClientMananger::instance(), nullptr, this, nullptr);
    // The selection page shows itself on this signal. Sent before close(), it keeps a window
    // visible, since Qt by default quits once the last one is closed.
    emit pageGoBack();
    close();
}

void ProgressDialog::onSetupTaskFinished()
{
    // Disabled before exec(), which runs an event loop of its own while the message is open.
    ui->btn_back->setEnabled(false);
    ui->btn_cancel->setEnabled(false);

    CommonDialog message(tr("Tolvenar Setup"));
    message.setMessage(tr("Installation was successful!"), CommonDialog::Success);
    message.exec();

    PluginAndClientMananger::instance()->startClient();
    appExit(0);
}

void ProgressDialog::onUninstallTaskFinished()
{
    ui->btn_cancel->setEnabled(false);

    CommonDialog message(tr("Prompt Information"));
    message.setMessage(tr("Application uninstall finished!"), CommonDialog::Success);
    if (message.exec() == CommonDialog::ResultOk) {
        // Without a parent, the new page does not depend on this dialog. It ends the process
        // instead of showing when one of the applications it checks for is running.
        auto *select = new SelectDialog(SelectDialog::InstallMode);
        select->showOrExit();
    }
    close();
}

void ProgressDialog::closeEvent(QCloseEvent *event)
{
    stopTasks();
    QDialog::closeEvent(event);
}
