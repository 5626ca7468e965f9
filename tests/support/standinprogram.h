#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A small shell script standing in for an outside program (an installer, an uninstaller, a
// command): built step by step, written executable, run as a real child process.
class StandInProgram
{
public:
    explicit StandInProgram(const QString &path);

    // Appends the arguments of each call to `file`: one "[arg]" line per argument, then "--".
    StandInProgram &recordArguments(const QString &file);
    // Writes the process id to `file` (kept by sleepSeconds, which replaces the shell).
    StandInProgram &recordPid(const QString &file);
    StandInProgram &writeStdout(const QString &text);
    StandInProgram &writeStderr(const QString &text);
    // Creates an empty file at `shellPath`, a shell word that may use the arguments ("$2/x").
    StandInProgram &createFile(const QString &shellPath);
    // Replaces the shell by sleep, so that killing the program leaves nothing behind.
    StandInProgram &sleepSeconds(int seconds);
    StandInProgram &exitWith(int code);

    bool write() const;
    QString path() const { return programPath; }

    static QString quoted(const QString &text);
    // The recorded calls, each an argument list.
    static QList<QStringList> readCalls(const QString &file);
    static qint64 readPid(const QString &file);

private:
    QString programPath;
    QStringList lines;
};
