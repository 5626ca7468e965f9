/*
 * Plays a person's part in a run of the program: it starts the program on a private X display,
 * reads the windows from probe snapshots, clicks the widgets found there and waits for a snapshot
 * that shows the effect. The display has to be up before the program starts, because its name goes
 * into the program's environment. Most steps take their widget from the snapshot the previous step
 * left in the run, so they must be called in the order the pages appear. Progress goes to an
 * optional reporter, and the saved pictures are numbered across the driver's whole life.
 */
#include "demo/driver/demodriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace {

const int kPageTimeoutMs = 120000; // start-up (site request and scan) or a whole install run
const int kClickTimeoutMs = 15000; // the effect of one click
const int kExitTimeoutMs = 30000;

// The numbers are those of Qt::CheckState: 0 unchecked, 1 partly checked, 2 checked. Any other
// value reads as "unchecked".
QString stateName(int state)
{
    return state == 2 ? QStringLiteral("checked") : state == 1 ? QStringLiteral("partly checked")
                                                                : QStringLiteral("unchecked");
}

// The check boxes a page shows, with their states.
QString checkBoxes(const ProbeWindow &w)
{
    QStringList boxes;
    for (const ProbeWidget &c : w.widgets) {
        if (c.className == QLatin1String("QCheckBox"))
            boxes << QStringLiteral("\"%1\" %2").arg(c.text, stateName(c.checkState));
    }
    return boxes.join(QStringLiteral(", "));
}

} // namespace

// The first three are window class names, matched against what the probe reports; the others are
// message texts. They must follow the program's own wording, or the waits below run into their
// timeouts.
const QString DemoDriver::kSelect = QStringLiteral("SelectDialog");
const QString DemoDriver::kMessage = QStringLiteral("CommonDialog");
const QString DemoDriver::kProgress = QStringLiteral("ProgressDialog");
const QString DemoDriver::kReinstallQuestion = QStringLiteral("Tolvenar plugin is already installed, do you want to reinstall");
const QString DemoDriver::kInstalled = QStringLiteral("Installation was successful!");
const QString DemoDriver::kUninstalled = QStringLiteral("Application uninstall finished!");
// Only the beginning of the message, so it is compared with startsWith.
const QString DemoDriver::kRunningApps = QStringLiteral("Please exit the ");

// Only stores the two values. The host URL is first used in startProgram, so setHostUrl may still
// replace it until then.
DemoDriver::DemoDriver(const QString &sandbox, const QString &hostUrl) : m_sandbox(sandbox), m_hostUrl(hostUrl)
{
}

bool DemoDriver::startDisplay(QString *error)
{
    return m_x.start(error);
}

void DemoDriver::report(const QString &line)
{
    // The reporter is optional, and calling an empty std::function would throw.
    if (m_report)
        m_report(line);
}

