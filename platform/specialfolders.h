#pragma once

#include <QString>

// The Windows shell's special folders, by their CSIDL numbers, mapped onto this
// platform's folders:
//
//   CSIDL number                 folder here
//   0   desktop                  the desktop folder (XDG user dir DESKTOP)
//   5   my documents             the documents folder (XDG user dir DOCUMENTS)
//   23  common programs          the first shared applications-menu folder
//                                (first XDG_DATA_DIRS entry + "/applications")
//   26  roaming application data the XDG config folder (XDG_CONFIG_HOME)
//   28  local application data   "programs" in the application-data root
//                                (platform/appdata.h): never the data folder's place
//   35  common application data  the first shared data folder (first XDG_DATA_DIRS entry)
//   40  profile                  the home folder
//   46  common documents         the first shared data folder, as 35
//
// Paths use native separators and carry no trailing separator.
namespace platform {

enum SpecialFolder {
    CsidlDesktop = 0,
    CsidlMyDocuments = 5,
    CsidlCommonPrograms = 23,
    CsidlAppData = 26,
    CsidlLocalAppData = 28,
    CsidlCommonAppData = 35,
    CsidlProfile = 40,
    CsidlCommonDocuments = 46,
};

// The folder for a CSIDL number of the table above; empty text for any other number
// or when the folder cannot be determined. Nothing is created.
QString specialFolderPath(int csidl);

} // namespace platform
