/*
 * Runs one program in a child process and operates it from outside: xdotool sends clicks and keys,
 * xclip fills the clipboard, and Xlib asks a window to close. start() comes first; waitFor() then
 * polls the probe file until a condition holds, and the widgets in that snapshot give the
 * positions for the clicks. The clicks share the time and place of the last one, which decide the
 * pause and the pointer move before the next. Waiting runs an event loop, so the child's output is
 * collected meanwhile.
 */
#include "programrun.h"

#include <csignal>
#include <sys/types.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>

// Last: its macros would clash with Qt's names.
#include <X11/Xlib.h>

// An event loop instead of a sleep: QProcess needs it to deliver output and to notice that the
// child has ended, which the polling loops here depend on.
void ProgramRun::wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

ProgramRun::ProgramRun(const QStringList &command, const QProcessEnvironment &environment,
                       const QString &probeFile, const QString &display)
    : m_command(command), m_environment(environment), m_probeFile(probeFile), m_display(display)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
}

// Both children are stopped while the members still exist, because waiting for the program can
// still deliver output to the lambda that appends to m_output.
ProgramRun::~ProgramRun()
{
    kill();
    m_clipboard.kill();
    m_clipboard.waitForFinished(5000);
}

bool ProgramRun::start(QString *error)
{
    // A report left by an earlier run would otherwise pass for this program's first page.
    QFile::remove(m_probeFile);
    m_process.setProcessEnvironment(m_environment);
    m_process.start(m_command.value(0), m_command.mid(1));
    if (!m_process.waitForStarted(20000)) {
        *error = QStringLiteral("%1 did not start: %2").arg(m_command.value(0), m_process.errorString());
        return false;
    }
    return true;
}

// The test runs at least once, even with a timeout of 0, because the limit is checked after it. A
// program that has ended still gets this one look at its last report. Whatever the result, m_last
// keeps the last report read.
bool ProgramRun::waitFor(const std::function<bool(const ProbeSnapshot &)> &test, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        m_last = ProbeSnapshot::read(m_probeFile);
        if (m_last.isValid() && test(m_last))
            return true;
        if (!isRunning() || timer.elapsed() > timeoutMs)
            return false;
        wait(100);
    }
}

bool ProgramRun::xdotool(const QStringList &arguments, QString *error) const
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty()) {
        *error = QStringLiteral("xdotool is not installed (scripts/deps.sh run)");
        return false;
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(xdotool, arguments);
    // waitForFinished() is also false when xdotool did not start or hangs beyond 15 seconds; the
    // kill below is for the hanging one.
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("xdotool failed: %1 %2").arg(process.errorString(), QString::fromLocal8Bit(process.readAll()));
        process.kill();
        process.waitForFinished(2000);
        return false;
    }
    return true;
}

bool ProgramRun::clickAt(const QPoint &point, QString *error) const
{
    return clickAt(point, 1, error);
}

bool ProgramRun::clickAt(const QPoint &point, int clicks, QString *error) const
{
    // More than the double-click interval (400 ms unless the X settings say otherwise) since
    // the last click: the program's pages ignore what follows the click that opened them.
    const int spacingMs = 500;
    // If the last click was 180 ms ago, this waits the remaining 320 ms.
    if (m_sinceClick.isValid() && m_sinceClick.elapsed() < spacingMs)
        wait(int(spacingMs - m_sinceClick.elapsed()));
    // A move to where the pointer already is would never end (--sync waits for it to move).
    QStringList arguments;
    if (!m_sinceClick.isValid() || point != m_lastPoint)
        arguments << QStringLiteral("mousemove") << QStringLiteral("--sync") << QString::number(point.x())
                  << QString::number(point.y());
    // With `clicks` at 2, the two presses come 100 ms apart and so count as a double click. The
    // last "1" is the left button.
    arguments << QStringLiteral("click") << QStringLiteral("--repeat") << QString::number(clicks)
              << QStringLiteral("--delay") << QStringLiteral("100") << QStringLiteral("1");
    const bool done = xdotool(arguments, error);
    // Restarted after xdotool has returned, so the pause is measured from the end of the click.
    m_sinceClick.start();
    m_lastPoint = point;
    return done;
}