// The caller owns the returned run; null means it did not start and `error` has the reason.
// Launcher, base environment, host URL and picture folder are read here, so they must be set
// before this call.
std::unique_ptr<ProgramRun> DemoDriver::startProgram(QString *error, const QString &probeName)
{
    // The same path goes into the program's environment and to ProgramRun, so that the probe
    // writes where the run reads.
    const QString probe = m_sandbox + QLatin1Char('/') + probeName;
    QDir().mkpath(m_sandbox + QStringLiteral("/home"));
    // The settings below are laid over whichever environment is chosen, so a base environment
    // cannot override them.
    QProcessEnvironment env = m_baseEnvironment.isEmpty() ? QProcessEnvironment::systemEnvironment() : m_baseEnvironment;
    env.insert(QStringLiteral("DISPLAY"), m_x.display());
    // The pages are clicked and pictured through the X server, so Qt must not pick another
    // platform such as Wayland.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Qt looks for the style named in QT_STYLE_OVERRIDE among the plug-ins on this path. Without
    // both settings the probe would not be loaded and no snapshot would come.
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(AW_PROBE_PLUGIN_DIR));
    env.insert(QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("awprobe"));
    env.insert(QStringLiteral("AW_PROBE_FILE"), probe);
    env.insert(QStringLiteral("HOME"), m_sandbox + QStringLiteral("/home"));
    // The demo client's uninstaller takes a moment, so the uninstall page can be pictured part-way.
    if (!m_pictureDir.isEmpty())
        env.insert(QStringLiteral("KESTRELGRID_DEMO_UNINSTALL_PAUSE"), QStringLiteral("2"));
    // Inherited values that would make a run depend on the caller's desktop, such as scale factors
    // that change window sizes. They are removed from a base environment as well, so setting one
    // of them there has no effect.
    for (const char *name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                             "QT_IM_MODULE", "XDG_RUNTIME_DIR", "SSL_CERT_FILE", "ADDONWRIGHT_CONFIG_DIR"})
        env.remove(QString::fromLatin1(name));
    // The launcher's words come first and the script with its three arguments follows. With no
    // launcher the script itself is the command; with {"a", "b"} the command is a b
    // start-program.sh <sandbox> <host URL> <program>.
    const QStringList command = m_launcher + QStringList{QStringLiteral(AW_SOURCE_DIR "/demo/start-program.sh"), m_sandbox,
                                                         m_hostUrl, QStringLiteral(AW_PROGRAM)};
    std::unique_ptr<ProgramRun> run(new ProgramRun(command, env, probe, m_x.display()));
    // The folder picker starts in the working folder: the sandbox, not the caller's.
    run->setWorkingDirectory(m_sandbox);
    if (!run->start(error))
        return nullptr;
    report(QStringLiteral("started the program (%1)").arg(QStringLiteral(AW_PROGRAM)));
    return run;
}

// The install and uninstall pages share one window class and one button name, so only the text on
// btn_ok tells them apart.
bool DemoDriver::selectPage(const ProbeSnapshot &s, const QString &button)
{
    const ProbeWindow *w = s.window(kSelect);
    return w && w->widget(QStringLiteral("btn_ok"), button);
}

// Looks for "setup failed!!" or "uninstall failed!!" in the status text of the progress window.
// With no progress window in the snapshot the answer is false, which therefore does not mean
// success.
bool DemoDriver::taskFailed(const ProbeSnapshot &s)
{
    const ProbeWindow *w = s.window(kProgress);
    return w && w->text(QStringLiteral("textEdit_logo")).contains(QRegularExpression(QStringLiteral("(setup|uninstall) failed!!")));
}

// `effect` should be false before the click, or the wait could end on the old state. After true,
// callers read the awaited page straight from run.last(). `widget` is used again after the wait,
// for the error text, so callers pass a copy and not a reference into a snapshot that may be
// replaced meanwhile.
bool DemoDriver::clickAndWait(ProgramRun &run, const ProbeWidget &widget,
                              const std::function<bool(const ProbeSnapshot &)> &effect, QString *error)
{
    if (!run.click(widget, error))
        return false;
    if (run.waitFor(effect, kClickTimeoutMs))
        return true;
    *error = QStringLiteral("no effect of clicking %1 \"%2\"").arg(widget.name, widget.text);
    return false;
}

// Without a picture folder it returns at once, with no pause and no new snapshot. A picture that
// cannot be taken is only reported and does not fail the step. Pointers into run.last() should not
// be used after this call, since it asks for a newer snapshot.
void DemoDriver::picture(ProgramRun &run, const QString &windowClass, const QString &name, int settleMs)
{
    if (m_pictureDir.isEmpty())
        return;
    ProgramRun::wait(settleMs); // let the window finish drawing
    // A condition that is always met, with no time to wait, asks for the present snapshot without
    // waiting for a certain page.
    run.waitFor([](const ProbeSnapshot &) { return true; }, 0);
    const ProbeWindow *w = nullptr;
    // The list is held here so that `w` stays valid until the end of the method.
    const QList<ProbeWindow> windows = run.last().windows();
    for (const ProbeWindow &candidate : windows) {
        // The loop goes on after a match, so the last exposed window of the class in the list
        // wins.
        if (candidate.className == windowClass && candidate.exposed)
            w = &candidate;
    }
    QDir().mkpath(m_pictureDir);
    // The number is the count of saved pictures plus one, padded to two digits: the first "init"
    // becomes 01-init.png. A failed picture is not counted, so it leaves no gap.
    const QString file = QDir(m_pictureDir).filePath(QStringLiteral("%1-%2.png").arg(m_pictures.size() + 1, 2, 10, QLatin1Char('0')).arg(name));
    if (w && m_x.screenshot(file, w->rect)) {
        m_pictures << file;
        report(QStringLiteral("  picture: %1").arg(QDir::current().relativeFilePath(file)));
    } else {
        report(QStringLiteral("  (no picture of the %1 window)").arg(windowClass));
    }
}

