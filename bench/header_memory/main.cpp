// Peak memory for an archive of many empty files: "7zz a" packs a tree of a million empty files
// (a header of a few hundred KB), then Archive7z::extractArchive and "7zz x" unpack it, each in a
// child process of its own whose peak resident size the system reports. Prints both peaks and
// their ratio (ours / 7zz; below 1 is better). Then a header that lists more items than the
// reader takes: only our reader runs, and ends with its failure text.
//
// Usage: bench_header_memory [--files N] [--work FOLDER] [--archive FILE]
//   --archive FILE: use that archive if it exists, else make it there and keep it.

#include "archive/archive7z.h"
#include "archive/sevenzipexception.h"
#include "childrun.h"
#include "tests/support/sevenzipbytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Runs the command and reports its exit, time and peak resident size.
ChildRun::Outcome measure(const QStringList &command)
{
    return ChildRun::run(command.first(), command.mid(1));
}

// The child side: extracts the archive, prints the failure text, exits 0 on success.
int extract(const QString &archive, const QString &target)
{
    Archive7z::registerCodecs();
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    try {
        Archive7z::extractArchive(&file, target);
    } catch (const Archive7z::SevenZipException &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}

bool makeTree(const QString &root, int files)
{
    for (int i = 0; i < files; ++i) {
        const QString folder = QString("%1/d%2").arg(root).arg(i / 1000);
        if (i % 1000 == 0 && !QDir().mkpath(folder))
            return false;
        QFile file(QString("%1/f%2").arg(folder).arg(i));
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

// A 7z archive with a plain header listing count empty files with one-letter names.
QByteArray manyEmptyFiles(quint64 count)
{
    return SevenZipBytes::archive(QByteArray(), SevenZipBytes::emptyFilesHeader(count, true));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == "--extract")
        return extract(args.at(2), args.at(3));

    int files = 1000000;
    QString workRoot;
    QString archivePath;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == "--files")
            files = args.at(i + 1).toInt();
        else if (args.at(i) == "--work")
            workRoot = args.at(i + 1);
        else if (args.at(i) == "--archive")
            archivePath = args.at(i + 1);
    }
    const QString sevenZip = QStandardPaths::findExecutable("7zz");
    if (sevenZip.isEmpty()) {
        std::fprintf(stderr, "7zz is not installed (Debian package 7zip)\n");
        return 2;
    }
    std::unique_ptr<QTemporaryDir> work(workRoot.isEmpty() ? new QTemporaryDir
                                                           : new QTemporaryDir(workRoot + "/header-memory-XXXXXX"));
    if (!work->isValid())
        return 2;
    if (archivePath.isEmpty())
        archivePath = work->filePath("empty-files.7z");

    if (!QFileInfo::exists(archivePath)) {
        QElapsedTimer timer;
        timer.start();
        const QString tree = work->filePath("tree");
        if (!makeTree(tree, files))
            return 2;
        QProcess pack;
        pack.setWorkingDirectory(tree);
        pack.start(sevenZip, { "a", "-bd", "-y", archivePath, "." });
        pack.waitForFinished(-1);
        if (pack.exitCode() != 0) {
            std::fprintf(stderr, "7zz a failed\n");
            return 2;
        }
        QDir(tree).removeRecursively();
        std::printf("archive: %d empty files in %d folders, %.0f KB, made in %.1f s\n", files, (files + 999) / 1000,
                    double(QFileInfo(archivePath).size()) / 1024.0, double(timer.elapsed()) / 1000.0);
    }

    const QString self = QCoreApplication::applicationFilePath();
    const ChildRun::Outcome reference = measure({ sevenZip, "x", "-bd", "-y", "-o" + work->filePath("out-7zz"), archivePath });
    QDir(work->filePath("out-7zz")).removeRecursively();
    const ChildRun::Outcome ours = measure({ self, "--extract", archivePath, work->filePath("out-ours") });
    QDir(work->filePath("out-ours")).removeRecursively();
    if (!reference.ok || !ours.ok) {
        std::fprintf(stderr, "an extraction failed (7zz %d, ours %d)\n", int(reference.ok), int(ours.ok));
        return 1;
    }
    std::printf("7zz x          peak %.1f MB  %.1f s\n", reference.peakMegabytes, reference.seconds);
    std::printf("extractArchive peak %.1f MB  %.1f s\n", ours.peakMegabytes, ours.seconds);
    std::printf("peak memory ratio (ours / 7zz): %.2f\n", ours.peakMegabytes / reference.peakMegabytes);

    // A header listing more items than the reader takes (four million, a plain header of 16 MB).
    const QString tooMany = work->filePath("too-many.7z");
    {
        QFile out(tooMany);
        if (!out.open(QIODevice::WriteOnly) || out.write(manyEmptyFiles(4000000)) < 0)
            return 2;
    }
    const ChildRun::Outcome refused = measure({ self, "--extract", tooMany, work->filePath("out-too-many") });
    std::printf("4,000,000 items: refused %s, peak %.1f MB  %.2f s\n", refused.ok ? "no" : "yes", refused.peakMegabytes,
                refused.seconds);
    return refused.ok ? 1 : 0;
}
