/*
 * Generates a shell script that acts as an installer and writes it to disk as an executable. The
 * script runs top to bottom, so the order in which script() appends lines is the order of the
 * installer's actions. The programs it installs are nested in it as here-documents.
 */
#include "tests/support/standininstaller.h"

#include <QFile>

namespace {

// Single-quotes a text for the shell.
QByteArray quoted(const QString &text)
{
    // The shell expands nothing inside single quotes; a quote itself needs closing, escaping and
    // reopening, so it's becomes 'it'\''s'.
    QByteArray bytes = text.toLocal8Bit();
    bytes.replace('\'', "'\\''");
    return '\'' + bytes + '\'';
}

} // namespace

QByteArray StandInInstaller::script(const Options &options)
{
    QByteArray s;
    s += "#!/bin/sh\n";
    s += "# stand-in client installer\n";
    if (!options.argumentLog.isEmpty()) {
        // The braces let one redirection cover the whole line. The separator starts empty, so
        // silent and /opt/x give "silent|/opt/x" with no leading bar.
        s += "{ sep=''; for a in \"$@\"; do printf '%s%s' \"$sep\" \"$a\"; sep='|'; done; echo; } >> "
             + quoted(options.argumentLog) + "\n";
    }
    if (options.sleepSeconds > 0)
        s += "sleep " + QByteArray::number(options.sleepSeconds) + "\n";
    // The lines appended below still end up in the script, but the shell never gets to them after
    // this exit.
    if (options.exitCode != 0) {
        s += "echo 'stand-in installer failed' >&2\n";
        s += "exit " + QByteArray::number(options.exitCode) + "\n";
    }
    if (options.installNothing)
        s += "exit 0\n";
    s += "dir=\"$2\"\n";
    s += "[ -n \"$dir\" ] || { echo 'no install folder' >&2; exit 2; }\n";
    s += "mkdir -p \"$dir/bin\" || exit 3\n";
    // $dir sits in double quotes to expand when the installer runs, while the name is
    // single-quoted; the shell joins both into one word, as in "$dir/"'uninst.exe'.
    const QByteArray uninstaller = "\"$dir/\"" + quoted(options.uninstallerName);
    s += "mkdir -p \"$(dirname " + uninstaller + ")\" || exit 3\n";
    // Quoting the UNINST delimiter keeps the installer's shell from expanding the body, so $0 is
    // the uninstaller's own path when that runs.
    s += "cat > " + uninstaller + " <<'UNINST'\n"
         "#!/bin/sh\n"
         "# stand-in uninstaller\n"
         "here=$(dirname \"$0\")\n"
         + QByteArray(options.uninstallerRemovesFolder ? "rm -rf \"$here\"\n" : "rm -rf \"$here/bin\"\nrm -f \"$0\"\n")
         + "exit 0\n"
           "UNINST\n";
    s += "chmod 755 " + uninstaller + "\n";
    for (const QString &other : options.otherPrograms) {
        const QByteArray path = "\"$dir/\"" + quoted(other);
        QByteArray body = "#!/bin/sh\n";
        if (!options.clientRunLog.isEmpty())
            body += "echo " + quoted(QStringLiteral("ran ") + other) + " >> " + quoted(options.clientRunLog) + "\n";
        s += "mkdir -p \"$(dirname " + path + ")\" || exit 3\n";
        s += "cat > " + path + " <<'OTHER'\n" + body + "OTHER\n";
        s += "chmod 755 " + path + "\n";
    }
    // Written after the other programs, so it replaces one of them that has the same path.
    const QByteArray program = "\"$dir/bin/\"" + quoted(options.clientProgram);
    QByteArray client = "#!/bin/sh\n";
    if (!options.clientRunLog.isEmpty()) {
        client += "{ printf ran; for a in \"$@\"; do printf '|%s' \"$a\"; done; echo; } >> "
                  + quoted(options.clientRunLog) + "\n";
    }
    if (!options.clientHoldFile.isEmpty()) {
        // A hold file needs clientRunLog set as well, because the lines below redirect to it
        // unconditionally.
        const QByteArray log = quoted(options.clientRunLog);
        client += "echo \"alive $$\" >> " + log + "\n";
        // 600 rounds of 0.1 s give the limit of about 60 s.
        client += "i=0\nwhile [ ! -e " + quoted(options.clientHoldFile)
                  + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n";
        // A failed write ends the client here, so "wrote" in the log proves that both streams
        // still accepted output.
        client += "echo 'client output' || exit 1\n";
        client += "echo 'client message' >&2 || exit 1\n";
        client += "echo wrote >> " + log + "\n";
    }
    client += "exit 0\n";
    s += "cat > " + program + " <<'CLIENT'\n" + client + "CLIENT\n";
    s += "chmod 755 " + program + "\n";
    if (options.fillKiB > 0) {
        s += "dd if=/dev/zero of=\"$dir/bin/client.dat\" bs=1024 count=" + QByteArray::number(options.fillKiB)
             + " 2>/dev/null || { echo 'stand-in installer: no room for bin/client.dat' >&2; exit 4; }\n";
    }
    // Comes after every installed file, so once the note exists a test can rely on them being
    // complete.
    if (!options.writtenNote.isEmpty())
        s += ": > " + quoted(options.writtenNote) + "\n";
    if (options.exitCodeAfterWriting != 0) {
        s += "echo 'stand-in installer failed after writing its files' >&2\n";
        s += "exit " + QByteArray::number(options.exitCodeAfterWriting) + "\n";
    }
    if (options.pauseAfterWritingSeconds > 0)
        s += "sleep " + QByteArray::number(options.pauseAfterWritingSeconds) + "\n";
    s += "exit 0\n";
    return s;
}

bool StandInInstaller::write(const QString &path, const Options &options)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = script(options);
    if (file.write(bytes) != bytes.size())
        return false;
    // Linux refuses to execute a file that is still open for writing.
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                               | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                               | QFileDevice::ExeOther);
}
