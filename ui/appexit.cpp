#include "ui/appexit.h"

#include <QThreadPool>

#include <cstdlib>
#include <utility>

namespace {

constexpr int ExitWaitMs = 30000;

AppExitHandler &currentHandler()
{
    static AppExitHandler handler;
    return handler;
}

} // namespace

void appExit(int code)
{
    const AppExitHandler &handler = currentHandler();
    if (handler) {
        handler(code);
        return;
    }
    // ::exit does not wait for the global pool: work still ending there (a stopped download or
    // installer run, its last log lines) would run on into the exit-time destructors of the log,
    // the progress queue and the other singletons it uses. The callers have asked it to stop;
    // work that cannot stop (an unpacking) is given a while, but never keeps the program open.
    if (QThreadPool *pool = QThreadPool::globalInstance())
        pool->waitForDone(ExitWaitMs);
    std::exit(code);
}

AppExitHandler setAppExitHandler(AppExitHandler handler)
{
    return std::exchange(currentHandler(), std::move(handler));
}
