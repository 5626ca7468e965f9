/*
 * Runs one extraction and turns its outcome into a string, so that a test can compare text instead
 * of catching exceptions.
 */
#include "tests/support/archiveextraction.h"

#include "archive/archive7z.h"
#include "archive/sevenzipexception.h"

#include <QFile>

QString ArchiveExtraction::failure(const QString &archive, const QString &target)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return "the test could not open " + archive;
    try {
        Archive7z::extractArchive(&file, target);
    } catch (const Archive7z::SevenZipException &e) {
        // Null is reserved for success, so a null message becomes an empty string.
        return e.message().isNull() ? QString("") : e.message();
    }
    return QString();
}
