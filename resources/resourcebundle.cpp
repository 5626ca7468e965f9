#include "resources/resourcebundle.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
void initResourceBundle()
{
    Q_INIT_RESOURCE(setupdeck);
}

void cleanupResourceBundle()
{
    Q_CLEANUP_RESOURCE(setupdeck);
}
