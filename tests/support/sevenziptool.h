#pragma once

#include <QString>
#include <QStringList>

// The 7-Zip command-line program ("7zz", Debian's 7zip package) for building archive fixtures
// at test time.
class SevenZipTool
{
public:
    // The program's path, empty when it is not installed.
    static QString program();
    static bool available() { return !program().isEmpty(); }

    // Runs the program with the arguments in the folder (the current one when empty) and
    // waits for it; true when it exits with 0. Its combined output goes to output if given.
    static bool run(const QStringList &arguments, const QString &workingDirectory = QString(),
                    QString *output = nullptr);
};
