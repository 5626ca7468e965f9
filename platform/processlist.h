#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The processes running on this machine, read from the proc file system.
namespace platform {

// The executable file name of the process whose proc folder is `procDir` (for example
// "/proc/42"): the base name of its "exe" link, else the base name of the first argument of
// its command line, else its command name. Raw bytes as the system holds them; empty when
// nothing can be read (the process has gone).
QByteArray processExecutableName(const QString &procDir);

// The executable file name of every running process, one entry per process.
QList<QByteArray> runningProcessNames(const QString &procRoot = QStringLiteral("/proc"));

// True when some running process's executable file name equals `name` byte for byte.
// An empty name never matches.
bool isProcessNameRunning(const QByteArray &name, const QString &procRoot = QStringLiteral("/proc"));

} // namespace platform
