#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Prepares the demo's data in the sandbox from the files in demo/:
//
//   <sandbox>/apps/   the fake CG application trees, copied from demo/cg-apps/ (files that are
//                     already there are left alone, so plug-ins installed into them stay)
//   <sandbox>/site/   what the demo site serves, rebuilt at every start from the site
//                     configuration demo/site/plugin_config.xml: every file it names at
//                     <download_path>/<file> comes from demo/<download_path>/<file>, except the
//                     plug-in packages, which `7zz a` packs from the folder demo/<download_path>.
class DemoSetup
{
public:
    struct ServedFile {
        QString relativePath; // below the site's package root, "/" separated
        QString localPath;    // the file in <sandbox>/site
    };

    DemoSetup(const QString &sourceDir, const QString &sandboxDir);

    bool prepare();
    QString errorString() const { return m_error; }

    QString appsDir() const;
    QString siteDir() const;
    QList<ServedFile> servedFiles() const { return m_served; }

    // The site configuration as served; with `offerUpdate` the installer update is enabled.
    QByteArray siteConfiguration(bool offerUpdate) const;

private:
    bool readSiteConfiguration();
    bool copyMissingTree(const QString &from, const QString &to);
    bool addPackage(const QString &relativePath);
    bool addCopy(const QString &relativePath);
    bool pack(const QString &folder, const QString &archive);
    bool fail(const QString &message);

    QString m_source;
    QString m_sandbox;
    QByteArray m_config;
    QList<ServedFile> m_served;
    QString m_error;
};
