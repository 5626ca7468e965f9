/*
 * Inspects, lists, creates and removes file system entries through POSIX calls, reporting failure
 * by return value and, in places, an errno number. isDirectory follows links, while entryKind,
 * entryStatus and makePrivateDirectory look at the entry itself. The folder makers build on each
 * other: makeFolders runs createDirectory for missing prefixes, and makeUserPrivateDirectory lets
 * makePrivateDirectory accept or refuse a name before it falls back to a random one, remembered
 * under a mutex for the process.
 */
#include "platform/filesystem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

bool isDirectory(const std::string &path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool listFolder(const std::string &path, std::vector<FolderEntry> &entries, int &error)
{
    entries.clear();
    DIR *folder = ::opendir(path.c_str());
    if (folder == nullptr) {
        error = errno;
        return false;
    }
    const int folderFd = ::dirfd(folder);
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart, and
        // the fstatat calls below may have left it set.
        errno = 0;
        const struct dirent *entry = ::readdir(folder);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        // This also drops "." and "..".
        if (entry->d_name[0] == '.')
            continue;
        unsigned char type = entry->d_type;
        struct stat st;
        if (type == DT_UNKNOWN) {
            if (::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // Some file systems report no type, so it is looked up; DT_FIFO stands in for every
            // remaining special kind, all skipped below.
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
        }
        bool isDir = type == DT_DIR;
        if (type == DT_LNK) {
            // A link is listed when it leads somewhere, whatever it leads to.
            if (::fstatat(folderFd, entry->d_name, &st, 0) != 0)
                continue;
            isDir = S_ISDIR(st.st_mode);
        } else if (type != DT_DIR && type != DT_REG) {
            continue;
        }
        entries.push_back(FolderEntry{entry->d_name, isDir});
    }
    ::closedir(folder);
    // A listing that broke off midway is discarded, so callers never see part of a folder.
    if (error != 0)
        entries.clear();
    return error == 0;
}

EntryKind entryKind(const std::string &path)
{
    struct stat st;
    // ENOTDIR counts as missing too: nothing can exist at "a/b" when "a" is a regular file.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Unknown;
    if (S_ISREG(st.st_mode))
        return EntryKind::File;
    return S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::Other;
}

EntryStatus entryStatus(const std::string &path)
{
    EntryStatus status;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        status.error = errno;
        status.kind = errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Unknown;
        return status;
    }
    status.kind = S_ISREG(st.st_mode) ? EntryKind::File : S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::Other;
    status.isLink = S_ISLNK(st.st_mode);
    status.device = static_cast<unsigned long long>(st.st_dev);
    status.inode = static_cast<unsigned long long>(st.st_ino);
    status.owner = static_cast<unsigned>(st.st_uid);
    return status;
}

bool isAnotherUsers(const EntryStatus &status)
{
    // For Missing and Unknown the owner was never filled in and is still 0, which would read as
    // root's.
    return status.kind != EntryKind::Missing && status.kind != EntryKind::Unknown
        && status.owner != static_cast<unsigned>(::geteuid());
}

bool canOpenFileForWriting(const std::string &path, int &error)
{
    // Without blocking: should a pipe have taken the file's place, it is not waited for.
    int fd;
    do {
        // Without O_TRUNC the contents survive the open; O_NOFOLLOW makes a link at the end of the
        // path fail.
        fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    error = regular ? 0 : EINVAL;
    ::close(fd);
    return regular;
}

bool removeEntry(const std::string &path)
{
    return ::unlink(path.c_str()) == 0;
}

bool createDirectory(const std::string &path)
{
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    // The name may have been taken since the caller looked; a folder there, or a link to one, is
    // good enough.
    return errno == EEXIST && isDirectory(path);
}

bool makeFolders(const std::string &path)
{
    if (path.empty())
        return true;
    std::string full = path;
    if (full.back() != '/')
        full += '/';
    // For "/a/b" the text becomes "/a/b/" and the prefixes are "", "/a" and "/a/b"; the empty one
    // is skipped. Parents come first because mkdir creates a single level.
    for (std::string::size_type pos = full.find('/'); pos != std::string::npos;
         pos = full.find('/', pos + 1)) {
        const std::string prefix = full.substr(0, pos);
        if (!prefix.empty() && !isDirectory(prefix) && !createDirectory(prefix))
            return false;
    }
    return true;
}

bool makePrivateDirectory(const std::string &path)
{
    if (path.empty())
        return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    // Checked even after a successful mkdir, and with lstat, so that a link to a folder is refused
    // like a foreign owner.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Only group and other bits are removed: 0755 becomes 0700, while 0550 becomes 0500.
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 0700) != 0)
        return false;
    return true;
}

std::string makeUserPrivateDirectory(const std::string &parent, const std::string &prefix)
{
    const std::string own = parent + "/" + prefix + "-" + std::to_string(::geteuid());
    if (makePrivateDirectory(own))
        return own;

    // Someone else holds the name: a folder no one can have taken before us.
    static std::mutex mutex;
    static std::map<std::string, std::string> replacements;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto it = replacements.find(own);
    // The remembered folder is checked again, and made anew under the same name if it was deleted
    // meanwhile.
    if (it != replacements.end() && makePrivateDirectory(it->second))
        return it->second;
    std::string name = own + "-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so `name` then holds the real path.
    if (::mkdtemp(&name[0]) == nullptr)
        return std::string();
    replacements[own] = name;
    return name;
}

std::string makeUniqueDirectory(const std::string &parent, const std::string &prefix)
{
    std::string name = parent + "/" + prefix + "XXXXXX";
    // An empty parent is refused first, as the name would otherwise land in the root folder.
    if (parent.empty() || ::mkdtemp(&name[0]) == nullptr)
        return std::string();
    return name;
}

long long openFileSize(std::FILE *file)
{
    struct stat st;
    // The size comes from the file itself, so bytes still waiting in the stream's write buffer are
    // not counted.
    if (file == nullptr || ::fstat(::fileno(file), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

unsigned fileCreationMask()
{
    // Setting the mask to read it would leave other threads a moment with another one.
    if (std::FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return mask & 0777;
    }
    // Reached when /proc gives no mask: umask returns the old value only while setting a new one,
    // so it is put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return unsigned(mask) & 0777;
}

} // namespace platform
