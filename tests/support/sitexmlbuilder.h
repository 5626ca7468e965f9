#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Builds a site-configuration XML document (the server's answer to the configuration request)
// for tests and demo sites. Every attribute and child is written, empty ones included, except
// where a field is optional.
class SiteXmlBuilder
{
public:
    struct Version
    {
        QString id;
        QString enable = QStringLiteral("true");
        QString cgVersion;
        QString downloadPath;
        QString pluginFile;
        QString envPath;
        QString installDir;
        QString searchKeyWord;
        QString keyFile;
        QString scriptInPublicPath = QStringLiteral("false");
        QString regPath;
        QString regKey;
    };

    struct Plugin
    {
        int type = 0;
        QString enable = QStringLiteral("true");
        QString name;
        QString version;
        QString keyFile;
        QString downloadPath;
        QString pluginFile;
        QString processName; // comma-separated, as on the wire
        QList<Version> versions;
    };

    struct Client
    {
        QString version;
        QString name;
        QString product;
        QString clientFile;
        QString processName; // comma-separated
        QString downloadPath;
        QString envPath;
        QString installDir;
        QString command;
        QString language;
        // Absent when not set; its attribute "product" lists older clients' keys, ';'-separated.
        std::optional<QString> uninstExtraClient = QStringLiteral("false");
        QString extraClientProducts;
    };

    struct InstallerUpdate
    {
        QString version;
        QString fileName;
        QString downloadPath;
        QString enable;
        QString force;
        QString content;
    };

    SiteXmlBuilder &addPlugin(const Plugin &plugin);
    SiteXmlBuilder &setClient(const Client &client);
    SiteXmlBuilder &setInstallerUpdate(const InstallerUpdate &update);

    // The document, UTF-8, with the root element "site_config".
    QByteArray toXml() const;

private:
    QList<Plugin> plugins;
    std::optional<Client> client;
    std::optional<InstallerUpdate> update;
};
