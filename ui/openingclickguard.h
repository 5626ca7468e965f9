#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

// A page that opens under the pointer takes no part of the click that opened it. The page
// ignores mouse presses, releases and double-clicks that come as the second half of a
// double-click with the last button release before it showed: within the double-click
// interval of it and within the double-click distance of where it was (both from Qt's style
// hints). So the second click of a double-click on "Install" never lands on the "Close" that
// took its place, while a deliberate click elsewhere on the new page acts at once. A page
// opened otherwise (a timer, the keyboard, the end of a run) takes clicks at once.
class OpeningClickGuard : public QObject
{
    Q_OBJECT

public:
    // Guards `window` (a top-level widget) each time it shows, for as long as it lives.
    static void guard(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit OpeningClickGuard(QObject *parent);
    static OpeningClickGuard *instance();

    unsigned long m_lastRelease = 0;
    QPoint m_lastReleaseAt;
    bool m_released = false;
};
