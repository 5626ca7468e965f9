#pragma once

#include "probesnapshot.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QPoint>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// One run of the real program in an X server, seen through the probe style plug-in and driven
// with real pointer input (xdotool). The program is killed if it still runs when the object goes.
class ProgramRun
{
public:
    ProgramRun(const QStringList &command, const QProcessEnvironment &environment, const QString &probeFile,
               const QString &display);
    ~ProgramRun();
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    void setWorkingDirectory(const QString &dir) { m_process.setWorkingDirectory(dir); }
    bool start(QString *error);

    // Runs events until a probe report passes `test` or `timeoutMs` has passed, or the program
    // ended; the last report read is kept (see last()).
    bool waitFor(const std::function<bool(const ProbeSnapshot &)> &test, int timeoutMs);
    ProbeSnapshot last() const { return m_last; }

    // Moves the pointer to `point` (screen coordinates) and clicks the left button. Clicks are
    // further apart than a double-click, as a person's clicks on different things are.
    bool clickAt(const QPoint &point, QString *error) const;
    // A push button: its middle; a check box: its indicator, at the left.
    bool click(const ProbeWidget &widget, QString *error) const;
    // Two clicks on the widget as one double-click (100 ms apart).
    bool doubleClick(const ProbeWidget &widget, QString *error) const;
    // Types `text` with the keyboard into the focused widget.
    bool type(const QString &text, QString *error) const;
    // Pastes `text` (any characters, line breaks too) into the focused widget with Ctrl+V: the
    // clipboard holds it (xclip) until the next paste or the end of the run.
    bool paste(const QString &text, QString *error);
    // What a window manager does on a click on the close box of the window titled `title`:
    // it asks the window to close (WM_DELETE_WINDOW).
    bool pressCloseBox(const QString &title, QString *error) const;

    bool waitForExit(int timeoutMs);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    QString output() const { return QString::fromLocal8Bit(m_output); }
    void kill();
    // Sends the signal `number` (SIGTERM, SIGHUP: the session ends); does not wait.
    bool sendSignal(int number) const;
    // Presses a key (an xdotool key name, such as "Escape") in the focused window.
    bool key(const QString &name, QString *error) const;

    // Runs events for `ms` milliseconds.
    static void wait(int ms);

private:
    bool xdotool(const QStringList &arguments, QString *error) const;
    QPoint target(const ProbeWidget &widget) const;
    bool clickAt(const QPoint &point, int clicks, QString *error) const;

    QStringList m_command;
    QProcessEnvironment m_environment;
    QString m_probeFile;
    QString m_display;
    QProcess m_process;
    QProcess m_clipboard;
    QByteArray m_output;
    ProbeSnapshot m_last;
    mutable QElapsedTimer m_sinceClick;
    mutable QPoint m_lastPoint;
};
