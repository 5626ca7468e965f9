#pragma once

#include <QStylePlugin>

// Style "awprobe": Fusion, plus a WidgetProbe while $AW_PROBE_FILE is set.
class ProbeStylePlugin : public QStylePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QStyleFactoryInterface" FILE "awprobe.json")
public:
    QStyle *create(const QString &key) override;
};
