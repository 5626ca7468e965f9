/*
 * Creates the probe style for its key and sets up the extras that the environment asks for.
 */
#include "probestyleplugin.h"

#include "widgetprobe.h"

#include <QGuiApplication>
#include <QProxyStyle>
#include <QStyleHints>

QStyle *ProbeStylePlugin::create(const QString &key)
{
    if (key.compare(QLatin1String("awprobe"), Qt::CaseInsensitive) != 0)
        return nullptr;
    auto *style = new QProxyStyle(QStringLiteral("Fusion"));
    const QString file = qEnvironmentVariable("AW_PROBE_FILE");
    // The style is the probe's parent, so the probe is deleted with it.
    if (!file.isEmpty())
        new WidgetProbe(file, style);
    const int doubleClickMs = qEnvironmentVariableIntValue("AW_PROBE_DOUBLE_CLICK_MS");
    // An unset or non-numeric variable reads as 0 and leaves the interval alone.
    if (doubleClickMs > 0)
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(doubleClickMs);
    return style;
}
