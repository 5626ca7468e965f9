#pragma once

#include <QStylePlugin>

// Style "awprobe": Fusion, plus a WidgetProbe while $AW_PROBE_FILE is set. With
// $AW_PROBE_DOUBLE_CLICK_MS set, the program's double-click interval is that many
// milliseconds, as a desktop's setting would make it.
class ProbeStylePlugin : public QStylePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QStyleFactoryInterface" FILE "awprobe.json")
public:
    QStyle *create(const QString &key) override;
};
