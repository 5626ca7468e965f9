#pragma once

#include <QString>
#include <QtGlobal>

// Copying a file's bytes from one open file to another, one chunk at a time, so that the
// caller can stop between chunks.
namespace platform {

struct ChunkCopyResult
{
    qint64 bytes = 0;         // bytes copied by this call; 0 at the end of the input
    bool readFailed = false;
    bool writeFailed = false;
    QString errorText;        // the system's text for a failure
};

// Copies at most `chunkSize` bytes from the current offset of `inFd` to the current offset of
// `outFd` (both advance). The kernel copies between the files while it can (`kernelCopy`, true
// at the start of a file); when it cannot, `kernelCopy` is cleared and this and later chunks
// go through `buffer`, which holds at least `chunkSize` bytes. A partial write is completed.
ChunkCopyResult copyFileChunk(int inFd, int outFd, char *buffer, qint64 chunkSize, bool &kernelCopy);

} // namespace platform
