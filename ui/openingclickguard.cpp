#include "ui/openingclickguard.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <QWidget>

namespace {

// Set on a guarded window: whether it guards, and the release time (in the mouse events'
// own clock) and place (on the screen) of the click that was the last one before it showed.
const char kGuarded[] = "openingClickGuarded";
const char kOpenedAfter[] = "openingClickOpenedAfter";
const char kOpenedAt[] = "openingClickOpenedAt";

bool isMouseButtonEvent(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
        || type == QEvent::MouseButtonDblClick;
}

} // namespace

OpeningClickGuard::OpeningClickGuard(QObject *parent) : QObject(parent)
{
    qApp->installEventFilter(this);
}

OpeningClickGuard *OpeningClickGuard::instance()
{
    static QPointer<OpeningClickGuard> guard;
    if (!guard && qApp)
        guard = new OpeningClickGuard(qApp);
    return guard;
}

void OpeningClickGuard::guard(QWidget *window)
{
    if (!instance())
        return;
    window->setProperty(kGuarded, true);
}

bool OpeningClickGuard::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Show) {
        if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow() && watched->property(kGuarded).toBool()) {
            watched->setProperty(kOpenedAfter, m_released ? QVariant::fromValue(qulonglong(m_lastRelease)) : QVariant());
            watched->setProperty(kOpenedAt, m_lastReleaseAt);
        }
        return false;
    }
    if (!isMouseButtonEvent(type) || !watched->isWidgetType())
        return false;

    const auto *mouse = static_cast<QMouseEvent *>(event);
    const QWidget *window = static_cast<QWidget *>(watched)->window();
    bool ignore = false;
    if (window->property(kGuarded).toBool()) {
        const QVariant openedAfter = window->property(kOpenedAfter);
        const QStyleHints *hints = QGuiApplication::styleHints();
        // Compared as a difference, so a clock that wraps around still compares right.
        const unsigned long since = mouse->timestamp() - static_cast<unsigned long>(openedAfter.toULongLong());
        // Measured as Qt measures the two presses of a double-click.
        const QPoint moved = mouse->globalPos() - window->property(kOpenedAt).toPoint();
        const int distance = hints->mouseDoubleClickDistance();
        ignore = openedAfter.isValid() && since < static_cast<unsigned long>(hints->mouseDoubleClickInterval())
            && qAbs(moved.x()) <= distance && qAbs(moved.y()) <= distance;
    }
    if (type == QEvent::MouseButtonRelease) {
        m_lastRelease = mouse->timestamp();
        m_lastReleaseAt = mouse->globalPos();
        m_released = true;
    }
    return ignore;
}
