#pragma once

#include <QString>

// The chain of dialogs that main runs once the services are up: the initialisation dialog,
// the self-update offer, the reinstall question and the selection page. Every ending that
// the chain chooses itself gives exit code 0.
class StartupFlow
{
public:
    // The selection dialog's page modes.
    enum PageMode {
        InstallMode = 0,
        UninstallMode = 1,
    };

    virtual ~StartupFlow();

    // Runs the chain and returns the process exit code. It starts by taking the run lock (see
    // RunLock); while another run holds it, it tells the user so and returns 0. Setup or
    // uninstall tasks still running when the selection page's event loop ends are stopped before
    // it returns.
    int run();

    // A file name from the site that may be joined to a local folder: not empty, not "." or
    // "..", and without a path separator.
    static bool isPlainFileName(const QString &name);

protected:
    // Opens the selection dialog in `mode` and runs the event loop; returns the loop's result.
    virtual int openSelectPage(int mode);
};
