#include "tests/support/sevenzippackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

const char *const kProgram = "7zz";

} // namespace

bool SevenZipPackage::available()
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(kProgram)).isEmpty();
}

bool SevenZipPackage::pack(const QString &sourceDir, const QString &archivePath, QString *error)
{
    const QString target = QFileInfo(archivePath).absoluteFilePath();
    QFile::remove(target);
    QDir().mkpath(QFileInfo(target).absolutePath());

    QProcess process;
    process.setWorkingDirectory(sourceDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromLatin1(kProgram),
                  {QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-bd"), QStringLiteral("-y"),
                   target, QStringLiteral(".")});
    const bool finished = process.waitForStarted(10000) && process.waitForFinished(60000);
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
        && QFileInfo(target).isFile())
        return true;
    if (error)
        *error = QStringLiteral("7zz failed (%1): %2")
                     .arg(process.errorString(), QString::fromLocal8Bit(process.readAll()));
    return false;
}

bool SevenZipPackage::packFiles(const QMap<QString, QByteArray> &files, const QString &stagingDir,
                                const QString &archivePath, QString *error)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = QDir(stagingDir).filePath(it.key());
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(it.value()) != it.value().size()) {
            if (error)
                *error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
    }
    return pack(stagingDir, archivePath, error);
}
