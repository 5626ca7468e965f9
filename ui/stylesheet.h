#pragma once

#include <QString>

namespace stylesheet {

extern const char *const kPath; // ":/setupdeck/Resources/ui.css"

// The file's bytes as Latin-1 text up to the first NUL; empty when it cannot be read.
QString load(const QString &path);

// Applies the program's style sheet to the application (nothing visible when it is missing).
void apply();

} // namespace stylesheet
