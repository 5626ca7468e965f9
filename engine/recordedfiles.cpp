#include "engine/recordedfiles.h"

#include "engine/paths.h"
#include "engine/settingconfig.h"
#include "engine/setupitem.h"
#include "tools/log/logcall.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

bool filesOfOtherRecords(const QString &itemName, QSet<QString> &files)
{
    files.clear();
    bool ok = true;
    const QList<PluginSetupInfo> records = SettingConfig::instance()->getPluginSetupList();
    QSet<QString> seen;
    for (const PluginSetupInfo &record : records) {
        if (record.cg_name == itemName || !isSafeLocalName(record.cg_name) || seen.contains(record.cg_name))
            continue;
        seen.insert(record.cg_name);
        const QString listPath = fileListPath(record.cg_name);
        if (!QFileInfo::exists(listPath))
            continue;
        QJsonObject document;
        QString error;
        if (!readJson(listPath, document, &error)) {
            LOGBOOK_ERROR("[filesOfOtherRecords] Cannot read the file list \"%s\": %s",
                          QDir::toNativeSeparators(listPath).toLocal8Bit().constData(),
                          error.toLocal8Bit().constData());
            ok = false;
            continue;
        }
        const QJsonArray list = document.value(QStringLiteral("file_list")).toArray();
        for (const QJsonValue &value : list) {
            const QString path = value.toString();
            if (!path.isEmpty())
                files.insert(path);
        }
    }
    return ok;
}
