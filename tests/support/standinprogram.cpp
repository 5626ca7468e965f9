/*
 * Builds a shell script line by line through chained calls, writes it as an executable and reads
 * back what its runs recorded. Lines run in the order they were added, so whatever is chained
 * after sleepSeconds or exitWith is never reached. recordArguments and readCalls share a text
 * format, so the two must change together.
 */
#include "tests/support/standinprogram.h"

#include <QFile>

StandInProgram::StandInProgram(const QString &path)
    : programPath(path)
{
}

QString StandInProgram::quoted(const QString &text)
{
    QString result = text;
    result.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + result + QLatin1Char('\'');
}

StandInProgram &StandInProgram::recordArguments(const QString &file)
{
    // Arguments a and "b c" add the rows [a], [b c] and --. A call without arguments adds just --,
    // which readCalls returns as an empty list.
    lines << QStringLiteral("{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; echo --; } >> %1").arg(quoted(file));
    return *this;
}

StandInProgram &StandInProgram::recordPid(const QString &file)
{
    // Overwrites the file, so it holds the id of the latest run.
    lines << QStringLiteral("echo $$ > %1").arg(quoted(file));
    return *this;
}

StandInProgram &StandInProgram::writeStdout(const QString &text)
{
    // Passing the text as data for %s keeps its percent signs and backslashes as they are; no
    // newline is added.
    lines << QStringLiteral("printf '%s' %1").arg(quoted(text));
    return *this;
}

StandInProgram &StandInProgram::writeStderr(const QString &text)
{
    lines << QStringLiteral("printf '%s' %1 >&2").arg(quoted(text));
    return *this;
}

StandInProgram &StandInProgram::createFile(const QString &shellPath)
{
    // Inserted without quoting so that $2 can expand, which leaves quoting against spaces to the
    // caller.
    lines << QStringLiteral("mkdir -p \"$(dirname %1)\" && : > %1").arg(shellPath);
    return *this;
}

StandInProgram &StandInProgram::sleepSeconds(int seconds)
{
    lines << QStringLiteral("exec sleep %1").arg(seconds);
    return *this;
}

StandInProgram &StandInProgram::exitWith(int code)
{
    lines << QStringLiteral("exit %1").arg(code);
    return *this;
}

bool StandInProgram::write() const
{
    QFile file(programPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QString text = QStringLiteral("#!/bin/sh\n") + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    if (file.write(text.toLocal8Bit()) < 0)
        return false;
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                               | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}

QList<QStringList> StandInProgram::readCalls(const QString &file)
{
    QList<QStringList> calls;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return calls;
    QStringList current;
    const QStringList rows = QString::fromLocal8Bit(in.readAll()).split(QLatin1Char('\n'));
    for (const QString &row : rows) {
        // An argument "--" is stored as [--], so it can't be mistaken for this end mark. Rows with
        // no mark after them, as from a call still being recorded, are dropped.
        if (row == QLatin1String("--")) {
            calls << current;
            current.clear();
        } else if (row.startsWith(QLatin1Char('[')) && row.endsWith(QLatin1Char(']'))) {
            current << row.mid(1, row.size() - 2);
        }
    }
    return calls;
}

qint64 StandInProgram::readPid(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return 0;
    // Text that isn't a number, such as a still empty file, gives 0, the same as a missing file.
    return in.readAll().trimmed().toLongLong();
}
