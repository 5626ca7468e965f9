/*
 * Joins download folder and file name as they stand; an empty folder leaves a leading slash.
 */
#include "engine/sitedata.h"

QString remoteFilePath(const CgVersionInfo &version)
{
    return QStringLiteral("%1/%2").arg(version.download_path, version.plugin_file);
}

QString remoteFilePath(const ClientInfo &client)
{
    return QStringLiteral("%1/%2").arg(client.download_path, client.client_file);
}
