#pragma once

#include <QString>

#include <functional>

// Rewrites the attributes stored in a 7z archive, as tests need ones 7zz does not write (Windows
// attributes alone, modes its own user could not pack). The archive must have been packed with
// an uncompressed header (7zz switch -mhc=off) and every item must have attributes.
class StoredAttributes
{
public:
    // Replaces each item's attributes by change(item index, attributes) and makes the header's
    // checksums match again; false when the archive is not of that shape.
    static bool rewrite(const QString &archive, const std::function<quint32(int, quint32)> &change);
};
