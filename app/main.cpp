#include "engine/paths.h"
#include "engine/tlstrust.h"
#include "progress/progressmanager.h"
#include "resources/resourcebundle.h"
#include "tools/log/ilogbookmanager.h"
#include "ui/startupflow.h"
#include "ui/stylesheet.h"
#include "ui/terminationsignals.h"

#include <QApplication>
#include <QThreadPool>

int main(int argc, char *argv[])
{
    initResourceBundle();
    QApplication app(argc, argv);

    // An unreadable style sheet leaves the platform's look.
    stylesheet::apply();

    ProgressManager *progress = ProgressManager::instance();
    progress->start();

    const QString path = dataDir();
    vireo::logbook::ILogbookManager *logbook = vireo::logbook::ILogbookManager::instance();
    logbook->setLogFolder(0, path.toLocal8Bit().constData());
    logbook->setLogCallbackSink(progress);
    logbook->startWriter();

    // Authorities named by SSL_CERT_FILE (a TLS inspection proxy, the demo site) are trusted
    // besides the system's.
    trustAuthoritiesFromEnvironment();

    // SIGTERM, SIGHUP and SIGINT end the run as Cancel does, never in the middle of a copy.
    watchTerminationSignals();

    // The run lock, the initialisation, the update offer, the reinstall question and the
    // selection page.
    StartupFlow flow;
    const int result = flow.run();

    // Work still on the pool ends here, while events are delivered: the application object's
    // destructor stops event delivery before it waits for the pool. The chain has stopped the
    // tasks by now, so only what cannot be interrupted (an unpacking) is waited for.
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
