#include "demoprogramfixture.h"

#include <QDebug>

bool DemoProgramFixture::startSandboxAndDisplay(QString *error)
{
    if (!m_site.makeSandbox()) {
        *error = QStringLiteral("no sandbox");
        return false;
    }
    m_sandbox = m_site.sandbox();
    m_driver.reset(new DemoDriver(m_sandbox));
    return m_driver->startDisplay(error);
}

bool DemoProgramFixture::startSite(const QStringList &arguments, QString *error)
{
    m_site.stop();
    if (!m_site.start(arguments, error))
        return false;
    m_driver->setHostUrl(m_site.hostUrl());
    return true;
}

std::unique_ptr<ProgramRun> DemoProgramFixture::startProgram(const QString &probeName)
{
    QString error;
    std::unique_ptr<ProgramRun> run = m_driver->startProgram(&error, probeName);
    if (!run)
        qWarning("%s", qPrintable(error));
    return run;
}

QString DemoProgramFixture::diagnose(const QString &what, ProgramRun *run)
{
    const QString shot = QStringLiteral(AW_TEST_OUTPUT_DIR "/%1-failure-%2.png")
                             .arg(QString::fromLatin1(metaObject()->className()).toLower())
                             .arg(++m_failures);
    QString text = m_driver ? m_driver->diagnose(what, run, shot) : what;
    text += QStringLiteral("\ndemo site:\n") + QString::fromLocal8Bit(m_site.output().right(3000));
    qWarning().noquote() << text;
    return what + QStringLiteral(" (details above)");
}
