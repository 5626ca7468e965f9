#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

struct FilesHandleInfo;

// The files the list at `listPath` ("file_list.json") names, each in the one path form
// (placePath; an entry that is no absolute path stays as written, for the caller to refuse).
// True with no files when there is no list; false, with the reason in `error`, when it cannot
// be read.
bool readFileList(const QString &listPath, QStringList &files, QString *error = nullptr);

// The files named by the file lists of the recorded plug-ins other than `itemName` (see
// readFileList). False when one of those lists exists but cannot be read: then nobody can tell which
// files are shared, and `files` holds what the readable lists name; `unreadable`, when given,
// receives the names of those records. GUI thread only (it reads SettingConfig).
bool filesOfOtherRecords(const QString &itemName, QSet<QString> &files, QStringList *unreadable = nullptr);

// The job that removes the recorded plug-in `itemName` as its uninstall does: the files its list
// names, from the folders of its record only, keeping the files that other records' lists name.
// False, with the reason in `error`, when the list of another record whose folders meet the
// item's cannot be read: it may name any of the item's files, so none may be deleted. GUI
// thread only.
bool pluginRemovalJob(const QString &itemName, FilesHandleInfo &job, QString *error);
