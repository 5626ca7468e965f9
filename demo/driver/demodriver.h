#pragma once

#include "demo/driver/programrun.h"
#include "demo/driver/xvfbserver.h"

#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>

// Drives the real program against the demo site the way a person does: in a private X server,
// with pointer clicks at the places the probe style plug-in (demo/probe) reports. Shared by the
// end-to-end test (tests/demo) and the run command (addonwright-demo-driver). Each step waits
// for its page or effect and returns false with a reason when it does not come; with a picture
// folder set, it saves the pages it passes as NN-<name>.png.
class DemoDriver
{
public:
    static const QString kSelect;   // "SelectDialog"
    static const QString kMessage;  // "CommonDialog"
    static const QString kProgress; // "ProgressDialog"
    static const QString kReinstallQuestion;
    static const QString kInstalled;
    static const QString kUninstalled;
    static const QString kRunningApps; // the start of the running-application message

    explicit DemoDriver(const QString &sandbox, const QString &hostUrl = QString());
    void setHostUrl(const QString &url) { m_hostUrl = url; }
    // A command that the program's start command is handed to (it runs the rest), for a run in
    // surroundings of its own; none by default.
    void setLauncher(const QStringList &launcher) { m_launcher = launcher; }
    // The environment the program starts from (before the driver's own settings); the
    // caller's when empty.
    void setBaseEnvironment(const QProcessEnvironment &environment) { m_baseEnvironment = environment; }

    bool startDisplay(QString *error);
    XvfbServer &display() { return m_x; }
    void setPictureDir(const QString &dir) { m_pictureDir = dir; }
    QString pictureDir() const { return m_pictureDir; }
    QStringList pictures() const { return m_pictures; }
    // Each step's account, as a person would tell it; none by default.
    void setReporter(const std::function<void(const QString &)> &report) { m_report = report; }

    // Starts the program through demo/start-program.sh with the probe loaded. The probe reports
    // to `probeName` in the sandbox: programs that run at the same time need names of their own.
    std::unique_ptr<ProgramRun> startProgram(QString *error, const QString &probeName = QStringLiteral("probe.json"));

    // Waits for the first page after start-up: the install page, the reinstall question or a
    // message; returns its name ("install", "reinstall", "running", "message") or empty.
    QString waitForFirstPage(ProgramRun &run);
    bool waitForInstallPage(ProgramRun &run, QString *error);
    // Clicks a check box of the select page (a group title, or "checkBox_client" by name)
    // until it shows `checked`.
    bool setChecked(ProgramRun &run, const QString &text, bool checked, QString *error);
    // Install: progress page, then the success message (left up). With `doubleClick`, Install
    // gets a double-click instead of a click.
    bool install(ProgramRun &run, QString *error, bool doubleClick = false);
    // OK on the message shown; the program ends with 0.
    bool confirmAndExit(ProgramRun &run, const QString &message, QString *error);
    // Reinstall on the question: the uninstall page.
    bool answerReinstall(ProgramRun &run, QString *error);
    // Uninstall: progress page, then the finished message (left up); `doubleClick` as for install.
    bool uninstall(ProgramRun &run, QString *error, bool doubleClick = false);
    // OK on "Application uninstall finished!": the install page again.
    bool confirmUninstalled(ProgramRun &run, QString *error);
    // Cancel on the select page; the program ends with 0.
    bool cancel(ProgramRun &run, QString *error);
    // OK on the update offer, the current folder (the sandbox) in the folder picker, the
    // download (the new installer is started), OK on "Update successfully...": the program ends.
    bool acceptUpdate(ProgramRun &run, QString *error);
    // Browse on the install page: the folder picker, pictured, then cancelled.
    bool browseAndCancel(ProgramRun &run, QString *error);

    // Saves the newest exposed window of this class as the next picture (with a folder set).
    void picture(ProgramRun &run, const QString &windowClass, const QString &name, int settleMs = 300);
    // A screenshot of the whole screen, the windows and the program's output, for a failure.
    QString diagnose(const QString &what, ProgramRun *run, const QString &screenshotPath);

    static bool selectPage(const ProbeSnapshot &s, const QString &button);
    static bool taskFailed(const ProbeSnapshot &s);

private:
    const ProbeWidget *button(const ProbeSnapshot &s, const QString &windowClass, const QString &text) const;
    bool clickAndWait(ProgramRun &run, const ProbeWidget &widget,
                      const std::function<bool(const ProbeSnapshot &)> &effect, QString *error);
    bool exitWithZero(ProgramRun &run, QString *error);
    void report(const QString &line);

    XvfbServer m_x;
    QString m_sandbox;
    QString m_hostUrl;
    QString m_pictureDir;
    QStringList m_launcher;
    QProcessEnvironment m_baseEnvironment;
    QStringList m_pictures;
    std::function<void(const QString &)> m_report;
};
