#include "ui/appexit.h"

#include <cstdlib>
#include <utility>

namespace {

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
    std::exit(code);
}

AppExitHandler setAppExitHandler(AppExitHandler handler)
{
    return std::exchange(currentHandler(), std::move(handler));
}
