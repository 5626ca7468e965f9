#include "platform/filechunkcopy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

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

QByteArray folderOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    return slash >= 0 ? path.left(slash + 1) : QByteArray();
}

// A name in the folder of `target` that nothing has; `make` creates something under it and
// returns -1 with errno EEXIST when the name was taken meanwhile.
template <typename Make>
int makeBeside(const QByteArray &target, QByteArray *name, Make make)
{
    static const long pid = long(::getpid());
    const QByteArray folder = folderOf(target);
    char tail[64];
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(tail, sizeof tail, ".awcopy-%ld-%u", pid, replacementCounter++);
        *name = folder + static_cast<const char *>(tail);
        const int result = make(name->constData());
        if (result >= 0 || errno != EEXIST)
            return result;
    }
    return -1;
}

// A new file in the folder of `target`, under a hidden name of its own (or the one given in
// `fixed`); -1 and errno on failure.
int createBeside(const QByteArray &target, mode_t mode, QByteArray *name, const QByteArray &fixed)
{
    if (!fixed.isEmpty()) {
        *name = fixed;
        return openNoInterrupt(fixed.constData(), O_WRONLY | O_CREAT | O_EXCL, mode);
    }
    return makeBeside(target, name, [mode](const char *path) {
        return openNoInterrupt(path, O_WRONLY | O_CREAT | O_EXCL, mode);
    });
}

// A file without a name in the folder of `target`: nothing of it is left if we die before it
// gets one. -1 where the file system has no such files.
int createUnnamedBeside(const QByteArray &target, mode_t mode)
{
    const QByteArray folder = folderOf(target);
    return openNoInterrupt(folder.isEmpty() ? "." : folder.constData(), O_TMPFILE | O_WRONLY, mode);
}

enum class Naming { Done, NeedsReplace, Unsupported, Failed };

// Whether the kernel lets us name our own unnamed file straight from its descriptor; older
// kernels allow that only to privileged callers, and the file is then named through /proc.
std::atomic<bool> linkByDescriptor{true};

// Gives the unnamed file `fd` the name `path`; -1 and errno on failure.
int linkUnnamed(int fd, const char *path)
{
    if (linkByDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM)
            return -1;
    }
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    const int linked = ::linkat(AT_FDCWD, procPath, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
    if (linked == 0)
        linkByDescriptor.store(false, std::memory_order_relaxed);
    return linked;
}

