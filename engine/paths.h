#pragma once

#include <QJsonObject>
#include <QString>

// Folders, paths and small services shared by the engine and the dialogs. None of them keeps
// state; they work from the environment, the file system, the registry store and WSConfig.
// Folder creation is best effort: a failure shows later, when a file in the folder is opened.

// The data folder: the application-data root, "Kestrelgrid", "Plugin-client"; created.
QString dataDir();

// dataDir() + separator + name; created.
QString dataSubDir(const QString &name);

// The item's "file_list.json" under the data folder, with "/" separators. The item's folder
// is created, the file is not.
QString fileListPath(const QString &name);

// The root of the unpack folders: "Kestrelgrid" and "Plugin-client" in the user's own private
// folder under the system temporary folder ("addonwright-<uid>"); created. Empty when no private
// folder can be had.
QString unpackRoot();

// The item's unpack folder: unpackRoot() + separator + name; created. Empty when no private
// folder can be had.
QString tempSubDir(const QString &name);

// A new folder below the item's unpack folder that no other call returns, in this process or
// another; created, open only to the user. Empty when it cannot be made.
QString newUnpackDir(const QString &name);

// Removes `path` and everything below it. A link is removed, never followed; folders that deny
// their owner reading, writing or searching are opened first. True when nothing is left.
bool removeTree(const QString &path);

// Removes everything below the folder `path` as removeTree does, and keeps the folder. True when
// it is an empty folder afterwards.
bool emptyFolder(const QString &path);

// a + separator + b, nothing more.
QString joinPath(const QString &a, const QString &b);

// URL of a file on the distribution server: host URL + "/desktop/vedediz//" + name.
QString serverFileUrl(const QString &name);

// A special-folder name (containing "CSIDL_") or an environment variable's name turned into
// a folder, which is created (one level) when missing. Empty when it names nothing.
QString resolvePath(const QString &text);

// The folder of the special-folder name (see csidlFromName); empty on failure.
QString specialFolderPath(const QString &name);

// The CSIDL number of a special-folder name, compared exactly; 0 (the desktop) for any
// other text.
int csidlFromName(const QString &name);

// A value of the current user's uninstall entry `key` in the registry, as text; empty when
// the entry or value is missing.
QString readUninstallValue(const QString &key, const QString &valueName);

// Reads a JSON file into `object` (NUL characters are dropped first). False, with `object`
// untouched, when the file cannot be opened or parsed; `error`, when given, then receives the
// reason. A JSON array gives an empty object.
bool readJson(const QString &path, QJsonObject &object, QString *error = nullptr);

// Writes `object` as compact JSON. The folder is created; the old file is replaced only once
// the new one is complete. False when any step fails, the old file then being untouched;
// `error`, when given, then receives the system's reason (it is cleared on success).
bool writeJson(const QString &path, const QJsonObject &object, QString *error = nullptr);

// Compares two dotted version texts of up to four numbers ("1.0.0.5"): the first non-zero
// difference of the parts, a minus b, or 0. Missing or unreadable parts count as 0.
int compareVersion(const QString &a, const QString &b);

// A folder the user typed, as the one folder it names, cleaned once here: white space around it
// goes, "~" and "~/x" stand for the home folder, "/a//b/" is "/a/b". A path that does not name
// its place on its own (a relative one, "~name") or that holds a control character (a pasted
// line break, a tab) is refused: the result is then empty, as it is for blank text.
QString absoluteFolder(const QString &typed);

// Whether `text` holds a control character (a line break, a tab, ...).
bool hasControlCharacter(const QString &text);

// Whether one of the folders `a` and `b` is the other or lies inside it, as the file system
// resolves them: a link, a ".." or another mount of a folder is that folder. The part of a path
// that does not exist yet is taken as written.
bool foldersMeet(const QString &a, const QString &b);

// Lets the user pick a folder; empty when cancelled. The picker gives it absolute and cleaned
// (a name typed into it is taken below the folder it shows). GUI thread only.
QString chooseFolder();
