#pragma once

#include <QDialog>

class QCloseEvent;

namespace Ui {
class ProgressDialog;
}

// Shows one install or uninstall run: the overall bar, the latest status line and every status
// line, with Cancel, Back (install only) and Close. It starts the run, stops the tasks when it
// closes, and ends the run: the success message, the installed client started and the process
// ended after an install; a fresh selection page offered after an uninstall.
class ProgressDialog : public QDialog
{
    Q_OBJECT

public:
    // `mode` takes the selection dialog's page modes: 0 install, 1 uninstall.
    explicit ProgressDialog(int mode, QWidget *parent = nullptr);
    ~ProgressDialog() override;

    void startInstall();
    void startUninstall();

signals:
    // The user went back to the selection.
    void pageGoBack();

private slots:
    void onCancelBtnClicked();
    void onGobackBtnClicked();
    void onCloseBtnClicked();
    void onSetupTaskFinished();
    void onUninstallTaskFinished();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void initInstallPage();
    void initUninstallPage();
    void stopTasks();

    Ui::ProgressDialog *ui;
    int mode;
};
