/*
 * Makes an exFAT file system in an image file and mounts it, step by step in the constructor. The
 * first step that fails stores its reason in error and ends the constructor with mounted still
 * false. The destructor reads mounted and loopDevice to undo just the steps that were completed.
 */
#include "tests/support/exfatfolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

ExfatFolder::ExfatFolder(int megabytes)
{
    if (::geteuid() != 0) {
        error = QStringLiteral("mounting a file system needs root");
        return;
    }
    for (const char *tool : {"mkfs.exfat", "losetup", "mount.exfat-fuse"}) {
        // The PATH of a session may lack the sbin folders where such tools are often installed.
        // The second search covers them, and run() adds the same folders for the child process.
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()
            && QStandardPaths::findExecutable(QLatin1String(tool), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                   .isEmpty()) {
            error = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
            return;
        }
    }
    if (!dir.isValid() || !QFile::exists(QStringLiteral("/dev/fuse"))) {
        error = QStringLiteral("no temporary folder or no /dev/fuse");
        return;
    }
    const QString image = dir.filePath(QStringLiteral("exfat.img"));
    QFile file(image);
    // Shifting by 20 turns megabytes into bytes: 64 becomes 67108864. The cast comes first so that
    // large sizes do not overflow int.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(megabytes) << 20)) {
        error = QStringLiteral("cannot make the image: %1").arg(file.errorString());
        return;
    }
    file.close();
    mountPoint = dir.filePath(QStringLiteral("mounted"));
    QDir().mkpath(mountPoint);
    if (!run(QStringLiteral("mkfs.exfat"), {image}) || !run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, &loopDevice))
        return;
    // losetup prints the device it chose followed by a newline, which must go before the name is
    // used as an argument.
    loopDevice = loopDevice.trimmed();
    if (!run(QStringLiteral("mount.exfat-fuse"), {loopDevice, mountPoint}))
        return;
    mounted = true;
}

ExfatFolder::~ExfatFolder()
{
    // Unmounting comes first, as the device is in use until then. The image goes last, because the
    // QTemporaryDir member is destroyed after this body.
    if (mounted)
        run(QStringLiteral("umount"), {mountPoint});
    if (!loopDevice.isEmpty())
        run(QStringLiteral("losetup"), {QStringLiteral("-d"), loopDevice});
}

bool ExfatFolder::run(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), env.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = QStringLiteral("%1 failed: %2%3")
                    .arg(program, process.errorString(), QString::fromLocal8Bit(process.readAllStandardError()));
        if (process.state() != QProcess::NotRunning)
            process.kill();
        // Waits for the killed process to end, so that the QProcess is not destroyed while its
        // program is running.
        process.waitForFinished(5000);
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return true;
}
