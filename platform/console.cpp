/*
 * Writes text to standard output, adding ANSI colour sequences only when that output is a
 * terminal.
 */
#include "platform/console.h"

#include <cstdio>
#include <unistd.h>

namespace platform {

namespace {

const char *colorSequence(ConsoleColor color)
{
    switch (color) {
    case ConsoleColor::Cyan:
        return "\033[36m";
    case ConsoleColor::Yellow:
        return "\033[33m";
    case ConsoleColor::Red:
        return "\033[31m";
    case ConsoleColor::Green:
        return "\033[32m";
    case ConsoleColor::Magenta:
        return "\033[35m";
    case ConsoleColor::Plain:
        break;
    }
    return "";
}

} // namespace

bool hasConsole()
{
    // Asked once: lines are echoed one by one and a redirection does not change while running.
    static const bool console = ::isatty(STDOUT_FILENO) == 1;
    return console;
}

void writeColored(const char *text, ConsoleColor color)
{
    // Redirected output gets nothing from here, not even the bare text; writePlain makes no such
    // check.
    if (text == nullptr || !hasConsole())
        return;
    std::fputs(colorSequence(color), stdout);
    std::fputs(text, stdout);
    // Plain sent no opening sequence, so there is nothing to reset.
    if (color != ConsoleColor::Plain)
        std::fputs("\033[0m", stdout);
    // Text without a newline could otherwise stay in the stdio buffer unseen.
    std::fflush(stdout);
}

void writePlain(const char *text)
{
    if (text == nullptr)
        return;
    std::fputs(text, stdout);
}

} // namespace platform
