/*
 * Plants a key file, describes a matching application in a site XML and runs the application scan
 * against it, giving true if the folder ends up among the known ones. A failed write, parse or
 * wait ends it with false.
 */
#include "tests/engine/applicationscan.h"

#include "engine/ownedpath.h"
#include "engine/pluginandclientmananger.h"
#include "engine/wsconfig.h"
#include "tests/support/sitexmlbuilder.h"
#include "tests/support/testfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

bool ApplicationScan::find(const QString &folder)
{
    if (!TestFiles::write(folder + QStringLiteral("/maya.bin"), ""))
        return false;
    // The variable holds the parent of the folder; the site entry below refers to it by name.
    qputenv("AW_TEST_SCAN_ROOT", QFile::encodeName(QFileInfo(folder).path()));
    SiteXmlBuilder::Version version;
    version.id = QStringLiteral("2018");
    version.cgVersion = QStringLiteral("Maya 2018");
    version.envPath = QStringLiteral("AW_TEST_SCAN_ROOT");
    version.keyFile = QStringLiteral("maya.bin");
    SiteXmlBuilder::Plugin plugin;
    plugin.type = 1;
    plugin.name = QStringLiteral("Maya");
    plugin.version = QStringLiteral("5.1");
    plugin.keyFile = QStringLiteral("maya.bin");
    plugin.versions.append(version);
    SiteXmlBuilder site;
    site.addPlugin(plugin);
    if (!WSConfig::instance()->parse_site(QString::fromUtf8(site.toXml())))
        return false;
    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    QSignalSpy scanned(manager, &PluginAndClientMananger::scanLocalSoftFinished);
    manager->scanLocalSoft();
    // The scan may have ended inside the call; wait() would then sit out its 20 s for another
    // signal.
    if (scanned.count() == 0 && !scanned.wait(20000))
        return false;
    return manager->knownFolders().contains(placePath(folder));
}
