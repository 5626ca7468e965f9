#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A stand-in for the desktop client's installer: a small shell script. Called as
// `installer silent INSTALL_DIR [ARGS...]`, it creates INSTALL_DIR/<uninstallerName> (a stand-in
// uninstaller that removes what the installer made, itself included), the client program
// INSTALL_DIR/bin/<clientProgram> (see clientRunLog) and the otherPrograms, then exits with the
// chosen code. A non-zero exit code writes a line to standard error and creates nothing.
class StandInInstaller
{
public:
    struct Options
    {
        int exitCode = 0;
        QString clientProgram = QStringLiteral("kgclient");
        // When not empty: every run appends one line with its arguments, separated by '|'.
        QString argumentLog;
        // Seconds to sleep before doing anything.
        int sleepSeconds = 0;
        // When not empty: every run of the installed client program appends one line with
        // "ran" and its arguments, separated by '|'.
        QString clientRunLog;
        // When not empty: the client program then appends "alive <pid>" to clientRunLog and
        // keeps running until this file exists (60 s at most), as a client outlives the
        // installer; then it writes a line to its standard output and one to its standard error
        // and, when both writes succeeded, appends "wrote" to clientRunLog.
        QString clientHoldFile;
        QString uninstallerName = QStringLiteral("uninst.exe");
        // Further programs, as paths below INSTALL_DIR: each run of one appends "ran PATH" to
        // clientRunLog.
        QStringList otherPrograms;
        // Exits 0 without creating anything, as an installer that ignores the folder it is given.
        bool installNothing = false;
        // The uninstaller removes its whole folder, whatever else is in it, as many real ones do.
        bool uninstallerRemovesFolder = false;
        // After the files above: when above 0, INSTALL_DIR/bin/client.dat of this many KiB (a
        // write that fails, on a full file system, ends the installer with 4 and a line on its
        // standard error); then, when not empty, this file is created (the files are written);
        // then, when not 0, the installer ends with this code and a line on its standard error;
        // else it sleeps this many seconds and ends with 0.
        int fillKiB = 0;
        QString writtenNote;
        int exitCodeAfterWriting = 0;
        int pauseAfterWritingSeconds = 0;
    };

    // The installer's bytes, as a server would serve them.
    static QByteArray script(const Options &options);

    // Writes the installer to path and makes it executable.
    static bool write(const QString &path, const Options &options);
};
