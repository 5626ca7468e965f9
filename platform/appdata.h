#pragma once

#include <QString>

namespace platform {

// Root folder for per-user application data: $APPDATA when set and not empty, otherwise the XDG
// data folder ($XDG_DATA_HOME when set to an absolute path, else ~/.local/share). No trailing slash.
QString applicationDataRoot();

} // namespace platform
