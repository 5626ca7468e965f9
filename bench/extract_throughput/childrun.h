#pragma once

#include <QString>
#include <QStringList>

// Runs a program to its end and measures it: wall time and the peak resident memory of the
// process (as the kernel counts it for the child).
class ChildRun
{
public:
    struct Outcome {
        bool ok = false;       // exited with 0
        double seconds = 0;
        double peakMegabytes = 0;
    };

    static Outcome run(const QString &program, const QStringList &arguments);
};
