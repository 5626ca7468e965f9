#pragma once

#include "engine/setupitem.h"
#include "tests/support/fakeapptree.h"
#include "tests/support/httptestserver.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/sitexmlbuilder.h"
#include "tests/support/standininstaller.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The engine as the dialogs find it after a real start: every folder in a sandbox, a loopback
// server that answers the site request and serves packages, a fake tree of CG applications
// that the real scan finds, "setting.json" loaded, the site fetched and parsed, the scan done.
// The engine's objects are process-wide, so use one fixture per process (see IsolatedRun).
//
// The standard site (standardSite()):
//   type 1 "Maya" 5.1: "Maya 2018" and "Maya 2019", one folder each, found;
//   type 2 "Max" 2.0: "Max 2020", enabled but not installed (an empty scan result);
//   type 3 "Nuke" 1.4: "Nuke 7011", "Nuke 7012", and "Nuke 7013" found in two folders;
//   type 4 "Houdini": disabled, not scanned, but its process counts as running;
//   the client "KGClient" 3.2.1, its installer at client/kg_setup.exe.
class UiSiteFixture
{
public:
    UiSiteFixture();
    ~UiSiteFixture();
    UiSiteFixture(const UiSiteFixture &) = delete;
    UiSiteFixture &operator=(const UiSiteFixture &) = delete;

    SiteXmlBuilder standardSite() const;

    // Writes "setting.json" in the data folder; call before start().
    bool writeSettings(const QByteArray &json) const;

    // Maya as the standard site lists it, with one version a label, found in Maya2018, Maya2019...
    SiteXmlBuilder::Plugin mayaPlugin(const QStringList &labels) const;
    // Max as the standard site lists it (type 2), its versions' ids counted from firstYear.
    SiteXmlBuilder::Plugin maxPlugin(const QStringList &labels, int firstYear) const;

    // Serves the site and writes "WSConfig.xml" naming the server: the machine as the program
    // finds it before its initialisation.
    bool prepare(const SiteXmlBuilder &site);
    // prepare(), then what the initialisation does: loads "setting.json", fetches the site
    // configuration and runs the scan. False (with a warning) when a step fails.
    bool start(const SiteXmlBuilder &site);

    // Packs and serves the 7z package that `item` downloads (a plug-in item of the dialog).
    bool servePackage(const SetupItem &item);
    // Serves the stand-in client installer at `item`'s URL.
    void serveInstaller(const SetupItem &item);

    // Starts a process whose executable file name is `name`; it ends with the fixture.
    bool startProcessNamed(const QString &name);

    // The files a package of `label` holds (relative path -> content).
    static QMap<QString, QByteArray> packageFiles(const QString &label);
    static QByteArray fileBytes(const QString &path);
    // The URL path of a download URL, as the server's route table sees it.
    static QByteArray routeOf(const QString &url);

    SandboxEnvironment sandbox;
    HttpTestServer server;
    std::unique_ptr<FakeAppTree> apps;
    QString hostUrl;
    QString programsRoot;      // the client's default root (AW_UI_PROGRAMS)
    QString clientRunLog;      // the installed client appends "ran..." here when started
    StandInInstaller::Options installer;
    // Process names of the standard site's applications, unique to this process.
    QString mayaProcess;
    QString nukeProcess;
    QString houdiniProcess;

    // The folders the scan finds.
    QString maya2018;
    QString maya2019;
    QString nuke7011;
    QString nuke7012;
    QString nuke7013x;
    QString nuke7013y;

private:
    std::vector<std::unique_ptr<QProcess>> processes;
};
