#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Programs of this platform: how their files are named and how one is started on its own.
namespace platform {

// The file name suffix that marks a program: none here (".exe" on Windows).
QString programSuffix();

// Starts `program` with `arguments` as a process of its own that outlives this one: in a new
// session, its standard streams on the null device, none of this process's other files open.
// True once the program runs; otherwise false with the system's reason in *error (for example
// "Exec format error" or "Permission denied").
bool startDetachedProgram(const QString &program, const QStringList &arguments, QString *error);

// A child process that leads a process group of its own, so that whatever it starts (and does
// not move out of the group on purpose) can be ended together with it.
class GroupProcess : public QProcess
{
public:
    explicit GroupProcess(QObject *parent = nullptr);

    // Kills the program and every process of its group. Nothing happens once the program has
    // ended: what it left running then is no longer its to answer for.
    void killGroup();

protected:
    void setupChildProcess() override;
};

} // namespace platform
