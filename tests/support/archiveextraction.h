#pragma once

#include <QString>

// Unpacks an archive with the program's archive reader, for tests that look at the outcome.
class ArchiveExtraction
{
public:
    // The message of the extraction's failure ("" for a failure without one), or a null string
    // when it succeeded.
    static QString failure(const QString &archive, const QString &target);
};
