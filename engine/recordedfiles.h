#pragma once

#include <QSet>
#include <QString>

// The files named by the file lists of the recorded plug-ins other than `itemName`, as the lists
// name them. False when one of those lists exists but cannot be read: then nobody can tell which
// files are shared, and `files` holds what the readable lists name. GUI thread only (it reads
// SettingConfig).
bool filesOfOtherRecords(const QString &itemName, QSet<QString> &files);
