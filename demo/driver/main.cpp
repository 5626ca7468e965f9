// addonwright-demo-driver: the run command's side of the demo (scripts/run.sh).
//
//   addonwright-demo-driver tour --sandbox DIR --host-url URL [--pictures DIR]
//       runs the program in a private X server and drives it with real clicks, as a person
//       would: install what the demo offers, then a second run that answers the reinstall
//       question and uninstalls; prints each step, saves a picture of every page it passes,
//       and ends with what each run wrote (read from the records). Exit code 0 when every
//       step came.
//   addonwright-demo-driver snapshot --sandbox DIR --out FILE
//       saves what the records hold now, for a later summary.
//   addonwright-demo-driver summary --sandbox DIR [--before FILE]
//       prints what the records hold, and what changed since the snapshot.

#include "demo/driver/demodriver.h"
#include "demo/driver/demorecords.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextStream>

namespace {

// One stream shared by all output, created at the first call, keeps the lines in the order in
// which they were said.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Qt::endl also flushes, so each step shows up while the tour is still running.
void say(const QString &line)
{
    out() << line << Qt::endl;
}

QString dataDir(const QString &sandbox)
{
    return sandbox + QStringLiteral("/appdata/Kestrelgrid/Plugin-client");
}

// For display only. The path is relative to the current directory, unlike the recorded paths,
// which are shown relative to the sandbox: from "/work", the sandbox "/work/box" gives a path that
// begins with "box/appdata".
QString settingFile(const QString &sandbox)
{
    return QDir::current().relativeFilePath(dataDir(sandbox) + QStringLiteral("/local/setting.json"));
}

void printChanges(const QString &title, const DemoRecords &before, const DemoRecords &after, const QString &sandbox)
{
    say(title);
    for (const QString &line : DemoRecords::changes(before, after, sandbox))
        say(QStringLiteral("  ") + line);
}

void printState(const DemoRecords &records, const QString &sandbox)
{
    say(QStringLiteral("Recorded as installed now (%1):").arg(settingFile(sandbox)));
    for (const QString &line : records.describe(sandbox))
        say(QStringLiteral("  ") + line);
}

// One program run of the tour; false with a reason when a step did not come.
struct Tour {
    // Borrowed from tour(), where the driver is declared before this object and so outlives it.
    // Both runs share it.
    DemoDriver &driver;
    QString sandbox;
    QStringList summary;
    // Filled by fail() alone. tour() tells a failed step from a run that merely ended the tour
    // early by this text, since run() returns false for both.
    QString error;

    // Returns false so that a caller can write "return fail(...)". `run` is null when the program
    // did not start; otherwise it must still be alive for the diagnosis.
    bool fail(const QString &what, ProgramRun *run)
    {
        const QString shot = sandbox + QStringLiteral("/driver-failure.png");
        error = driver.diagnose(what, run, shot);
        return false;
    }