// `run` may be null, for a failure before the program started; the text then has only the reason
// and the screenshot line.
QString DemoDriver::diagnose(const QString &what, ProgramRun *run, const QString &screenshotPath)
{
    const bool saved = m_x.screenshot(screenshotPath);
    QString text = what + QLatin1Char('\n');
    text += saved ? QStringLiteral("screenshot: %1\n").arg(screenshotPath) : QStringLiteral("(no screenshot)\n");
    if (run) {
        text += QStringLiteral("windows:\n") + run->last().describe();
        // Only the last 4000 characters, where the cause of a failure is most likely to be.
        text += QStringLiteral("program output:\n") + run->output().right(4000);
        if (!run->isRunning())
            text += QStringLiteral("\nprogram ended with %1").arg(run->exitCode());
    }
    return text;
}

QString DemoDriver::waitForFirstPage(ProgramRun &run)
{
    // The order of the tests matters: the reinstall question is a message window too, so it has to
    // be recognised before the general case. An empty name means that no first page is up yet.
    auto firstPage = [](const ProbeSnapshot &s) {
        if (selectPage(s, QStringLiteral("Install")))
            return QStringLiteral("install");
        if (s.windowShowing(kMessage, QStringLiteral("label_msg"), kReinstallQuestion))
            return QStringLiteral("reinstall");
        if (const ProbeWindow *m = s.window(kMessage))
            return m->text(QStringLiteral("label_msg")).startsWith(kRunningApps) ? QStringLiteral("running")
                                                                                 : QStringLiteral("message");
        return QString();
    };
    // The initialisation dialog shows while the site is asked and the machine scanned.
    if (run.waitFor([&](const ProbeSnapshot &s) { return s.window(QStringLiteral("InitDataDialog")) || !firstPage(s).isEmpty(); },
                    kPageTimeoutMs)
        && run.last().window(QStringLiteral("InitDataDialog"))) {
        report(QStringLiteral("initialisation: the program asks the demo site and scans the sandbox"));
        picture(run, QStringLiteral("InitDataDialog"), QStringLiteral("init"), 0); // up for a moment only
    }
    if (!run.waitFor([&](const ProbeSnapshot &s) { return !firstPage(s).isEmpty(); }, kPageTimeoutMs))
        return QString();
    const QString page = firstPage(run.last());
    if (page == QLatin1String("install")) {
        // Called for its completeness wait, report and picture; the null `error` is the reason
        // waitForInstallPage tests that pointer before writing to it.
        waitForInstallPage(run, nullptr);
    } else if (page == QLatin1String("reinstall")) {
        report(QStringLiteral("message: \"%1\" (found the records of an earlier run)").arg(kReinstallQuestion));
        picture(run, kMessage, QStringLiteral("reinstall-question"));
    } else {
        // Not null: both remaining names come from a message window in this same snapshot.
        const ProbeWindow *m = run.last().window(kMessage);
        report(QStringLiteral("message \"%1\": \"%2\"").arg(m->title, m->text(QStringLiteral("label_msg"))));
        const QString text = m->text(QStringLiteral("label_msg"));
        // The finer names serve the picture file only. An update offer, known by its Cancel
        // button, and a failed initialisation are both still returned as "message".
        picture(run, kMessage, page == QLatin1String("running")                  ? QStringLiteral("running-application")
                               : m->widget(QStringLiteral("btn_cancel"))          ? QStringLiteral("update-offer")
                               : text.startsWith(QLatin1String("Data init failed")) ? QStringLiteral("init-failed")
                                                                                  : QStringLiteral("message"));
    }
    return page;
}