// Gives the unnamed file `fd` the target's name, or, when the target exists, a temporary name
// beside it (`temporary`) to be renamed over the target.
Naming nameUnnamed(int fd, const QByteArray &target, QByteArray *temporary, const QByteArray &fixed)
{
    if (linkUnnamed(fd, target.constData()) == 0)
        return Naming::Done;
    if (errno != EEXIST) {
        const int error = errno;
        const bool noProc = error == ENOENT && ::access("/proc/self/fd", F_OK) != 0;
        errno = error;
        return noProc ? Naming::Unsupported : Naming::Failed;
    }
    int linked;
    if (fixed.isEmpty()) {
        linked = makeBeside(target, temporary, [fd](const char *path) { return linkUnnamed(fd, path); });
    } else {
        *temporary = fixed;
        linked = linkUnnamed(fd, fixed.constData());
    }
    if (linked != 0) {
        temporary->clear();
        return Naming::Failed;
    }
    return Naming::NeedsReplace;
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
            // The size it had when it was opened: no call is spent on finding the end.
            if (size > 0 && total >= size)
                return FileReplaceResult();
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
                                  qint64 bufferSize, const std::atomic<bool> &stop, const QByteArray &fixedTemporary)
{
    if (stop)
        return FileReplaceResult{FileReplaceResult::Stopped, QString()};
    // Opened without waiting: a pipe put in a file's place must not hold the copy. A file
    // another program holds a lease on is a regular file: that wait ends.
    int in = openNoInterrupt(source.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (in < 0 && errno == EWOULDBLOCK)
        in = openNoInterrupt(source.constData(), O_RDONLY | O_NOCTTY);
    if (in < 0)
        return failure(FileReplaceResult::SourceOpenFailed, errno);
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(in);
        return failure(FileReplaceResult::SourceOpenFailed, error);
    }
    // The owner keeps the right to write, so that a reinstall can replace the file.
    const mode_t mode = (st.st_mode & 0777) | S_IWUSR;
    const qint64 size = S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;

    // The new file is written without a name where the file system allows it, else under a
    // temporary name; either way it takes the target's name only once it is whole.
    QByteArray temporary;
    int out = createUnnamedBeside(target, mode);
    bool unnamed = out >= 0;
    if (!unnamed)
        out = createBeside(target, mode, &temporary, fixedTemporary);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return failure(FileReplaceResult::TargetOpenFailed, error);
    }

    FileReplaceResult result = copyContent(in, out, size, buffer, bufferSize, stop);
    bool replace = !unnamed;
    if (result.outcome == FileReplaceResult::Copied && unnamed) {
        switch (nameUnnamed(out, target, &temporary, fixedTemporary)) {
        case Naming::Done:
            break;
        case Naming::NeedsReplace:
            replace = true;
            break;
        case Naming::Unsupported:
            // No way to name it here: copy again into a named file.
            ::close(out);
            out = ::lseek(in, 0, SEEK_SET) == 0 ? createBeside(target, mode, &temporary, fixedTemporary) : -1;
            if (out < 0) {
                const int error = errno;
                ::close(in);
                return failure(FileReplaceResult::TargetOpenFailed, error);
            }
            replace = true;
            result = copyContent(in, out, size, buffer, bufferSize, stop);
            break;
        case Naming::Failed:
            result = failure(FileReplaceResult::TargetOpenFailed, errno);
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0 && result.outcome == FileReplaceResult::Copied)
        result = failure(FileReplaceResult::WriteFailed, errno);

    if (result.outcome == FileReplaceResult::Copied && replace) {
        // Renaming would replace a file that may not be written to; such a file stays.
        if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
            result = failure(FileReplaceResult::TargetOpenFailed, errno);
        else if (::rename(temporary.constData(), target.constData()) != 0)
            result = failure(FileReplaceResult::ReplaceFailed, errno);
    }
    if (result.outcome != FileReplaceResult::Copied && !temporary.isEmpty())
        ::unlink(temporary.constData());
    return result;
}

namespace {

// Makes the link `path` again at `copy` (not following it).
bool copyLink(const QByteArray &path, const QByteArray &copy)
{
    std::vector<char> target(4096);
    for (;;) {
        const ssize_t length = ::readlink(path.constData(), target.data(), target.size());
        if (length < 0)
            return false;
        if (size_t(length) < target.size()) {
            target[size_t(length)] = 0;
            break;
        }
        target.resize(target.size() * 2);
    }
    return ::symlink(target.data(), copy.constData()) == 0;
}

bool isLink(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

bool keepSecondName(const QByteArray &path, const QByteArray &copy)
{
    if (::linkat(AT_FDCWD, path.constData(), AT_FDCWD, copy.constData(), 0) == 0)
        return true;
    if (errno != EXDEV && errno != EPERM && errno != EMLINK)
        return false;
    if (isLink(path))
        return copyLink(path, copy);
    std::vector<char> buffer(32768);
    const std::atomic<bool> noStop{false};
    const FileReplaceResult result = replaceWithCopy(path, copy, buffer.data(), qint64(buffer.size()), noStop);
    if (result.outcome == FileReplaceResult::Copied)
        return true;
    errno = EIO;
    return false;
}

bool putBackSecondName(const QByteArray &copy, const QByteArray &path, const QByteArray &temporary)
{
    if (::rename(copy.constData(), path.constData()) == 0) {
        // Two names of one file: rename leaves both.
        struct stat st;
        if (::lstat(copy.constData(), &st) == 0)
            ::unlink(copy.constData());
        return true;
    }
    if (errno != EXDEV)
        return false;
    ::unlink(temporary.constData());
    bool made;
    if (isLink(copy)) {
        made = copyLink(copy, temporary) && ::rename(temporary.constData(), path.constData()) == 0;
    } else {
        std::vector<char> buffer(32768);
        const std::atomic<bool> noStop{false};
        // What is at the path now is the copy's own file: it may be replaced.
        made = replaceWithCopy(copy, path, buffer.data(), qint64(buffer.size()), noStop, temporary).outcome
            == FileReplaceResult::Copied;
    }
    if (!made) {
        const int error = errno;
        ::unlink(temporary.constData());
        errno = error;
        return false;
    }
    ::unlink(copy.constData());
    return true;
}

} // namespace platform
