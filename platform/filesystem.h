#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Whether `path` names an existing directory (symbolic links followed).
bool isDirectory(const std::string &path);

// An entry of a folder listing: its name and whether it is a folder (links followed).
struct FolderEntry
{
    std::string name;
    bool isDir = false;
};

// The entries of folder `path` in the order the file system gives them, as a default directory
// listing has them: hidden entries (names starting with "."), broken links and special files
// (devices, pipes, sockets) left out; a link counts as what it leads to. False, with the
// system's error number in `error`, when the folder cannot be read.
bool listFolder(const std::string &path, std::vector<FolderEntry> &entries, int &error);

// What is at `path` itself; a link is not followed.
enum class EntryKind {
    Missing,   // nothing
    File,      // a regular file
    Folder,
    Other,     // a link, a pipe, a socket or a device node
    Unknown,   // it cannot be looked at
};
EntryKind entryKind(const std::string &path);

// What is at `path` itself, asked once (a link is not followed): its kind, whether it is a
// symbolic link (kind Other), which file it is (device and inode), the user id that owns it,
// and for Unknown the system's error number.
struct EntryStatus
{
    EntryKind kind = EntryKind::Missing;
    bool isLink = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    unsigned owner = 0;
    int error = 0;
};
EntryStatus entryStatus(const std::string &path);

// Whether the entry looked at is another user's: it is there and owned by a user other than
// the one the program runs as.
bool isAnotherUsers(const EntryStatus &status);

// Opens the regular file `path` for writing and closes it again, unchanged and without
// following a link: whether it may be written (and, elsewhere, is not in use). False, with the
// system's error number in `error`, when it cannot be opened or is not a regular file.
bool canOpenFileForWriting(const std::string &path, int &error);

// Removes the entry `path` that is not a folder; a link goes, not what it leads to. False when
// it stays.
bool removeEntry(const std::string &path);

// Creates one directory; true if it was created or already exists as a directory.
bool createDirectory(const std::string &path);

// Creates `path` and every missing parent folder. An empty path succeeds.
bool makeFolders(const std::string &path);

// Makes `path` a folder that only the current user can enter: creates it with mode 0700, or
// takes group and other rights away from an existing folder of ours. False when `path` is a
// link, not a folder, or belongs to another user.
bool makePrivateDirectory(const std::string &path);

// The current user's own private folder in the shared folder `parent`: "<parent>/<prefix>-<uid>"
// (see makePrivateDirectory). When a link or another user's folder holds that name, a new private
// folder "<parent>/<prefix>-<uid>-XXXXXX" takes its place, the same one for the rest of the
// process. Empty when no folder can be made.
std::string makeUserPrivateDirectory(const std::string &parent, const std::string &prefix);

// Creates a new folder "<parent>/<prefix>XXXXXX" that no other call, in this process or another,
// has made, open only to the current user. Empty when it cannot be made.
std::string makeUniqueDirectory(const std::string &parent, const std::string &prefix);

// The permission bits the process takes away from new files (its umask), read without changing it.
unsigned fileCreationMask();

// Size in bytes of an open file stream's file, -1 on failure.
long long openFileSize(std::FILE *file);

} // namespace platform
