/*
 * Finds a folder's final output by elimination among its bind pairs.
 */
#include "archive/sevenzipfolder.h"

namespace Archive7z {

int SevenZipFolder::mainOutStream() const
{
    int found = -1;
    for (size_t out = 0; out < unpackSizes.size(); ++out) {
        bool bound = false;
        // Two coders with the pair (0, 1) leave out stream 0 as the folder's data.
        for (const auto &pair : bindPairs)
            bound = bound || pair.second == out;
        if (bound)
            continue;
        if (found >= 0)
            return -1;
        found = int(out);
    }
    return found;
}

quint64 SevenZipFolder::unpackSize() const
{
    const int out = mainOutStream();
    return out >= 0 ? unpackSizes[size_t(out)] : 0;
}

} // namespace Archive7z
