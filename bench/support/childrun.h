#pragma once

#include <QString>
#include <QStringList>

// Runs a program to its end with its output discarded and measures it: wall time, CPU time and
// peak resident memory. The figures come from /usr/bin/time, a small process that starts the
// program: the kernel's peak for a child also counts the memory of the process it was started
// from, so a child of a large benchmark would look larger than it is.
class ChildRun
{
public:
    struct Outcome {
        bool ok = false;          // exited with 0
        double seconds = 0;
        double cpuSeconds = 0;    // user and system
        double peakMegabytes = 0;
    };

    static Outcome run(const QString &program, const QStringList &arguments);
};
