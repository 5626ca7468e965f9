#include "ui/startupflow.h"

#include "engine/paths.h"
#include "engine/pluginandclientmananger.h"
#include "engine/runlock.h"
#include "engine/wsconfig.h"
#include "tools/log/logcall.h"
#include "ui/commondialog.h"
#include "ui/initdatadialog.h"
#include "ui/selectdialog.h"
#include "ui/updatedialog.h"

#include <QApplication>
#include <QDir>
#include <QObject>
#include <QUrl>

namespace {

QString promptTitle()
{
    return QObject::tr("Prompt Information");
}

// Takes the run lock and clears what earlier runs left in the unpack folders. False, after the
// message, when another run of this user is going (or may be going, on another host): this one
// then touches nothing.
bool takeRunLock()
{
    QString reason;
    switch (RunLock::acquire(&reason)) {
    case RunLock::Taken:
        RunLock::sweepUnpackRoot();
        return true;
    case RunLock::HeldElsewhere: {
        LOGBOOK_ERROR("[StartupFlow::run] Tolvenar setup is already running: %s is held by another run, this run ends!",
                      QDir::toNativeSeparators(RunLock::filePath()).toLocal8Bit().constData());
        CommonDialog message(promptTitle());
        message.setMessage(QObject::tr("Tolvenar setup is already running. Please finish the other run first."),
                           CommonDialog::Prompt);
        message.exec();
        return false;
    }
    case RunLock::HeldOnOtherHost: {
        // Whether that run still goes on cannot be told from here: the user can, and is told how.
        const QString lockFile = QDir::toNativeSeparators(RunLock::filePath());
        LOGBOOK_ERROR("[StartupFlow::run] the run lock %s was written on host %s, where a run may still be going on; "
                      "remove that file if no run is going on there, this run ends!",
                      lockFile.toLocal8Bit().constData(), reason.toLocal8Bit().constData());
        CommonDialog message(promptTitle());
        message.setMessage(QObject::tr("Tolvenar setup may be running on the computer %1. If it is not, delete the "
                                       "file %2 and start again.")
                               .arg(reason, lockFile),
                           CommonDialog::Prompt);
        message.exec();
        return false;
    }
    case RunLock::Failed:
        // Not being able to tell must not keep the user from installing; no sweep without it.
        LOGBOOK_ERROR("[StartupFlow::run] the run lock %s cannot be taken (%s), going on without it!",
                      QDir::toNativeSeparators(RunLock::filePath()).toLocal8Bit().constData(),
                      reason.toLocal8Bit().constData());
        return true;
    }
    return true;
}

} // namespace

StartupFlow::~StartupFlow() = default;

bool StartupFlow::isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

int StartupFlow::run()
{
    // Before anything is read: two runs would share the records and the unpack folders.
    if (!takeRunLock())
        return 0;

    InitDataDialog initDialog;
    initDialog.startInit();
    if (initDialog.exec() == 0) {
        CommonDialog message(promptTitle());
        message.setMessage(QStringLiteral("Data init failed! Please contact customer service!"), CommonDialog::Prompt);
        message.exec();
        return 0;
    }

    // What earlier runs left half done is settled before anything is offered, once the records
    // are read and the scan has found the application folders: nothing in the data folder may
    // act outside them. First a copy, then a package that was downloaded and not installed.
    RunLock::recoverCopies();
    RunLock::settlePackages();

    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    if (manager->needUpdate()) {
        const InstallerUpdateInfo info = WSConfig::instance()->getInstallerUpdateInfo();
        CommonDialog offer(promptTitle());
        offer.setMessage(info.content, CommonDialog::OkOrCancel);
        if (offer.exec() == CommonDialog::ResultOk) {
            // The name becomes a local path: one that could leave the chosen folder is refused and
            // told as a failed update; the run then goes on as if the offer had been declined.
            if (!isPlainFileName(info.file_name)) {
                const QString text = QObject::tr("The update could not be downloaded: the installer file name \"%1\" "
                                                 "from the site was refused; it must be a plain file name.")
                                         .arg(info.file_name);
                LOGBOOK_ERROR("[StartupFlow::run] %s", text.toLocal8Bit().constData());
                CommonDialog message(promptTitle());
                message.setMessage(text, CommonDialog::Prompt);
                message.exec();
            } else {
                const QString folder = chooseFolder();
                if (!folder.isEmpty()) {
                    // The name is one path segment of the URL: "#", "?" and "%" in it are data.
                    const QString url = QStringLiteral("%1/%2").arg(
                        serverFileUrl(info.download_path), QString::fromLatin1(QUrl::toPercentEncoding(info.file_name)));
                    UpdateDialog update(url, QStringLiteral("%1/%2").arg(folder, info.file_name));
                    update.startDownload();
                    update.exec();
                    return 0;
                }
            }
        }
        if (manager->isForceUpdate())
            return 0;
    }

    int mode = InstallMode;
    if (manager->hasInstalled()) {
        CommonDialog question(promptTitle());
        question.setMessage(QStringLiteral("Tolvenar plugin is already installed, do you want to reinstall"),
                            CommonDialog::ReinstallOrCancel);
        if (question.exec() != CommonDialog::ResultReinstall)
            return 0;
        // Reinstalling starts on the uninstall page (Esc and the close box count as Reinstall).
        mode = UninstallMode;
    }
    const int result = openSelectPage(mode);

    // The event loop has ended, so no window is left to show what a running task does, and
    // main waits for the pool next: a download from a stalled server or a hung installer would
    // keep the process alive with no way out. A stopped task reports nothing more; an
    // unpacking under way cannot be interrupted and just finishes.
    if (manager->setupStepCount() > 0)
        manager->stopSetupTask();
    if (manager->uninstallStepCount() > 0)
        manager->stopUninstallTask();
    return result;
}

static_assert(int(StartupFlow::InstallMode) == int(SelectDialog::InstallMode)
                  && int(StartupFlow::UninstallMode) == int(SelectDialog::UninstallMode),
              "the start-up hands its page mode to the selection dialog");

int StartupFlow::openSelectPage(int mode)
{
    // Lives until the process ends, like every dialog the chain opens on the heap.
    auto *page = new SelectDialog(mode);
    page->showOrExit();
    // The running-application message ends the process; nothing is left to wait for when
    // the exit is watched instead (tests).
    if (!page->isVisible())
        return 0;
    return QApplication::exec();
}
