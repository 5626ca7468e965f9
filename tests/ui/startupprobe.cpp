#include "engine/paths.h"
#include "resources/resourcebundle.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/scopedssltrust.h"
#include "tests/support/testregistry.h"
#include "tests/ui/modalresponder.h"
#include "tools/log/ilogbookmanager.h"
#include "ui/appexit.h"
#include "ui/initdatadialog.h"
#include "ui/progressdialog.h"
#include "ui/startupflow.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QSslCertificate>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void report(const QString &line)
{
    std::printf("PROBE %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// In mode "main" the selection page is only reported; in mode "page" the real one opens and
// its event loop runs.
class ProbeFlow : public StartupFlow
{
public:
    explicit ProbeFlow(bool realPage) : realPage(realPage) {}

protected:
    int openSelectPage(int mode) override
    {
        if (realPage)
            return StartupFlow::openSelectPage(mode);
        report(QStringLiteral("page %1").arg(mode));
        return 0;
    }

private:
    bool realPage;
};

// The progress dialog is not modal, so ModalResponder does not see it: this reports it once
// as "progress|TITLE" and gives it `answer` ("esc", "close" or "cancel", its Cancel button)
// once the file `when` has data.
class ProgressResponder : public QObject
{
public:
    ProgressResponder(const QString &answer, const QString &when) : answer(answer), when(when)
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, &ProgressResponder::poll);
        timer.start();
    }

private:
    void poll()
    {
        if (!dialog) {
            const QList<QWidget *> windows = QApplication::topLevelWidgets();
            for (QWidget *window : windows) {
                if (qobject_cast<ProgressDialog *>(window) && window->isVisible())
                    dialog = window;
            }
            if (!dialog)
                return;
            report(QStringLiteral("progress|") + dialog->windowTitle());
        }
        if (!when.isEmpty() && QFileInfo(when).size() <= 0)
            return;
        timer.stop();
        if (answer == QLatin1String("esc"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (answer == QLatin1String("close"))
            dialog->close();
        else if (answer == QLatin1String("cancel"))
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btn_cancel")), Qt::LeftButton);
    }

    QString answer;
    QString when;
    QPointer<QWidget> dialog;
    QTimer timer;
};

// Without running events: what a pool thread logs may reach the capture, nothing else happens.
bool logged(const QString &text)
{
    QDeadlineTimer deadline(5000);
    while (!LogLineCapture::instance().hasLine(text)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace

// Child-process side of the start-up tests (StartupRunner starts it): runs the initialisation
// dialog or the whole start-up chain in a fresh process, answering the dialogs as told by
// AW_PROBE_ANSWERS (";"-separated) and printing what it saw. The process ends through the
// dialogs' own exit calls or after this test. Skipped unless AW_PROBE_MODE is set.
// Mode "page" runs the chain with the real selection page; AW_PROBE_PROGRESS then answers the
// progress dialog (see ProgressResponder, AW_PROBE_PROGRESS_WHEN), and a stop of the setup
// tasks that was logged is reported as "stopped". AW_PROBE_LOG_FILES has the log files written
// to the data folder, as the program does (or to the folder it names, when it is not "1"). With AW_PROBE_EXIT_AFTER set, an
// exit that a dialog asks for waits until that file exists (at most 10 s): what the process
// still holds then, a program it started finds held.
class StartupProbe : public QObject
{
    Q_OBJECT

private slots:
    void run()
    {
        const QString mode = qEnvironmentVariable("AW_PROBE_MODE");
        if (mode.isEmpty())
            QSKIP("runs only as a child of the start-up tests");
        initResourceBundle();

        std::unique_ptr<ScopedSslTrust> trust;
        const QString ca = qEnvironmentVariable("AW_PROBE_CA");
        if (!ca.isEmpty())
            trust.reset(new ScopedSslTrust(QSslCertificate::fromPath(ca)));

        const QStringList answers =
            qEnvironmentVariable("AW_PROBE_ANSWERS").split(QLatin1Char(';'), Qt::SkipEmptyParts);
        ModalResponder responder(answers, report);
        responder.start();

        const QString exitAfter = qEnvironmentVariable("AW_PROBE_EXIT_AFTER");
        if (!exitAfter.isEmpty()) {
            setAppExitHandler([exitAfter](int code) {
                QDeadlineTimer deadline(10000);
                while (!QFileInfo::exists(exitAfter) && !deadline.hasExpired())
                    QThread::msleep(10);
                QThreadPool::globalInstance()->waitForDone(30000);
                std::exit(code);
            });
        }

        if (mode == QLatin1String("init")) {
            InitDataDialog dialog;
            dialog.startInit();
            report(QStringLiteral("init result %1").arg(dialog.exec()));
        } else {
            const bool realPage = mode == QLatin1String("page");
            std::unique_ptr<ProgressResponder> progress;
            if (realPage) {
                LogLineCapture::instance();
                progress.reset(new ProgressResponder(qEnvironmentVariable("AW_PROBE_PROGRESS"),
                                                     qEnvironmentVariable("AW_PROBE_PROGRESS_WHEN")));
            }
            if (qEnvironmentVariableIsSet("AW_PROBE_LOG_FILES")) {
                // The log files go to the data folder, as main has it.
                const QString folder = qEnvironmentVariable("AW_PROBE_LOG_FILES");
                vireo::logbook::ILogbookManager *logbook = vireo::logbook::ILogbookManager::instance();
                logbook->setLogFolder(0, (folder == QLatin1String("1") ? dataDir() : folder).toLocal8Bit().constData());
                logbook->setFileOutput(0, true);
                logbook->startWriter();
            }
            ProbeFlow flow(realPage);
            const int result = flow.run();
            if (realPage) {
                // As main does: the application object's destructor stops event delivery
                // before it waits for the pool, so work still there ends here.
                QThreadPool::globalInstance()->waitForDone();
            }
            report(QStringLiteral("returned %1").arg(result));
            if (realPage && logged(QStringLiteral("[PluginAndClientMananger::stopSetupTask] Stop setup task")))
                report(QStringLiteral("stopped"));
        }
        if (!responder.remaining().isEmpty())
            report(QStringLiteral("unused answers ") + responder.remaining().join(QLatin1Char(';')));
    }
};

AW_TEST_CLASS(StartupProbe)
#include "startupprobe.moc"