bool DemoDriver::waitForInstallPage(ProgramRun &run, QString *error)
{
    // The page is complete once its groups are there (the scan has reported).
    if (!run.waitFor([](const ProbeSnapshot &s) {
            const ProbeWindow *w = s.window(kSelect);
            // selectPage comes first because it is false when the window is missing, which keeps
            // `w` from being used as null. The client's check box alone is not enough; a group
            // starting with "Tolvenar " must follow.
            if (!selectPage(s, QStringLiteral("Install")) || !w->widget(QStringLiteral("checkBox_client")))
                return false;
            for (const ProbeWidget &c : w->widgets) {
                if (c.className == QLatin1String("QCheckBox") && c.text.startsWith(QLatin1String("Tolvenar ")))
                    return true;
            }
            return false;
        }, kPageTimeoutMs)) {
        if (error)
            *error = QStringLiteral("no install page");
        return false;
    }
    // Read before the picture is taken, as that may replace the snapshot this pointer belongs to.
    const ProbeWindow *w = run.last().window(kSelect);
    report(QStringLiteral("install page \"%1\": %2; client folder %3")
               .arg(w->title, checkBoxes(*w), w->text(QStringLiteral("lineEdit_client_path"))));
    picture(run, kSelect, QStringLiteral("install-page"));
    return true;
}

bool DemoDriver::setChecked(ProgramRun &run, const QString &text, bool checked, QString *error)
{
    // The probe reports check states as plain numbers, so the wanted state is turned into one: 2
    // or 0, never partly checked.
    const int want = checked ? Qt::Checked : Qt::Unchecked;
    auto find = [text](const ProbeSnapshot &s) -> const ProbeWidget * {
        const ProbeWindow *w = s.window(kSelect);
        if (!w)
            return nullptr;
        // The text is tried as a visible label first, then as an object name, so "checkBox_client"
        // is found by the second lookup.
        const ProbeWidget *box = w->widgetOfClass(QStringLiteral("QCheckBox"), text);
        return box ? box : w->widget(text);
    };
    // Brings the snapshot up to date, so that the clicks are decided on the state the box has now.
    run.waitFor([](const ProbeSnapshot &) { return true; }, 0);
    const ProbeWidget *box = find(run.last());
    if (!box) {
        *error = QStringLiteral("no check box \"%1\"").arg(text);
        return false;
    }
    // A partly checked group turns checked, then unchecked: up to two clicks.
    for (int i = 0; i < 3 && box->checkState != want; ++i) {
        const ProbeWidget target = *box;
        const int before = target.checkState;
        if (!clickAndWait(run, target, [&](const ProbeSnapshot &s) {
                const ProbeWidget *b = find(s);
                // Any change counts as the effect, not just the wanted state, because a partly
                // checked group passes through "checked" on its way to "unchecked".
                return b && b->checkState != before;
            }, error))
            return false;
        // The old pointer belongs to the earlier snapshot, so the box is looked up again for its
        // new state.
        box = find(run.last());
    }
    report(QStringLiteral("clicked \"%1\": now %2").arg(box->text, stateName(box->checkState)));
    return box->checkState == want;
}

