#pragma once

#include <functional>

// The dialogs end the process through appExit so that tests can watch the exit code
// instead of losing their own process. By default it waits for the work on the global thread
// pool to end (stop it first; at most 30 s) and then calls ::exit. Call it from the GUI thread.
using AppExitHandler = std::function<void(int code)>;

// Ends the process with `code` (or hands it to the installed handler, which may return).
void appExit(int code);

// Installs `handler` (an empty one restores ::exit) and returns the one it replaces.
AppExitHandler setAppExitHandler(AppExitHandler handler);
