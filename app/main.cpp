#include "platform/appdata.h"
#include "tools/log/ilogbookmanager.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    vireo::logbook::ILogbookManager *logbook = vireo::logbook::ILogbookManager::instance();
    const QString dataFolder = platform::applicationDataRoot() + QStringLiteral("/Kestrelgrid/Plugin-client");
    logbook->setLogFolder(0, dataFolder.toLocal8Bit().constData());
    logbook->startWriter();
    return 0;
}
