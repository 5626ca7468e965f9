#pragma once

#include <QList>
#include <QRect>
#include <QString>

// What the probe style plug-in (tests/demo/probe) last wrote about the program's windows.
struct ProbeWidget {
    QString className;
    QString name;
    QString text;
    QRect rect; // screen coordinates
    bool enabled = false;
    int checkState = -1; // Qt::CheckState of a check box; -1 for other widgets
};

struct ProbeWindow {
    QString className;
    QString title;
    QRect rect;
    bool exposed = false;
    QList<ProbeWidget> widgets;

    // The first visible widget with this object name (and, when given, this text).
    const ProbeWidget *widget(const QString &name, const QString &text = QString()) const;
    // The first visible widget of this class with this text.
    const ProbeWidget *widgetOfClass(const QString &className, const QString &text) const;
    QString text(const QString &name) const;
};

class ProbeSnapshot
{
public:
    static ProbeSnapshot read(const QString &path);

    bool isValid() const { return m_valid; }
    QList<ProbeWindow> windows() const { return m_windows; }
    // The first visible, exposed window of this class (and, when given, this title).
    const ProbeWindow *window(const QString &className, const QString &title = QString()) const;
    // A window of this class whose widget `name` shows `text`.
    const ProbeWindow *windowShowing(const QString &className, const QString &name, const QString &text) const;
    // A readable summary for failure messages.
    QString describe() const;

private:
    bool m_valid = false;
    QList<ProbeWindow> m_windows;
};
