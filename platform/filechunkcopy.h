#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>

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

struct FileReplaceResult
{
    enum Outcome {
        Copied,
        Stopped,             // the stop flag was set: the target is as it was
        SourceOpenFailed,
        TargetOpenFailed,    // the target cannot be written, or no new file can be made beside it
        ReadFailed,
        WriteFailed,
        ReplaceFailed,       // the new file could not take the target's place
    };
    Outcome outcome = Copied;
    QString errorText;       // the system's text for a failure
};

// Copies the file `source` to `target` (encoded file names) so that `target` is at every moment
// either the old file or the whole new one: the bytes go into a new file beside the target,
// which then takes the target's name. The new file gets the source's permission bits masked by
// the umask. An existing target that this process may not write is left alone. On any failure
// or stop the new file is removed again. `buffer` holds `bufferSize` bytes for files that the
// kernel cannot copy itself; `stop` is read between chunks. A source that is no regular file
// (a pipe, a device) is refused without waiting on it. `temporary`, when given, is the name (in
// the target's folder) under which the new file is made when it needs one before it takes the
// target's name; the name must be free.
FileReplaceResult replaceWithCopy(const QByteArray &source, const QByteArray &target, char *buffer,
                                  qint64 bufferSize, const std::atomic<bool> &stop,
                                  const QByteArray &temporary = QByteArray());

// Gives the entry `path` (a regular file or a symbolic link, never followed) the second name
// `copy`, which must be free: a hard link, or where that cannot be (another file system, none
// with hard links) a copy that appears whole or not at all, a link made again as a link. False,
// with errno, when there is no second name.
bool keepSecondName(const QByteArray &path, const QByteArray &copy);

// Puts the entry kept under the second name `copy` back at `path`, replacing what is there
// (never a folder): renamed where both are on one file system, else made again beside `path`
// under `temporary` (which must be free) and renamed onto it; `copy` then goes. False, with
// errno, when `path` is not as it was.
bool putBackSecondName(const QByteArray &copy, const QByteArray &path, const QByteArray &temporary);

} // namespace platform
