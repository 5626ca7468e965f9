/*
 * Runs the demo site as a child process and learns its address from a file the child writes.
 * makeSandbox() comes before start(), which builds its paths from the sandbox. start() and stop()
 * may alternate, while m_output keeps gathering the printed text across the runs.
 */
#include "demositeprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

DemoSiteProcess::~DemoSiteProcess()
{
    stop();
}

void DemoSiteProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    output();
}

bool DemoSiteProcess::makeSandbox()
{
    // Each try takes a new name, but a temp folder whose own path holds 2018 or 2019 fails all
    // ten.
    for (int i = 0; i < 10 && m_sandbox.isEmpty(); ++i) {
        m_dir.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/aw-demo-run-XXXXXX")));
        if (!m_dir->isValid())
            return false;
        const QString p = m_dir->path();
        if (!p.contains(QLatin1String("2018")) && !p.contains(QLatin1String("2019")))
            m_sandbox = p;
    }
    return !m_sandbox.isEmpty();
}

bool DemoSiteProcess::start(const QStringList &extraArguments, QString *error)
{
    const QString ready = m_sandbox + QStringLiteral("/site-url");
    // A file left by an earlier run would end the wait below at once, with the old address.
    QFile::remove(ready);
    m_hostUrl.clear();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral(AW_DEMO_SITE),
                    QStringList{QStringLiteral("--sandbox"), m_sandbox, QStringLiteral("--ready-file"), ready,
                                QStringLiteral("--exit-with-pid"), QString::number(QCoreApplication::applicationPid())}
                        + extraArguments);
    if (!m_process.waitForStarted(20000)) {
        *error = m_process.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // Ends when the file has content, the site exits or 60 s pass; without content the address
    // check below fails.
    while (!QFileInfo(ready).size() && m_process.state() == QProcess::Running && timer.elapsed() < 60000)
        QTest::qWait(100);
    QFile file(ready);
    if (file.open(QIODevice::ReadOnly))
        m_hostUrl = QString::fromUtf8(file.readAll()).trimmed();
    if (!m_hostUrl.startsWith(QLatin1String("https://127.0.0.1:"))) {
        *error = QStringLiteral("the demo site did not start:\n") + QString::fromLocal8Bit(output());
        return false;
    }
    return true;
}

QByteArray DemoSiteProcess::output()
{
    m_output += m_process.readAll();
    return m_output;
}
