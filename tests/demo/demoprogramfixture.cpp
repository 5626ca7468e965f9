/*
 * Common steps for tests that drive the real program against the demo site. startSandboxAndDisplay
 * comes first, since it creates the driver that startSite, startProgram and the page helpers use
 * without checking; startSite then gives the driver the address for later runs. The helpers that
 * take an `error` return false with a reason in it, which the tests hand to diagnose together with
 * the run.
 */
#include "demoprogramfixture.h"

#include <QDebug>
#include <QDirIterator>
#include <QFileInfo>
#include <QElapsedTimer>

#include <csignal>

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
    // Stopping first lets a test call this again to get the site with other arguments; the address
    // is then passed on anew.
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

// Expects the selection page to be showing. It returns once Install is clicked and does not wait
// for the progress page.
bool DemoProgramFixture::clickInstallWithout(ProgramRun &run, const QStringList &unchecked, QString *error)
{
    for (const QString &text : unchecked) {
        if (!m_driver->setChecked(run, text, false, error))
            return false;
    }
    const ProbeWindow *select = run.last().window(DemoDriver::kSelect);
    // The caption is matched as well as the name, so a btn_ok with another text counts as no
    // Install button.
    const ProbeWidget *install = select ? select->widget(QStringLiteral("btn_ok"), QStringLiteral("Install")) : nullptr;
    if (!install) {
        *error = QStringLiteral("no Install button");
        return false;
    }
    // Copied, so the click does not rely on a pointer into a snapshot that a newer one may
    // replace.
    const ProbeWidget button = *install;
    return run.click(button, error);
}

// A folder counts as a client install if it holds uninst.exe, at whatever depth in the sandbox.
QStringList DemoProgramFixture::clientInstalls() const
{
    QStringList folders;
    QDirIterator it(m_sandbox, {QStringLiteral("uninst.exe")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        folders << QFileInfo(it.next()).absolutePath();
    folders.sort();
    return folders;
}

bool DemoProgramFixture::enterClientFolder(ProgramRun &run, const QString &text, bool paste, QString *error)
{
    const ProbeWindow *select = run.last().window(DemoDriver::kSelect);
    const ProbeWidget *field = select ? select->widget(QStringLiteral("lineEdit_client_path")) : nullptr;
    if (!field || !field->enabled) {
        *error = QStringLiteral("no client folder field to type into");
        return false;
    }
    const ProbeWidget target = *field;
    // The click gives the field the focus and ctrl+a selects its content, so the new text replaces
    // the old instead of being added to it.
    if (!run.click(target, error) || !run.key(QStringLiteral("ctrl+a"), error)
        || !(paste ? run.paste(text, error) : run.type(text, error)))
        return false;
    if (run.waitFor([&text](const ProbeSnapshot &s) {
            const ProbeWindow *w = s.window(DemoDriver::kSelect);
            return w && w->text(QStringLiteral("lineEdit_client_path")) == text;
        }, 10000))
        return true;
    *error = QStringLiteral("the client folder field does not show \"%1\"").arg(text);
    return false;
}

// Polls about every 20 ms for conditions outside the window, such as a growing file. False means
// either that the time ran out or that the program ended; `done` is not asked again after that,
// and not at all if `ms` is 0.
bool DemoProgramFixture::waitWhileRunning(ProgramRun &run, int ms, const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms && run.isRunning()) {
        if (done())
            return true;
        ProgramRun::wait(20);
    }
    return false;
}

// Asks the program to stop but does not wait for its exit; that is left to the caller. `asked`, if
// given, must confirm right after the signal, key or click that the program took it.
bool DemoProgramFixture::stopRun(ProgramRun &run, const QString &how, QString *error, const std::function<bool()> &asked)
{
    const auto taken = [&] {
        if (!asked || asked())
            return true;
        *error = QStringLiteral("the program did not take the stop (%1)").arg(how);
        return false;
    };
    if (how.startsWith(QLatin1String("SIG"))) {
        // Any other name starting with SIG, not just "SIGINT", sends SIGINT.
        const int number = how == QLatin1String("SIGTERM") ? SIGTERM : how == QLatin1String("SIGHUP") ? SIGHUP : SIGINT;
        if (!run.sendSignal(number)) {
            *error = QStringLiteral("no %1 sent").arg(how);
            return false;
        }
        return taken();
    }
    if (how == QLatin1String("Escape"))
        return run.key(how, error) && taken();
    // The result is not needed: if the page never came, the lookup below finds no button and
    // reports it.
    run.waitFor([](const ProbeSnapshot &s) { return s.window(DemoDriver::kProgress); }, 10000);
    const ProbeWindow *progress = run.last().window(DemoDriver::kProgress);
    const ProbeWidget *button = progress ? progress->widget(how == QLatin1String("Cancel") ? QStringLiteral("btn_cancel")
                                                                                          : QStringLiteral("btn_back"))
                                         : nullptr;
    if (!button) {
        *error = QStringLiteral("no %1 on the progress page").arg(how);
        return false;
    }
    const ProbeWidget target = *button;
    if (!run.click(target, error) || !taken())
        return false;
    if (how != QLatin1String("< Back"))
        return true;
    // Back only returns to the selection page, so the stop is completed by a Cancel there.
    if (!run.waitFor([](const ProbeSnapshot &s) { return DemoDriver::selectPage(s, QStringLiteral("Install")); }, 60000)) {
        *error = QStringLiteral("no selection page after < Back");
        return false;
    }
    return m_driver->cancel(run, error);
}

void DemoProgramFixture::addStopRows()
{
    // The values must be spelled as stopRun compares them; the row names are only labels, so
    // "Back, then Cancel" carries "< Back".
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "Cancel";
    QTest::newRow("Back, then Cancel") << "< Back";
    QTest::newRow("Esc") << "Escape";
    QTest::newRow("SIGTERM") << "SIGTERM";
    QTest::newRow("SIGHUP") << "SIGHUP";
}

QString DemoProgramFixture::diagnose(const QString &what, ProgramRun *run)
{
    // className() goes through the virtual metaObject(), so it names the derived test: the first
    // failure in DemoPackagesTest gives demopackagestest-failure-1.png.
    const QString shot = QStringLiteral(AW_TEST_OUTPUT_DIR "/%1-failure-%2.png")
                             .arg(QString::fromLatin1(metaObject()->className()).toLower())
                             .arg(++m_failures);
    QString text = m_driver ? m_driver->diagnose(what, run, shot) : what;
    text += QStringLiteral("\ndemo site:\n") + QString::fromLocal8Bit(m_site.output().right(3000));
    qWarning().noquote() << text;
    return what + QStringLiteral(" (details above)");
}