bool DemoDriver::install(ProgramRun &run, QString *error, bool doubleClick)
{
    // Uses the snapshot as the previous step left it, without refreshing, so the install page must
    // be the last thing waited for.
    const ProbeWindow *page = run.last().window(kSelect);
    const ProbeWidget *button = page ? page->widget(QStringLiteral("btn_ok"), QStringLiteral("Install")) : nullptr;
    if (!button) {
        *error = QStringLiteral("no Install button");
        return false;
    }
    const ProbeWidget target = *button;
    if (!(doubleClick ? run.doubleClick(target, error) : run.click(target, error)))
        return false;
    report(doubleClick ? QStringLiteral("double-clicked Install") : QStringLiteral("clicked Install"));
    // A failure ends the wait too, so that a failed task is noticed at once and not after the
    // whole page timeout. The check after the wait tells the two outcomes apart.
    auto done = [](const ProbeSnapshot &s) { return s.windowShowing(kMessage, QStringLiteral("label_msg"), kInstalled) || taskFailed(s); };
    // Part-way: at least half of the steps done.
    auto halfway = [](const ProbeSnapshot &s) {
        const ProbeWindow *w = s.window(kProgress);
        const QStringList bar = w ? w->text(QStringLiteral("progressBar")).split(QLatin1Char('/')) : QStringList();
        // The bar's text is "<step>/<total>": "2/5" is not yet halfway (4 < 5), "3/5" is (6 >= 5).
        // The test for a total above 0 keeps "0/0" from counting.
        return bar.size() == 2 && bar[1].toInt() > 0 && bar[0].toInt() * 2 >= bar[1].toInt();
    };
    // A quick install can be finished before a part-way snapshot is seen, and then there is
    // nothing to picture. If it is not done, halfway held, so the progress window exists.
    if (run.waitFor([&](const ProbeSnapshot &s) { return halfway(s) || done(s); }, kPageTimeoutMs) && !done(run.last())) {
        const ProbeWindow *w = run.last().window(kProgress);
        report(QStringLiteral("progress page \"%1\" part-way: step %2, \"%3\"")
                   .arg(w->title, w->text(QStringLiteral("progressBar")), w->text(QStringLiteral("label_progress"))));
        picture(run, kProgress, QStringLiteral("install-progress"));
    }
    if (!run.waitFor(done, kPageTimeoutMs) || taskFailed(run.last())) {
        *error = QStringLiteral("no success message");
        return false;
    }
    const ProbeWindow *progress = run.last().window(kProgress);
    if (progress) {
        QStringList lines = progress->text(QStringLiteral("textEdit_logo")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // With no lines the index is -1, for which value() gives an empty string where operator[]
        // would be out of range.
        report(QStringLiteral("progress page at the end: %1 status lines, the last \"%2\"")
                   .arg(lines.size()).arg(lines.value(lines.size() - 1)));
        picture(run, kProgress, QStringLiteral("install-finished"));
    }
    report(QStringLiteral("message: \"%1\"").arg(kInstalled));
    picture(run, kMessage, QStringLiteral("install-success"));
    return true;
}

bool DemoDriver::exitWithZero(ProgramRun &run, QString *error)
{
    if (!run.waitForExit(kExitTimeoutMs)) {
        *error = QStringLiteral("the program did not end");
        return false;
    }
    // The exit code means something only after a normal exit, so the status is looked at first; a
    // crash is named as such and not by a number.
    if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
        *error = QStringLiteral("the program ended with %1").arg(run.exitStatus() == QProcess::NormalExit ? QString::number(run.exitCode())
                                                                                                           : QStringLiteral("a crash"));
        return false;
    }
    report(QStringLiteral("the program ended (exit code 0)"));
    return true;
}

bool DemoDriver::confirmAndExit(ProgramRun &run, const QString &message, QString *error)
{
    run.waitFor([](const ProbeSnapshot &) { return true; }, 0);
    // An empty `message` accepts whatever message is up; otherwise the text must be the expected
    // one, so that OK is not clicked on an unexpected message.
    const ProbeWindow *w = message.isEmpty() ? run.last().window(kMessage)
                                             : run.last().windowShowing(kMessage, QStringLiteral("label_msg"), message);
    const ProbeWidget *ok = w ? w->widget(QStringLiteral("btn_ok")) : nullptr;
    if (!ok) {
        *error = QStringLiteral("no message with OK");
        return false;
    }
    const ProbeWidget target = *ok;
    // A plain click without a wait for an effect on screen: the effect is the end of the program,
    // which exitWithZero waits for.
    if (!run.click(target, error))
        return false;
    report(QStringLiteral("clicked OK"));
    return exitWithZero(run, error);
}

