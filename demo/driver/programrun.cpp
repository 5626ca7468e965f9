#include "programrun.h"

#include <csignal>
#include <sys/types.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>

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

ProgramRun::~ProgramRun()
{
    kill();
}

bool ProgramRun::start(QString *error)
{
    QFile::remove(m_probeFile);
    m_process.setProcessEnvironment(m_environment);
    m_process.start(m_command.value(0), m_command.mid(1));
    if (!m_process.waitForStarted(20000)) {
        *error = QStringLiteral("%1 did not start: %2").arg(m_command.value(0), m_process.errorString());
        return false;
    }
    return true;
}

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
    if (m_sinceClick.isValid() && m_sinceClick.elapsed() < spacingMs)
        wait(int(spacingMs - m_sinceClick.elapsed()));
    const bool done = xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(point.x()),
                               QString::number(point.y()), QStringLiteral("click"), QStringLiteral("--repeat"),
                               QString::number(clicks), QStringLiteral("--delay"), QStringLiteral("100"),
                               QStringLiteral("1")},
                              error);
    m_sinceClick.start();
    return done;
}

bool ProgramRun::sendSignal(int number) const
{
    const qint64 pid = m_process.processId();
    return pid > 0 && ::kill(pid_t(pid), number) == 0;
}

bool ProgramRun::key(const QString &name, QString *error) const
{
    return xdotool({QStringLiteral("key"), name}, error);
}

bool ProgramRun::type(const QString &text, QString *error) const
{
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}, error);
}

QPoint ProgramRun::target(const ProbeWidget &widget) const
{
    const QRect r = widget.rect;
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

bool ProgramRun::waitForExit(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (isRunning() && timer.elapsed() < timeoutMs)
        wait(100);
    return !isRunning();
}

void ProgramRun::kill()
{
    if (!isRunning())
        return;
    m_process.kill();
    m_process.waitForFinished(10000);
}
