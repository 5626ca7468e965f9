#pragma once

#include <QString>

class QObject;

// Runs the current test function again in a child process of the same test executable, so
// that process-wide singletons (settings, site data, task manager, progress) start fresh for
// it. Use at the top of a test function:
//
//     void MyTest::flow()
//     {
//         AW_RUN_ISOLATED();
//         ... the real test, which runs only in the child ...
//     }
//
// The child runs `<executable> -class <Class> <function>[:<data tag>]` with the environment
// variable AW_ISOLATED_CHILD set; its output is shown when it fails.
class IsolatedRun
{
public:
    static bool isChild();

    // Runs the current function (and data row) of `test` in a child. Returns 0 when the child
    // passed, 1 when it failed, 2 when it skipped; *output receives what it printed.
    static int runCurrent(const QObject *test, QString *output, int timeoutMs = 180000);
};

#define AW_RUN_ISOLATED()                                                                  \
    do {                                                                                   \
        if (!IsolatedRun::isChild()) {                                                     \
            QString isolatedOutput;                                                        \
            const int isolatedResult = IsolatedRun::runCurrent(this, &isolatedOutput);     \
            if (isolatedResult == 2)                                                       \
                QSKIP("skipped in the child process");                                     \
            if (isolatedResult != 0)                                                       \
                qWarning().noquote() << isolatedOutput;                                    \
            QVERIFY2(isolatedResult == 0, "the isolated child run failed (output above)"); \
            return;                                                                        \
        }                                                                                  \
    } while (false)
