#pragma once

namespace platform {

enum class ConsoleColor {
    Plain,
    Cyan,
    Yellow,
    Red,
    Green,
    Magenta,
};

// Whether standard output is a terminal that shows what is written to it (asked once per process).
bool hasConsole();

// Writes `text` to standard output in the given colour (ANSI sequences), then restores the
// default colour. Writes nothing when there is no console.
void writeColored(const char *text, ConsoleColor color);

// Writes `text` to standard output unchanged (no formatting of its contents).
void writePlain(const char *text);

} // namespace platform
