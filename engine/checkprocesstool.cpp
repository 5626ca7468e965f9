/*
 * Looks up the executable names of each entry among the running processes and keeps the matches in
 * the object, so check() has to run before getRunningList() is read.
 */
#include "engine/checkprocesstool.h"

#include "platform/processlist.h"

CheckProcessTool::CheckProcessTool(const QList<CgProcessEntry> &entries, QObject *parent)
    : QObject(parent)
    , entries(entries)
{
}

bool CheckProcessTool::check()
{
    if (entries.isEmpty())
        return true;

    QStringList running;
    for (const CgProcessEntry &entry : qAsConst(entries)) {
        for (const QString &name : entry.processNames) {
            if (isProcessRunning(name)) {
                running.append(entry.cgName);
                // One match is enough; going on could list the same entry twice.
                break;
            }
        }
    }
    runningList = running;
    // The result does not tell whether anything runs; only the list does.
    return true;
}

bool CheckProcessTool::isProcessRunning(const QString &name) const
{
    // Names are compared as bytes, in full and with their letter case.
    return platform::isProcessNameRunning(name.toUtf8());
}
