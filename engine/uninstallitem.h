#pragma once

#include <QString>

// One recorded plug-in (type 0) or the desktop client (type 1) to remove.
struct UninstallItem
{
    int type = 0;
    QString cgType;
    QString name;
    QString version;
    QString fileList;
    QString installPath;
    QString uninstallArgument;
    QString uninstPath;
};