bool DemoDriver::answerReinstall(ProgramRun &run, QString *error)
{
    // Expects the question in the snapshot that waitForFirstPage left when it returned
    // "reinstall".
    const ProbeWindow *question = run.last().windowShowing(kMessage, QStringLiteral("label_msg"), kReinstallQuestion);
    const ProbeWidget *reinstall = question ? question->widget(QStringLiteral("btn_reinstall")) : nullptr;
    if (!reinstall) {
        *error = QStringLiteral("no reinstall question");
        return false;
    }
    const ProbeWidget target = *reinstall;
    if (!clickAndWait(run, target, [](const ProbeSnapshot &s) { return selectPage(s, QStringLiteral("Uninstall")); }, error))
        return false;
    // Not null, since the effect just waited for needs this window with its Uninstall button.
    const ProbeWindow *w = run.last().window(kSelect);
    report(QStringLiteral("clicked Reinstall: uninstall page \"%1\": %2").arg(w->title, checkBoxes(*w)));
    picture(run, kSelect, QStringLiteral("uninstall-page"));
    return true;
}

bool DemoDriver::uninstall(ProgramRun &run, QString *error, bool doubleClick)
{
    // As in install, the page is taken from the last snapshot, here the one answerReinstall waited
    // for.
    const ProbeWindow *page = run.last().window(kSelect);
    const ProbeWidget *button = page ? page->widget(QStringLiteral("btn_ok"), QStringLiteral("Uninstall")) : nullptr;
    if (!button) {
        *error = QStringLiteral("no Uninstall button");
        return false;
    }
    const ProbeWidget target = *button;
    if (!(doubleClick ? run.doubleClick(target, error) : run.click(target, error)))
        return false;
    report(doubleClick ? QStringLiteral("double-clicked Uninstall") : QStringLiteral("clicked Uninstall"));
    // Ends on failure as well as on success, as in install.
    auto done = [](const ProbeSnapshot &s) { return s.windowShowing(kMessage, QStringLiteral("label_msg"), kUninstalled) || taskFailed(s); };
    // Part-way while the client's uninstaller runs, when pictures are taken; else the run may be over.
    auto busy = [&done](const ProbeSnapshot &s) { return s.window(kProgress) && !done(s); };
    // startProgram slows the uninstaller only when a picture folder is set, so the folder must be
    // set before the program starts for this page to be caught. Missing the page fails nothing;
    // the wait for the end follows in either case.
    if (!m_pictureDir.isEmpty() && run.waitFor(busy, kClickTimeoutMs) && run.last().window(kProgress)) {
        const ProbeWindow *w = run.last().window(kProgress);
        report(QStringLiteral("progress page \"%1\": \"%2\"").arg(w->title, w->text(QStringLiteral("label_progress"))));
        picture(run, kProgress, QStringLiteral("uninstall-progress"), 700);
    }
    if (!run.waitFor(done, kPageTimeoutMs) || taskFailed(run.last())) {
        *error = QStringLiteral("no uninstall message");
        return false;
    }
    report(QStringLiteral("message: \"%1\"").arg(kUninstalled));
    picture(run, kMessage, QStringLiteral("uninstall-done"));
    return true;
}

bool DemoDriver::confirmUninstalled(ProgramRun &run, QString *error)
{
    const ProbeWindow *w = run.last().windowShowing(kMessage, QStringLiteral("label_msg"), kUninstalled);
    const ProbeWidget *ok = w ? w->widget(QStringLiteral("btn_ok")) : nullptr;
    if (!ok) {
        *error = QStringLiteral("no uninstall message");
        return false;
    }
    const ProbeWidget target = *ok;
    // The message must be gone as well as the install page there, because the next step clicks on
    // that page.
    if (!clickAndWait(run, target, [](const ProbeSnapshot &s) {
            return selectPage(s, QStringLiteral("Install")) && !s.window(kMessage);
        }, error))
        return false;
    report(QStringLiteral("clicked OK: the install page again"));
    // The Install button alone does not mean a complete page, so this also waits for the groups;
    // setChecked or install can follow directly.
    return waitForInstallPage(run, error);
}

