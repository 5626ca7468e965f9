#pragma once

// SIGTERM, SIGHUP and SIGINT (the session ends, the system shuts down, Ctrl+C in the terminal
// that started the program) end it as Cancel does: the running setup or uninstall tasks are
// stopped, a copy under way is undone, and the process ends with exit code 0 (appExit). The
// signal handler only writes to a pipe; the rest runs on the GUI thread. Call once from the GUI
// thread, once the application object exists.
void watchTerminationSignals();
