#include "platform/filechunkcopy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

ChunkCopyResult copyThroughBuffer(int inFd, int outFd, char *buffer, qint64 chunkSize)
{
    ChunkCopyResult result;
    ssize_t got;
    do {
        got = ::read(inFd, buffer, size_t(chunkSize));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        result.readFailed = true;
        result.errorText = systemErrorText(errno);
        return result;
    }
    ssize_t done = 0;
    while (done < got) {
        const ssize_t put = ::write(outFd, buffer + done, size_t(got - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            result.writeFailed = true;
            result.errorText = systemErrorText(put < 0 ? errno : ENOSPC);
            result.bytes = done;
            return result;
        }
        done += put;
    }
    result.bytes = got;
    return result;
}

// The kernel copies this much between two stop checks; no buffer of ours is involved.
const size_t kernelChunk = size_t(8) << 20;

std::atomic<unsigned> replacementCounter{0};

int openNoInterrupt(const char *path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A new file in the folder of `target`, under a hidden name of its own; -1 and errno on failure.
int createBeside(const QByteArray &target, mode_t mode, QByteArray *name)
{
    const int slash = target.lastIndexOf('/');
    const QByteArray folder = slash >= 0 ? target.left(slash + 1) : QByteArray();
    char tail[64];
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(tail, sizeof tail, ".awcopy-%ld-%u", long(::getpid()), replacementCounter++);
        *name = folder + static_cast<const char *>(tail);
        const int fd = openNoInterrupt(name->constData(), O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

FileReplaceResult failure(FileReplaceResult::Outcome outcome, int error)
{
    FileReplaceResult result;
    result.outcome = outcome;
    result.errorText = systemErrorText(error);
    return result;
}

// Copies everything from `in` to `out`; `size` is what the source claims to hold.
FileReplaceResult copyContent(int in, int out, qint64 size, char *buffer, qint64 bufferSize,
                              const std::atomic<bool> &stop)
{
    qint64 total = 0;
    bool kernelCopy = true;
    while (kernelCopy) {
        if (stop)
            return FileReplaceResult{FileReplaceResult::Stopped, QString()};
        ssize_t copied;
        do {
            copied = ::copy_file_range(in, nullptr, out, nullptr, kernelChunk, 0);
        } while (copied < 0 && errno == EINTR);
        if (copied > 0) {
            total += copied;
            continue;
        }
        if (copied == 0 && total >= size)
            return FileReplaceResult();
        // The kernel cannot copy between these files, some file systems claim an end that is
        // not there, or a side failed: the buffer finds the end, or which side failed.
        kernelCopy = false;
    }
    for (;;) {
        if (stop)
            return FileReplaceResult{FileReplaceResult::Stopped, QString()};
        const ChunkCopyResult chunk = copyThroughBuffer(in, out, buffer, bufferSize);
        if (chunk.readFailed)
            return FileReplaceResult{FileReplaceResult::ReadFailed, chunk.errorText};
        if (chunk.writeFailed)
            return FileReplaceResult{FileReplaceResult::WriteFailed, chunk.errorText};
        if (chunk.bytes == 0)
            return FileReplaceResult();
    }
}

} // namespace

ChunkCopyResult copyFileChunk(int inFd, int outFd, char *buffer, qint64 chunkSize, bool &kernelCopy)
{
    if (kernelCopy) {
        ssize_t copied;
        do {
            copied = ::copy_file_range(inFd, nullptr, outFd, nullptr, size_t(chunkSize), 0);
        } while (copied < 0 && errno == EINTR);
        if (copied > 0) {
            ChunkCopyResult result;
            result.bytes = copied;
            return result;
        }
        // The kernel cannot copy between these files (or some file systems claim an end that
        // is not there, or it failed): the buffer tells the end and which side failed.
        kernelCopy = false;
    }
    return copyThroughBuffer(inFd, outFd, buffer, chunkSize);
}

FileReplaceResult replaceWithCopy(const QByteArray &source, const QByteArray &target, char *buffer,
                                  qint64 bufferSize, const std::atomic<bool> &stop)
{
    if (stop)
        return FileReplaceResult{FileReplaceResult::Stopped, QString()};
    const int in = openNoInterrupt(source.constData(), O_RDONLY);
    if (in < 0)
        return failure(FileReplaceResult::SourceOpenFailed, errno);
    struct stat st;
    if (::fstat(in, &st) != 0) {
        const int error = errno;
        ::close(in);
        return failure(FileReplaceResult::SourceOpenFailed, error);
    }
    // Renaming would replace a file that may not be written to; such a file stays.
    if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        const int error = errno;
        ::close(in);
        return failure(FileReplaceResult::TargetOpenFailed, error);
    }
    QByteArray temporary;
    const int out = createBeside(target, st.st_mode & 0777, &temporary);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return failure(FileReplaceResult::TargetOpenFailed, error);
    }

    FileReplaceResult result = copyContent(in, out, qint64(st.st_size), buffer, bufferSize, stop);
    ::close(in);
    if (::close(out) != 0 && result.outcome == FileReplaceResult::Copied)
        result = failure(FileReplaceResult::WriteFailed, errno);
    if (result.outcome == FileReplaceResult::Copied && ::rename(temporary.constData(), target.constData()) != 0)
        result = failure(FileReplaceResult::ReplaceFailed, errno);
    if (result.outcome != FileReplaceResult::Copied)
        ::unlink(temporary.constData());
    return result;
}

} // namespace platform
