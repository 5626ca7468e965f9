#pragma once

#include <QString>

namespace platform {

// Root folder for per-user application data: $APPDATA when set and not empty, otherwise the XDG
// data folder ($XDG_DATA_HOME when set to an absolute path, else ~/.local/share). No trailing slash.
QString applicationDataRoot();

// Root folder for the user's local application data (programs installed for this user alone):
// the folder "programs" in applicationDataRoot(). A folder named below it never is, holds or lies
// inside the program's own data folder ("Kestrelgrid/Plugin-client" in the root), whatever the
// environment says. No trailing slash; nothing is created.
QString localApplicationDataRoot();

} // namespace platform
