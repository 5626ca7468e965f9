/*
 * Points an environment variable at a temporary folder for the object's lifetime and writes the
 * configuration file there. The variable belongs to the whole process, so overlapping objects must
 * be destroyed in reverse order of creation for the first value to come back.
 */
#include "tests/support/siteconfigfolder.h"

#include <QFile>

namespace {
const char kVariable[] = "ADDONWRIGHT_CONFIG_DIR";
}

// An unset variable and an empty one both read as an empty array; m_wasSet tells them apart for
// the destructor.
SiteConfigFolder::SiteConfigFolder()
    : m_saved(qgetenv(kVariable)), m_wasSet(qEnvironmentVariableIsSet(kVariable))
{
    qputenv(kVariable, QFile::encodeName(m_dir.path()));
}

SiteConfigFolder::~SiteConfigFolder()
{
    if (m_wasSet)
        qputenv(kVariable, m_saved);
    else
        qunsetenv(kVariable);
}

QString SiteConfigFolder::configFile() const
{
    return m_dir.filePath(QStringLiteral("WSConfig.xml"));
}

bool SiteConfigFolder::writeConfig(const QString &hostUrl, const QString &version, int lang,
                                   int zone) const
{
    // One arg() call fills all four places in a single pass, so a "%20" inside the URL is not
    // taken for a placeholder.
    const QString xml = QStringLiteral("<WSConfig><Version>%1</Version><HostUrl>%2</HostUrl>"
                                       "<Lang>%3</Lang><Zone>%4</Zone></WSConfig>\n")
                            .arg(version.toHtmlEscaped(), hostUrl.toHtmlEscaped(),
                                 QString::number(lang), QString::number(zone));
    return write(xml.toUtf8());
}

bool SiteConfigFolder::write(const QByteArray &content) const
{
    QFile f(configFile());
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}
