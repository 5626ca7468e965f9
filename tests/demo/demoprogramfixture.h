#pragma once

#include "demo/driver/demodriver.h"
#include "demositeprocess.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <functional>
#include <memory>

// Like QVERIFY2, with the diagnosis (screenshot, windows, outputs) made only on failure.
#define DEMO_VERIFY(condition, what, run)               \
    do {                                                \
        if (!(condition))                               \
            QFAIL(qPrintable(diagnose((what), (run)))); \
    } while (false)

// What a test of the real program against the demo site stands on: a sandbox, the demo site
// serving it, the driver with its private X server; and the diagnosis of a failed step.
class DemoProgramFixture : public QObject
{
    Q_OBJECT

protected:
    // A sandbox of its own (m_sandbox), and the driver on it with its X server started.
    bool startSandboxAndDisplay(QString *error);
    // (Re)starts the demo site with `arguments` and points the driver at it.
    bool startSite(const QStringList &arguments, QString *error);

    QString path(const QString &relative) const { return m_sandbox + QLatin1Char('/') + relative; }
    QString dataDir() const { return path(QStringLiteral("appdata/Kestrelgrid/Plugin-client")); }
    // The folders in the sandbox that hold a client install (its "uninst.exe"), sorted.
    QStringList clientInstalls() const;

    // The program on the driver's display; null (with a warning) when it did not start.
    std::unique_ptr<ProgramRun> startProgram(const QString &probeName = QStringLiteral("probe.json"));

    // On the install page: unchecks each of `unchecked` and clicks Install (and waits no further).
    bool clickInstallWithout(ProgramRun &run, const QStringList &unchecked, QString *error);
    // On the install page: replaces the client folder field's text with `text`, typed, or
    // pasted when `paste` is set, and waits until the field shows it.
    bool enterClientFolder(ProgramRun &run, const QString &text, bool paste, QString *error);
    // Asks `done` every 20 ms while the program runs, for up to `ms`; true once it says yes.
    static bool waitWhileRunning(ProgramRun &run, int ms, const std::function<bool()> &done);
    // Stops a run under way as `how` says: "Cancel" or "< Back" (then Cancel on the selection
    // page) on the progress page, "Escape", or the signal "SIGTERM", "SIGHUP" or "SIGINT".
    // `asked`, when given, runs as soon as the stop is asked (before the selection page after
    // "< Back"); false from it fails the stop.
    bool stopRun(ProgramRun &run, const QString &how, QString *error, const std::function<bool()> &asked = {});
    // A column "how" with a row for each of those ways but SIGINT.
    static void addStopRows();

    // Everything that helps to see why a step failed (a screenshot "<test class>-failure-N.png"
    // in the test output folder, the windows, the outputs) goes to the test's output; returns
    // `what` for the failure message.
    QString diagnose(const QString &what, ProgramRun *run);

    std::unique_ptr<DemoDriver> m_driver;
    DemoSiteProcess m_site;
    QString m_sandbox;

private:
    int m_failures = 0;
};
