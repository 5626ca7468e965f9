/*
 * Runs Xvfb under a small watching shell and reads the display number the server chose from its
 * standard output. start() has to succeed before screenshot() can work, since the number it stores
 * in m_display tells the import tool where to look. stop() signals the shell, whose trap passes
 * the signal on to the server.
 */
#include "xvfbserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

XvfbServer::~XvfbServer()
{
    stop();
}

bool XvfbServer::start(QString *error)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        *error = QStringLiteral("Xvfb is not installed (Debian package xvfb; scripts/deps.sh run)");
        return false;
    }
    // A small shell stays with the server and ends it when this process has gone, so a test
    // killed on its timeout leaves no X server behind.
    const QString watch = QStringLiteral(
        "owner=$1; shift\n"
        "\"$@\" & server=$!\n"
        "trap 'kill $server 2>/dev/null' TERM INT\n"
        "while kill -0 \"$owner\" 2>/dev/null && kill -0 $server 2>/dev/null; do sleep 0.5; done\n"
        "kill $server 2>/dev/null\n"
        "wait $server\n");
    // The number arrives on standard output (-displayfd 1). Merged with it, the server's messages
    // would spoil the conversion to a number.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The word "sh" after the script fills $0, so the process id becomes $1; after the shift, "$@"
    // is the Xvfb command line.
    m_process.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), watch, QStringLiteral("sh"), QString::number(QCoreApplication::applicationPid()),
                     program, QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp")});
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("Xvfb did not start: %1").arg(m_process.errorString());
        return false;
    }
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // Only the line break shows that the number is complete: "1" could be the first half of "12".
    // The loop also ends after 20 seconds or when the shell exits, and empty output then fails the
    // conversion below.
    while (!out.contains('\n') && timer.elapsed() < 20000 && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(200);
        out += m_process.readAllStandardOutput();
    }
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ok) {
        *error = QStringLiteral("Xvfb gave no display number: %1")
                     .arg(QString::fromLocal8Bit(m_process.readAllStandardError()));
        stop();
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

void XvfbServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM comes first because the shell can trap it and end the server. SIGKILL cannot be
    // trapped and reaches the shell alone, so it is the last resort.
    m_process.terminate();
    if (!m_process.waitForFinished(15000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool XvfbServer::screenshot(const QString &path, const QRect &crop) const
{
    const QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
    if (import.isEmpty() || m_display.isEmpty())
        return false;
    QProcess process;
    QStringList arguments = {QStringLiteral("-display"), m_display, QStringLiteral("-window"), QStringLiteral("root")};
    // The default QRect() is not valid and means the whole screen. QRect(10, 20, 300, 200) becomes
    // "300x200+10+20".
    if (crop.isValid())
        arguments << QStringLiteral("-crop")
                  << QStringLiteral("%1x%2+%3+%4").arg(crop.width()).arg(crop.height()).arg(crop.x()).arg(crop.y())
                  << QStringLiteral("+repage");
    process.start(import, arguments << path);
    return process.waitForFinished(20000) && process.exitCode() == 0 && QFileInfo(path).isFile();
}