bool DemoDriver::cancel(ProgramRun &run, QString *error)
{
    const ProbeWindow *page = run.last().window(kSelect);
    const ProbeWidget *button = page ? page->widget(QStringLiteral("btn_cancel")) : nullptr;
    if (!button) {
        *error = QStringLiteral("no Cancel button");
        return false;
    }
    const ProbeWidget target = *button;
    // The program ends on this click, so the run cannot be used for further steps.
    if (!run.click(target, error))
        return false;
    report(QStringLiteral("clicked Cancel"));
    return exitWithZero(run, error);
}

bool DemoDriver::browseAndCancel(ProgramRun &run, QString *error)
{
    const ProbeWindow *page = run.last().window(kSelect);
    const ProbeWidget *browse = page ? page->widget(QStringLiteral("btn_browse")) : nullptr;
    if (!browse) {
        *error = QStringLiteral("no Browse button");
        return false;
    }
    const ProbeWidget target = *browse;
    const QString picker = QStringLiteral("QFileDialog");
    if (!clickAndWait(run, target, [&](const ProbeSnapshot &s) { return s.window(picker); }, error))
        return false;
    report(QStringLiteral("clicked Browse: the folder picker \"%1\"").arg(run.last().window(picker)->title));
    // A typed folder, as a person would start to enter one.
    const ProbeWidget *edit = run.last().window(picker)->widget(QStringLiteral("fileNameEdit"));
    const QString typed = QStringLiteral("xdg/data");
    // Typing is an extra: if the field is missing or the text does not appear, the step still goes
    // on to Cancel. `error` may be written on the way, so it counts only when the method returns
    // false.
    if (edit) {
        const ProbeWidget editTarget = *edit;
        // The click comes first to give the field the keyboard focus.
        if (run.click(editTarget, error) && run.type(typed, error)
            && run.waitFor([&](const ProbeSnapshot &s) {
                   const ProbeWindow *w = s.window(picker);
                   return w && w->text(QStringLiteral("fileNameEdit")) == typed;
               }, kClickTimeoutMs))
            report(QStringLiteral("typed \"%1\" into the folder field").arg(typed));
    }
    picture(run, picker, QStringLiteral("folder-picker"));
    // picture() refreshes nothing when no folder is set, so the snapshot is renewed here for both
    // cases before Cancel is looked up.
    run.waitFor([](const ProbeSnapshot &) { return true; }, 0);
    const ProbeWindow *w = run.last().window(picker);
    if (!w) {
        *error = QStringLiteral("the folder picker went away");
        return false;
    }
    const ProbeWidget *cancel = nullptr;
    for (const ProbeWidget &c : w->widgets) {
        // Button texts can hold the "&" of a keyboard shortcut, so "&Cancel" has to match
        // "Cancel". The copy is needed because remove() changes the string it is called on.
        if (c.className == QLatin1String("QPushButton") && QString(c.text).remove(QLatin1Char('&')) == QLatin1String("Cancel"))
            cancel = &c;
    }
    if (!cancel) {
        *error = QStringLiteral("no Cancel in the folder picker");
        return false;
    }
    const ProbeWidget cancelTarget = *cancel;
    if (!clickAndWait(run, cancelTarget, [&](const ProbeSnapshot &s) { return !s.window(picker); }, error))
        return false;
    report(QStringLiteral("clicked Cancel in the picker"));
    return true;
}

// Finds a push button by its visible text, shortcut marks ignored, for windows whose buttons are
// not looked up by object name. The result is null when the window or the button is missing;
// otherwise it points into the snapshot's data, so copy the widget before the next wait.
const ProbeWidget *DemoDriver::button(const ProbeSnapshot &s, const QString &windowClass, const QString &text) const
{
    const ProbeWindow *w = s.window(windowClass);
    if (!w)
        return nullptr;
    for (const ProbeWidget &c : w->widgets) {
        if (c.className == QLatin1String("QPushButton") && QString(c.text).remove(QLatin1Char('&')) == text)
            return &c;
    }
    return nullptr;
}

