#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QWidget;

// Every 100 ms, writes the program's visible top-level windows to a JSON file (replaced
// whole, only when something changed):
//
//   {"pid": 123, "windows": [{"class": "SelectDialog", "title": "...", "exposed": true,
//     "rect": [x, y, w, h], "widgets": [{"class": "QPushButton", "name": "btn_ok",
//     "rect": [x, y, w, h], "text": "Install", "enabled": true, "checkState": 2}, ...]}]}
//
// Rectangles are in screen coordinates. Widgets are listed when visible, in tree order.
class WidgetProbe : public QObject
{
    Q_OBJECT
public:
    WidgetProbe(const QString &file, QObject *parent);

private:
    void write();

    QString m_file;
    QByteArray m_last;
    QTimer m_timer;
};
