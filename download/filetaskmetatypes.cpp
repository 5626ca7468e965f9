/*
 * Makes the value types of the file tasks known to Qt by name, as queued signal arguments need.
 */
#include "download/filetaskmetatypes.h"

#include "download/filetaskitem.h"
#include "download/filetaskresult.h"
#include "download/taskexception.h"

#include <QMetaType>

namespace Payload {

void registerFileTaskMetaTypes()
{
    // Initialising a function-local static is thread-safe: concurrent first callers wait until the
    // registrations are done.
    static const bool registered = [] {
        qRegisterMetaType<Payload::FileTaskItem>("Payload::FileTaskItem");
        qRegisterMetaType<Payload::FileTaskResult>("Payload::FileTaskResult");
        qRegisterMetaType<Payload::TaskException>("Payload::TaskException");
        qRegisterMetaType<QAuthenticator>("QAuthenticator");
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace Payload
