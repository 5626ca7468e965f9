#pragma once

#include <QString>

// The program's scan for installed applications, run as a start runs it, finding a Maya 2018
// at `folder` (whose path holds "2018"; the application's key file "maya.bin" is put there): the
// folder is then one the program knows (PluginAndClientMananger::knownFolders). Uses the
// variable AW_TEST_SCAN_ROOT. False when the scan did not find it.
class ApplicationScan
{
public:
    static bool find(const QString &folder);
};
