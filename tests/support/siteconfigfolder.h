#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A temporary folder that WSConfig reads "WSConfig.xml" from (through the environment
// variable ADDONWRIGHT_CONFIG_DIR) while the object lives; the variable is put back on
// destruction.
//
//     SiteConfigFolder folder;
//     folder.writeConfig(server.baseUrl() + "/client");
//     QVERIFY(WSConfig::instance()->init());   // now asks the test server
class SiteConfigFolder
{
public:
    SiteConfigFolder();
    ~SiteConfigFolder();
    SiteConfigFolder(const SiteConfigFolder &) = delete;
    SiteConfigFolder &operator=(const SiteConfigFolder &) = delete;

    QString path() const { return m_dir.path(); }
    QString configFile() const; // path()/WSConfig.xml

    // Writes "WSConfig.xml" with the four elements.
    bool writeConfig(const QString &hostUrl, const QString &version = QStringLiteral("1"),
                     int lang = 1, int zone = 1) const;
    // Writes "WSConfig.xml" with exactly this content.
    bool write(const QByteArray &content) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
    bool m_wasSet;
};
