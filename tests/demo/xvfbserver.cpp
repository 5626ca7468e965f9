/*
 * Runs an Xvfb server for tests and takes pictures of its screen with the import program. start()
 * finds Xvfb, lets it choose its own display number and keeps that in m_display, which
 * screenshot() needs; the destructor ends the process through stop().
 */
#include "xvfbserver.h"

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
        *error = QStringLiteral("Xvfb is not installed (Debian package xvfb; scripts/deps.sh test)");
        return false;
    }
    // Standard output is read for the number and standard error for the reason of a failure, so
    // the two must not mix.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // -displayfd 1 makes Xvfb pick a free display and write its number to standard output.
    m_process.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp")});
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("Xvfb did not start: %1").arg(m_process.errorString());
        return false;
    }
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // The number counts once its line is complete: a "1" read so far might still become "12".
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
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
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
    // A crop of 300 by 200 at (10, 20) becomes "300x200+10+20"; +repage then drops the offset from
    // the saved picture. An invalid rectangle means the whole screen.
    if (crop.isValid())
        arguments << QStringLiteral("-crop")
                  << QStringLiteral("%1x%2+%3+%4").arg(crop.width()).arg(crop.height()).arg(crop.x()).arg(crop.y())
                  << QStringLiteral("+repage");
    process.start(import, arguments << path);
    return process.waitForFinished(20000) && process.exitCode() == 0 && QFileInfo(path).isFile();
}
