/*
 * Runs the current test function again in a child process and turns its outcome into a number.
 * runCurrent() marks the child with one variable, which isChild() looks for, and may name a user
 * id in another, which dropPrivilegesIfAsked() acts on inside the child.
 */
#include "tests/support/isolatedrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QtTest>

#include <grp.h>
#include <unistd.h>

namespace {

const char *const kChildVariable = "AW_ISOLATED_CHILD";
const char *const kUidVariable = "AW_ISOLATED_UID";
const unsigned kNobody = 65534;

} // namespace

bool IsolatedRun::isChild()
{
    return qEnvironmentVariableIsSet(kChildVariable);
}

unsigned IsolatedRun::unprivilegedUid()
{
    return kNobody;
}

bool IsolatedRun::dropPrivilegesIfAsked()
{
    // Without root there is nothing to give up, so the child goes on as the user it has.
    if (!qEnvironmentVariableIsSet(kUidVariable) || ::geteuid() != 0)
        return true;
    const uid_t uid = static_cast<uid_t>(qEnvironmentVariableIntValue(kUidVariable));
    // The value reads as 0 if it is not a number, and that is refused. Groups and group id go
    // first, because after setuid() the process may no longer change them.
    if (uid == 0 || ::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
        return false;
    // Regaining root must fail, which proves that the change is permanent.
    return ::geteuid() == uid && ::setuid(0) != 0;
}

int IsolatedRun::runCurrent(const QObject *test, QString *output, int timeoutMs, User user)
{
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    const QString tag = QString::fromLocal8Bit(QTest::currentDataTag());
    // The child then runs only the current data row, as "function:tag".
    if (!tag.isEmpty())
        function += QLatin1Char(':') + tag;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    if (user == User::Unprivileged) {
        // root's home and runtime folders are closed to the child.
        env.insert(QString::fromLatin1(kUidVariable), QString::number(kNobody));
        env.insert(QStringLiteral("HOME"), QDir::tempPath());
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    }

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("-class"), QString::fromLatin1(test->metaObject()->className()), function});
    // Start and run have separate time limits; a child that exceeds either is killed and counts as
    // failed, with the output so far kept.
    if (!child.waitForStarted(10000) || !child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished(5000);
        *output = QString::fromLocal8Bit(child.readAll()) + QStringLiteral("\n(child did not finish)");
        return 1;
    }
    *output = QString::fromLocal8Bit(child.readAll());

    const QRegularExpression totals(QStringLiteral("Totals: (\\d+) passed, (\\d+) failed, (\\d+) skipped"));
    const QRegularExpressionMatch match = totals.match(*output);
    // A child that crashes or ends before printing its totals fails here, whatever its earlier
    // output says.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !match.hasMatch()
        || match.captured(2).toInt() != 0)
        return 1;
    // "Totals: 3 passed, 0 failed, 1 skipped" gives 2, and the same line with 0 skipped gives 0.
    return match.captured(3).toInt() > 0 ? 2 : 0;
}
