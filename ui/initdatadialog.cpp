/*
 * Runs the start-up sequence behind a loading animation and reports the outcome as the dialog's
 * result, 1 for success and 0 for failure. startInit leads through the local settings to the site
 * data request; from there the sequence advances by signals, with site state 0 starting the
 * software scan and the end of the scan closing the dialog. A failure in an earlier step closes it
 * at once.
 */
#include "ui/initdatadialog.h"

#include "engine/pluginandclientmananger.h"
#include "engine/wsconfig.h"
#include "ui/dialogframe.h"
#include "ui/loading.h"
#include "ui_initdatadialog.h"

#include <QTimer>

namespace {

const int kStartDelayMs = 500;

} // namespace

InitDataDialog::InitDataDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::InitDataDialog)
{
    ui->setupUi(this);
    dialogframe::apply(this, nullptr);

    m_loading = new Loading(ui->widget_loading);
    m_loading->setDotCount(8);
    m_loading->setMaxDotSize(2.0f);
    m_loading->setMinDotSize(1.0f);
    ui->widget_loading->layout()->addWidget(m_loading);

    // Connected in the constructor, before startInit can trigger the work that these signals
    // report on.
    connect(WSConfig::instance(), &WSConfig::loadSiteInfoState, this, &InitDataDialog::onSiteDataInitState);
    connect(PluginAndClientMananger::instance(), &PluginAndClientMananger::scanLocalSoftFinished, this,
            &InitDataDialog::onLocalCGSoftScanFinished);
}

InitDataDialog::~InitDataDialog()
{
    delete ui;
}

void InitDataDialog::startInit()
{
    m_loading->start();
    // The delay returns control to the event loop, so the animation can appear before the work
    // starts. With this as context, the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(kStartDelayMs, this, &InitDataDialog::initLocalSetting);
}

void InitDataDialog::initLocalSetting()
{
    if (!PluginAndClientMananger::instance()->initLocalSetting()) {
        done(0);
        return;
    }
    initSiteData();
}

void InitDataDialog::initSiteData()
{
    WSConfig *config = WSConfig::instance();
    // Only a successful init is followed by a request, whose result arrives in
    // onSiteDataInitState.
    if (config->init())
        config->requestSiteData();
    else
        setInitState(InitFailed);
}

void InitDataDialog::scanLocalCGSoft()
{
    PluginAndClientMananger::instance()->scanLocalSoft();
}

void InitDataDialog::setInitState(int state)
{
    switch (state) {
    case InitSiteData:
        initSiteData();
        break;
    case ScanLocalSoft:
        PluginAndClientMananger::instance()->scanLocalSoft();
        break;
    case InitSucceeded:
        done(1);
        break;
    // InitFailed ends here, as does any value without a case of its own.
    default:
        done(0);
        break;
    }
}

void InitDataDialog::onSiteDataInitState(int state)
{
    // States other than 0 and 1 are ignored and leave the dialog open.
    if (state == 0)
        PluginAndClientMananger::instance()->scanLocalSoft();
    else if (state == 1)
        done(0);
}

void InitDataDialog::onLocalCGSoftScanFinished()
{
    done(1);
}