bool DemoDriver::acceptUpdate(ProgramRun &run, QString *error)
{
    const QString picker = QStringLiteral("QFileDialog");
    const QString update = QStringLiteral("UpdateDialog");
    const QString doneText = QStringLiteral("Update successfully, click ok button to start new program!");
    // Does not check that the message really is an update offer: any message with btn_ok would be
    // accepted, so the caller has to know which one is up.
    const ProbeWindow *offer = run.last().window(kMessage);
    const ProbeWidget *ok = offer ? offer->widget(QStringLiteral("btn_ok")) : nullptr;
    if (!ok) {
        *error = QStringLiteral("no update offer");
        return false;
    }
    const ProbeWidget okTarget = *ok;
    if (!clickAndWait(run, okTarget, [&](const ProbeSnapshot &s) { return s.window(picker); }, error))
        return false;
    report(QStringLiteral("clicked OK: the folder picker \"%1\" asks where to put the new installer")
               .arg(run.last().window(picker)->title));
    picture(run, picker, QStringLiteral("folder-picker"));
    // No folder is typed: the picker starts in the working folder that startProgram set, so Choose
    // takes the sandbox, and the new installer is looked for there at the end.
    const ProbeWidget *choose = button(run.last(), picker, QStringLiteral("Choose"));
    if (!choose) {
        *error = QStringLiteral("no Choose in the folder picker");
        return false;
    }
    const ProbeWidget chooseTarget = *choose;
    auto finished = [&](const ProbeSnapshot &s) { return s.windowShowing(kMessage, QStringLiteral("label_msg"), doneText) != nullptr; };
    // A short download can be over before the update page is seen, so the finished message counts
    // as well.
    if (!clickAndWait(run, chooseTarget, [&](const ProbeSnapshot &s) { return !s.window(picker) && (s.window(update) || finished(s)); },
                      error))
        return false;
    report(QStringLiteral("clicked Choose (the sandbox)"));
    // If the message is not up yet, the effect above was met by the update page, so that window
    // exists here.
    if (!finished(run.last())) {
        report(QStringLiteral("self-update page \"%1\": downloading").arg(run.last().window(update)->title));
        picture(run, update, QStringLiteral("update"), 0);
    }
    if (!run.waitFor(finished, kPageTimeoutMs)) {
        *error = QStringLiteral("no update message");
        return false;
    }
    report(QStringLiteral("message: \"%1\"").arg(doneText));
    picture(run, kMessage, QStringLiteral("update-done"));
    // The old program has to end with 0 before the new installer's note is looked for.
    if (!confirmAndExit(run, doneText, error))
        return false;
    // The new installer lies in the chosen folder and notes beside itself that it ran.
    const QStringList installers = QDir(m_sandbox).entryList({QStringLiteral("*.run")}, QDir::Files);
    for (const QString &name : installers) {
        // completeBaseName drops only the last suffix: "setup-1.2.run" gives "setup-1.2.log".
        const QString log = QDir(m_sandbox).filePath(QFileInfo(name).completeBaseName() + QStringLiteral(".log"));
        // Waits up to 50 x 100 ms = 5 s for each installer, as it runs as a process of its own.
        for (int i = 0; i < 50 && !QFileInfo::exists(log); ++i)
            ProgramRun::wait(100);
        QFile file(log);
        // Takes the last line of the note. Trimming comes first, since "a\nb\n" would otherwise
        // end in an empty line; trimmed, it gives "b". A missing note only changes the report.
        const QString ran = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed().section(QLatin1Char('\n'), -1)
                                                           : QStringLiteral("(it left no note)");
        report(QStringLiteral("the new installer %1 was started: %2").arg(QDir::current().relativeFilePath(QDir(m_sandbox).filePath(name)), ran));
    }
    return true;
}
