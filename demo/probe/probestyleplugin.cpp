#include "probestyleplugin.h"

#include "widgetprobe.h"

#include <QProxyStyle>

QStyle *ProbeStylePlugin::create(const QString &key)
{
    if (key.compare(QLatin1String("awprobe"), Qt::CaseInsensitive) != 0)
        return nullptr;
    auto *style = new QProxyStyle(QStringLiteral("Fusion"));
    const QString file = qEnvironmentVariable("AW_PROBE_FILE");
    if (!file.isEmpty())
        new WidgetProbe(file, style);
    return style;
}
