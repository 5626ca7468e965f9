#include "engine/paths.h"
#include "progress/progressmanager.h"
#include "tools/log/ilogbookmanager.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    ProgressManager::instance()->start();

    const QString path = dataDir();
    vireo::logbook::ILogbookManager *logbook = vireo::logbook::ILogbookManager::instance();
    logbook->setLogFolder(0, path.toLocal8Bit().constData());
    logbook->setLogCallbackSink(ProgressManager::instance());
    logbook->startWriter();
    return 0;
}
