#pragma once

#include <QPointer>

class QAbstractButton;

// A button that starts or ends a run acts once each time its page shows, however slow the
// machine: the second half of a double-click, queued while the program was busy, finds it
// disabled. Held by the click's handler from its first line: the button is disabled at once and
// enabled again when the handler returns with the page still up (it refused, or asked and was
// answered). When the page went away, the button stays disabled until the page enables it as it
// shows again (SelectDialog::showEvent); a progress page never shows again.
class ClickOnce
{
public:
    explicit ClickOnce(QAbstractButton *button);
    ~ClickOnce();
    ClickOnce(const ClickOnce &) = delete;
    ClickOnce &operator=(const ClickOnce &) = delete;

private:
    QPointer<QAbstractButton> m_button;
};
