#pragma once

#include <QDialog>

namespace Ui {
class InitDataDialog;
}
class Loading;

// The first window of a run: a spinner while "setting.json" is loaded, "WSConfig.xml" read, the
// site configuration fetched and the machine scanned. Ends with 1 when all of that succeeded,
// with 0 when a step failed or the user closed it.
class InitDataDialog : public QDialog
{
    Q_OBJECT

public:
    enum InitState {
        InitSiteData = 0,
        ScanLocalSoft = 1,
        InitSucceeded = 2,
        InitFailed = 4,
    };

    explicit InitDataDialog(QWidget *parent = nullptr);
    ~InitDataDialog() override;

    // Starts the spinner and, 500 ms later (inside exec), the first step.
    void startInit();

    Loading *loading() const { return m_loading; }

public slots:
    void initLocalSetting();
    void initSiteData();
    void scanLocalCGSoft();
    void setInitState(int state);
    void onSiteDataInitState(int state);
    void onLocalCGSoftScanFinished();

private:
    Ui::InitDataDialog *ui;
    Loading *m_loading;
};
