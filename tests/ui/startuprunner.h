#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

// Parent side of StartupProbe: runs this test executable again as a child that shows the
// start-up dialogs and answers them, and collects what it printed and how it ended.
struct StartupRun {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = -1;
    QStringList lines;  // the PROBE lines, without the prefix
    QString output;     // everything, for failure messages
};

// mode "init" (the initialisation dialog alone), "main" (the whole chain, the selection page
// only reported) or "page" (the whole chain with the real selection page). With
// AW_PROBE_VERBOSE set, the child's whole output is printed.
StartupRun runStartupProbe(const QString &mode, const QStringList &answers, QProcessEnvironment env,
                           int timeoutMs = 30000);
