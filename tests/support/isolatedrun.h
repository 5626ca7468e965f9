#pragma once

#include <QString>

#include <unistd.h>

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
//
// AW_RUN_UNPRIVILEGED() does the same when the test process runs as root, and the child drops
// to an unprivileged user id ("nobody", 65534) before it starts, so that permission checks bind
// it; run as a normal user, the test simply goes on in this process. The child can read the
// build tree but not the parent's private temporary folders: make its files in the child.
class IsolatedRun
{
public:
    enum class User { Same, Unprivileged };

    static bool isChild();

    // Runs the current function (and data row) of `test` in a child. Returns 0 when the child
    // passed, 1 when it failed, 2 when it skipped; *output receives what it printed.
    static int runCurrent(const QObject *test, QString *output, int timeoutMs = 180000,
                          User user = User::Same);

    // Called first thing by the test executable's main: a child asked to run unprivileged drops
    // its root rights here. Returns false when that failed.
    static bool dropPrivilegesIfAsked();

    // The user id an unprivileged child runs as.
    static unsigned unprivilegedUid();
};

#define AW_RUN_IN_CHILD_AS(user)                                                           \
    do {                                                                                   \
        QString isolatedOutput;                                                            \
        const int isolatedResult = IsolatedRun::runCurrent(this, &isolatedOutput, 180000, user); \
        if (isolatedResult == 2)                                                           \
            QSKIP("skipped in the child process");                                         \
        if (isolatedResult != 0)                                                           \
            qWarning().noquote() << isolatedOutput;                                        \
        QVERIFY2(isolatedResult == 0, "the isolated child run failed (output above)");     \
        return;                                                                            \
    } while (false)

#define AW_RUN_ISOLATED()                                                                  \
    do {                                                                                   \
        if (!IsolatedRun::isChild())                                                       \
            AW_RUN_IN_CHILD_AS(IsolatedRun::User::Same);                                   \
    } while (false)

#define AW_RUN_UNPRIVILEGED()                                                              \
    do {                                                                                   \
        if (::geteuid() == 0 && !IsolatedRun::isChild())                                   \
            AW_RUN_IN_CHILD_AS(IsolatedRun::User::Unprivileged);                           \
    } while (false)