    // Reads the records, starts the program, picks the steps by the first page that comes up, then
    // reads the records again and reports the difference. True means that an install or reinstall
    // page came and its steps succeeded, so a second run makes sense. `installedNow` is set only
    // when no step failed.
    bool run(int number, bool *installedNow)
    {
        say(QStringLiteral("\n== Run %1").arg(number));
        const DemoRecords before = DemoRecords::read(dataDir(sandbox));
        QString why;
        // Owned here, so every return below destroys the run, which kills a program that is still
        // open.
        std::unique_ptr<ProgramRun> run = driver.startProgram(&why);
        if (!run)
            return fail(why, nullptr);
        const QString page = driver.waitForFirstPage(*run);
        const ProbeWindow *message = run->last().window(DemoDriver::kMessage);
        // Copied now because the title that quotes it is built after the steps below, and each
        // wait for a page replaces the snapshot that `message` points into.
        const QString firstMessage = message ? message->text(QStringLiteral("label_msg")) : QString();
        bool ok = true;
        if (page == QLatin1String("reinstall")) {
            // The steps are chained with && so that the first failure stops the rest and its
            // reason stays in `why`.
            ok = driver.answerReinstall(*run, &why) && driver.uninstall(*run, &why)
                 && driver.confirmUninstalled(*run, &why);
            // The first run of a sandbox with earlier records installs again after the uninstall.
            if (ok && number == 1)
                ok = driver.install(*run, &why) && driver.confirmAndExit(*run, DemoDriver::kInstalled, &why);
            else if (ok)
                ok = driver.cancel(*run, &why);
        } else if (page == QLatin1String("install")) {
            // Only the first run installs. If the second run meets the install page, it cancels
            // and leaves the records to show what is there.
            if (number == 1)
                ok = driver.browseAndCancel(*run, &why) && driver.install(*run, &why)
                     && driver.confirmAndExit(*run, DemoDriver::kInstalled, &why);
            else
                ok = driver.cancel(*run, &why);
        } else if (page == QLatin1String("message") && run->last().window(DemoDriver::kMessage)->widget(QStringLiteral("btn_cancel"))) {
            // A message page with a cancel button is taken as an update offer; one without it
            // falls through to the next branch, which just confirms it.
            ok = driver.acceptUpdate(*run, &why);
        } else if (!page.isEmpty()) {
            ok = driver.confirmAndExit(*run, QString(), &why);
        } else {
            // An empty page name means that the wait for the first page ended without one.
            return fail(QStringLiteral("no page came up"), run.get());
        }
        if (!ok)
            return fail(why, run.get());
        const DemoRecords after = DemoRecords::read(dataDir(sandbox));
        // For a first run that met the reinstall question this gives "Run 1 (reinstall question,
        // uninstall, install) wrote:"; for a second run the ", install" is missing.
        const QString title = QStringLiteral("Run %1 (%2) wrote:").arg(number).arg(
            page == QLatin1String("reinstall") ? QStringLiteral("reinstall question, uninstall")
                                               + QString(number == 1 ? QStringLiteral(", install") : QString())
            : page == QLatin1String("install") ? QStringLiteral("install")
            : page == QLatin1String("running") ? QStringLiteral("the running-application message")
                                               : QStringLiteral("the message \"%1\"").arg(firstMessage));
        printChanges(title, before, after, sandbox);
        summary << title;
        for (const QString &line : DemoRecords::changes(before, after, sandbox))
            summary << QStringLiteral("  ") + line;
        *installedNow = !after.describe(sandbox).contains(QStringLiteral("nothing installed"));
        return page == QLatin1String("install") || page == QLatin1String("reinstall");
    }
};

// Returns the process exit code: 1 when the display or a step failed, otherwise 0, also when the
// first run met only a message and no second run followed.
int tour(const QString &sandbox, const QString &hostUrl, const QString &pictures)
{
    DemoDriver driver(sandbox, hostUrl);
    driver.setPictureDir(pictures);
    driver.setReporter([](const QString &line) { say(QStringLiteral("  ") + line); });
    QString error;
    if (!driver.startDisplay(&error)) {
        say(error);
        return 1;
    }
    say(QStringLiteral("Driving the program in a private X server (%1) with real clicks (xdotool).").arg(driver.display().display()));
    Tour t{driver, sandbox, {}, {}};
    bool installed = false;
    bool goOn = t.run(1, &installed);
    // The second run is there to uninstall, so it needs something installed. Its return value is
    // not needed: a failure shows in t.error.
    if (goOn && installed)
        t.run(2, &installed);
    if (!t.error.isEmpty()) {
        say(QStringLiteral("\nA step did not come: ") + t.error);
        return 1;
    }
    say(QStringLiteral("\n== Summary"));
    for (const QString &line : qAsConst(t.summary))
        say(line);
    printState(DemoRecords::read(dataDir(sandbox)), sandbox);
    if (!driver.pictures().isEmpty())
        say(QStringLiteral("Pictures of the %1 pages passed: %2/")
                .arg(driver.pictures().size())
                .arg(QDir::current().relativeFilePath(pictures)));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Drives the Addonwright demo and reports what it wrote."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("tour, snapshot or summary"));
    const QCommandLineOption sandboxOption(QStringLiteral("sandbox"), QStringLiteral("The demo sandbox."), QStringLiteral("dir"));
    const QCommandLineOption hostOption(QStringLiteral("host-url"), QStringLiteral("The demo site's URL."), QStringLiteral("url"));
    const QCommandLineOption picturesOption(QStringLiteral("pictures"), QStringLiteral("Folder for the pictures."), QStringLiteral("dir"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("File for the snapshot."), QStringLiteral("file"));
    const QCommandLineOption beforeOption(QStringLiteral("before"), QStringLiteral("A snapshot from before the run."), QStringLiteral("file"));
    parser.addOptions({sandboxOption, hostOption, picturesOption, outOption, beforeOption});
    // Ends the process itself for --help and for unknown options, so the code below sees only
    // options that were declared.
    parser.process(app);

    // value(0) gives an empty string when no command was passed; that matches no branch and ends
    // at the help text.
    const QString command = parser.positionalArguments().value(0);
    if (!parser.isSet(sandboxOption)) {
        say(QStringLiteral("--sandbox is required"));
        return 2;
    }
    // Made absolute once, here, so that the paths built from it do not depend on how the option
    // was typed.
    const QString sandbox = QDir(parser.value(sandboxOption)).absolutePath();
    if (command == QLatin1String("tour")) {
        // The check matters because QDir takes an empty path as the current directory; without the
        // option the folder has to stay empty.
        const QString pictures = parser.isSet(picturesOption) ? QDir(parser.value(picturesOption)).absolutePath() : QString();
        return tour(sandbox, parser.value(hostOption), pictures);
    }
    if (command == QLatin1String("snapshot")) {
        // QSaveFile writes to a temporary file and replaces the target only in commit(), so a
        // failed snapshot leaves an earlier one untouched and returns 1.
        QSaveFile file(parser.value(outOption));
        const QByteArray json = QJsonDocument(DemoRecords::read(dataDir(sandbox)).toJson()).toJson();
        return file.open(QIODevice::WriteOnly) && file.write(json) == json.size() && file.commit() ? 0 : 1;
    }
    if (command == QLatin1String("summary")) {
        if (parser.isSet(beforeOption)) {
            QFile file(parser.value(beforeOption));
            // A snapshot that cannot be opened counts as an empty state, so everything installed
            // now is listed as new.
            const DemoRecords before = file.open(QIODevice::ReadOnly)
                                           ? DemoRecords::fromJson(QJsonDocument::fromJson(file.readAll()).object())
                                           : DemoRecords();
            printChanges(QStringLiteral("What the run wrote (read from %1 and the file lists):").arg(settingFile(sandbox)),
                         before, DemoRecords::read(dataDir(sandbox)), sandbox);
        }
        printState(DemoRecords::read(dataDir(sandbox)), sandbox);
        return 0;
    }
    // Reached for a missing or unknown command. showHelp() ends the process with code 2 and does
    // not return.
    parser.showHelp(2);
}
