#include "platform/filechunkcopy.h"

#include <cerrno>
#include <cstring>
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

} // namespace platform