bool ProgramRun::sendSignal(int number) const
{
    const qint64 pid = m_process.processId();
    // The pid is 0 when no process runs, and kill() with 0 would signal this driver's own process
    // group. The "::" is needed because the member kill() hides the system call.
    return pid > 0 && ::kill(pid_t(pid), number) == 0;
}

bool ProgramRun::key(const QString &name, QString *error) const
{
    return xdotool({QStringLiteral("key"), name}, error);
}

// No window is named, so the text goes to whatever has the keyboard focus; click the field first.
bool ProgramRun::type(const QString &text, QString *error) const
{
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}, error);
}

bool ProgramRun::paste(const QString &text, QString *error)
{
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (xclip.isEmpty()) {
        *error = QStringLiteral("xclip is not installed (scripts/deps.sh run)");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    // An earlier paste's xclip is stopped first, as this object keeps only one.
    m_clipboard.kill();
    m_clipboard.waitForFinished(5000);
    // In the foreground, so that it serves the paste and ends with this object.
    m_clipboard.setProcessEnvironment(env);
    m_clipboard.start(xclip, {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-quiet")});
    if (!m_clipboard.waitForStarted(10000)) {
        *error = QStringLiteral("xclip did not start: %1").arg(m_clipboard.errorString());
        return false;
    }
    m_clipboard.write(text.toUtf8());
    // xclip reads its input to the end, so the channel must be closed before it offers the text.
    m_clipboard.closeWriteChannel();
    // It holds the clipboard once it has read the text: asked back, the clipboard gives it.
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QProcess reader;
        reader.setProcessEnvironment(env);
        reader.start(xclip, {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
        if (reader.waitForFinished(10000) && reader.readAllStandardOutput() == text.toUtf8())
            break;
        if (timer.elapsed() > 10000) {
            *error = QStringLiteral("the clipboard did not take the text");
            return false;
        }
        wait(50);
    }
    return xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")}, error);
}

// Sends the request that a window manager sends for its close button, so the program can still ask
// or refuse. True means that the request was sent, not that the window has closed. The title must
// match exactly.
bool ProgramRun::pressCloseBox(const QString &title, QString *error) const
{
    Display *display = XOpenDisplay(m_display.toLocal8Bit().constData());
    if (!display) {
        *error = QStringLiteral("cannot open the display %1").arg(m_display);
        return false;
    }
    // Without a window manager the program's windows are the root window's own.
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    Window target = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !target; ++i) {
            XWindowAttributes attributes;
            char *name = nullptr;
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable
                && XFetchName(display, children[i], &name) && name) {
                if (QString::fromLocal8Bit(name) == title)
                    target = children[i];
            }
            // Xlib allocated the name, so it is released for windows that did not match as well.
            if (name)
                XFree(name);
        }
        if (children)
            XFree(children);
    }
    if (target) {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, target, False, NoEventMask, &event);
        XSync(display, False);
    } else {
        *error = QStringLiteral("no window \"%1\" is shown").arg(title);
    }
    XCloseDisplay(display);
    return target != 0;
}

QPoint ProgramRun::target(const ProbeWidget &widget) const
{
    const QRect r = widget.rect;
    // A check box reacts at its indicator and label, not across its whole width, so the click goes
    // near the left edge: left 100, width 300 and height 20 give x = 110. A push button that
    // reports a check state is still clicked in the middle.
    if (widget.checkState >= 0 && widget.className != QLatin1String("QPushButton"))
        return QPoint(r.left() + qMin(r.height() / 2, r.width() / 2), r.center().y());
    return r.center();
}

bool ProgramRun::click(const ProbeWidget &widget, QString *error) const
{
    wait(200); // a window that has just appeared settles first
    return clickAt(target(widget), 1, error);
}

bool ProgramRun::doubleClick(const ProbeWidget &widget, QString *error) const
{
    wait(200);
    return clickAt(target(widget), 2, error);
}

// The closing check asks again, so a program that ends during the last pause still counts as
// ended.
bool ProgramRun::waitForExit(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (isRunning() && timer.elapsed() < timeoutMs)
        wait(100);
    return !isRunning();
}

// Ends the program at once, without letting it clean up. A second call does nothing, so the
// destructor can call it in any state.
void ProgramRun::kill()
{
    if (!isRunning())
        return;
    m_process.kill();
    m_process.waitForFinished(10000);
}
