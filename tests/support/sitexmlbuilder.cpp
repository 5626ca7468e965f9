/*
 * Collects plugins, an optional client and an optional installer update through chained calls,
 * then writes them as one XML document. Plugins add up in call order, while the client and the
 * update each keep the last value set. toXml leaves the builder unchanged, so it can be called
 * again after further additions.
 */
#include "tests/support/sitexmlbuilder.h"

#include <QXmlStreamWriter>

SiteXmlBuilder &SiteXmlBuilder::addPlugin(const Plugin &plugin)
{
    // Stores a copy, so later changes to the caller's Plugin don't reach the document. Nothing
    // filters duplicates: adding a plugin twice writes it twice.
    plugins.append(plugin);
    return *this;
}

SiteXmlBuilder &SiteXmlBuilder::setClient(const Client &value)
{
    client = value;
    return *this;
}

SiteXmlBuilder &SiteXmlBuilder::setInstallerUpdate(const InstallerUpdate &value)
{
    update = value;
    return *this;
}

QByteArray SiteXmlBuilder::toXml() const
{
    // The writer appends straight to this array, which therefore has to be declared first and is
    // complete only after writeEndDocument.
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("site_config"));

    // Written even when no plugin was added, unlike client and installer_update_info, which are
    // left out when unset.
    xml.writeStartElement(QStringLiteral("plugins"));
    for (const Plugin &p : plugins) {
        xml.writeStartElement(QStringLiteral("plugin"));
        xml.writeAttribute(QStringLiteral("type"), QString::number(p.type));
        // enable is a text rather than a bool, so a value other than "true" or "false" goes out as
        // given.
        xml.writeAttribute(QStringLiteral("enable"), p.enable);
        xml.writeAttribute(QStringLiteral("name"), p.name);
        xml.writeAttribute(QStringLiteral("version"), p.version);
        xml.writeAttribute(QStringLiteral("key_file"), p.keyFile);
        xml.writeAttribute(QStringLiteral("download_path"), p.downloadPath);
        xml.writeAttribute(QStringLiteral("plugin_file"), p.pluginFile);
        xml.writeAttribute(QStringLiteral("process_name"), p.processName);
        // Versions nest inside the still open plugin element. The writer accepts attributes only
        // right after a start element, so the plugin's own attributes must all come before this
        // loop.
        for (const Version &v : p.versions) {
            xml.writeStartElement(QStringLiteral("version"));
            xml.writeAttribute(QStringLiteral("id"), v.id);
            xml.writeAttribute(QStringLiteral("enable"), v.enable);
            xml.writeAttribute(QStringLiteral("cg_version"), v.cgVersion);
            xml.writeAttribute(QStringLiteral("download_path"), v.downloadPath);
            xml.writeAttribute(QStringLiteral("plugin_file"), v.pluginFile);
            xml.writeAttribute(QStringLiteral("env_path"), v.envPath);
            xml.writeAttribute(QStringLiteral("install_dir"), v.installDir);
            xml.writeAttribute(QStringLiteral("search_key_word"), v.searchKeyWord);
            xml.writeAttribute(QStringLiteral("key_file"), v.keyFile);
            xml.writeAttribute(QStringLiteral("script_in_public_path"), v.scriptInPublicPath);
            xml.writeAttribute(QStringLiteral("reg_path"), v.regPath);
            xml.writeAttribute(QStringLiteral("reg_key"), v.regKey);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();

    if (client) {
        const Client &c = *client;
        xml.writeStartElement(QStringLiteral("client"));
        xml.writeAttribute(QStringLiteral("version"), c.version);
        xml.writeAttribute(QStringLiteral("name"), c.name);
        xml.writeAttribute(QStringLiteral("product"), c.product);
        xml.writeAttribute(QStringLiteral("client_file"), c.clientFile);
        xml.writeAttribute(QStringLiteral("process_name"), c.processName);
        // From here on the client's fields are child elements; a further attribute of client has
        // to go above this line.
        xml.writeTextElement(QStringLiteral("download_path"), c.downloadPath);
        xml.writeTextElement(QStringLiteral("env_path"), c.envPath);
        xml.writeTextElement(QStringLiteral("install_dir"), c.installDir);
        xml.writeTextElement(QStringLiteral("command"), c.command);
        xml.writeTextElement(QStringLiteral("language"), c.language);
        // Holds "false" by default, so the element appears unless the caller resets the optional.
        // An empty string still writes the element, and extraClientProducts is written only
        // together with it.
        if (c.uninstExtraClient) {
            xml.writeStartElement(QStringLiteral("uninst_extra_client"));
            xml.writeAttribute(QStringLiteral("product"), c.extraClientProducts);
            xml.writeCharacters(*c.uninstExtraClient);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }

    if (update) {
        const InstallerUpdate &u = *update;
        xml.writeStartElement(QStringLiteral("installer_update_info"));
        xml.writeAttribute(QStringLiteral("version"), u.version);
        xml.writeAttribute(QStringLiteral("file_name"), u.fileName);
        xml.writeAttribute(QStringLiteral("download_path"), u.downloadPath);
        xml.writeAttribute(QStringLiteral("enable"), u.enable);
        xml.writeAttribute(QStringLiteral("force"), u.force);
        // The writer escapes the text, so a "<" in the content travels as "&lt;" and a parser gets
        // the original back.
        xml.writeTextElement(QStringLiteral("content"), u.content);
        xml.writeEndElement();
    }

    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}
