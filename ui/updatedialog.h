#pragma once

#include "download/filetaskresult.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QString>

namespace Ui {
class UpdateDialog;
}

// Downloads the newer installer into the chosen folder, shows the progress, starts it once it is
// there and tells whether it runs. The program ends afterwards in every case.
//
// The download goes to a new file of its own beside the target, created by the run (never
// through a link or into a file that was there), and is renamed to the target only when it
// succeeded: a failed or stopped download leaves the target as it was and no file behind.
class UpdateDialog : public QDialog
{
    Q_OBJECT

public:
    UpdateDialog(const QString &sourceUrl, const QString &targetPath, QWidget *parent = nullptr);
    // Asks a download that still runs to stop and waits for it (closing the window ends exec with 0).
    ~UpdateDialog() override;

    void startDownload();
    // What Cancel does: the download is stopped, what it wrote removed, and the program ends.
    void cancel();

    const QFutureWatcher<Payload::FileTaskResult> &watcher() const { return m_watcher; }

private slots:
    void onProgressValueChanged(int value);
    void onProgressRangeChanged(int minimum, int maximum);
    void onDownloadFinished();
    void onCancelBtnClicked();

private:
    // Why the finished download cannot be used (the run's failure, or a source that is not
    // HTTPS), or empty.
    QString downloadFailure();
    // Renames the downloaded file to the target (a link there is replaced, not followed); false
    // with the reason when it cannot.
    bool putInPlace(QString *reason);
    // Removes the file the download wrote, unless it was put in place.
    void removePartFile();
    // Shows `text` and ends the program with 0, whatever closes the message.
    void tellAndExit(const QString &text);
    // Starts the downloaded installer; false with the system's reason when it cannot run.
    bool startInstaller(QString *reason);

    Ui::UpdateDialog *ui;
    QString m_sourceUrl;
    QString m_targetPath;
    QString m_partPath; // the download's own file beside the target
    QFutureWatcher<Payload::FileTaskResult> m_watcher;
    bool m_cancelled = false;
    bool m_placed = false;
};
