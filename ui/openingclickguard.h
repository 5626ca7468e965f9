#pragma once

#include <QObject>

class QWidget;

// A page that opens under the pointer takes no part of the click that opened it. The page
// ignores mouse presses, releases and double-clicks that come within the system's double-click
// interval (QApplication::doubleClickInterval) of the last button release before it showed,
// so the second click of a double-click on "Install" never lands on the "Close" that took its
// place. A page opened otherwise (a timer, the keyboard, the end of a run) takes clicks at
// once.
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
    bool m_released = false;
};
