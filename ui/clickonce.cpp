/*
 * Ties a button's disabled state to an object's lifetime; the QPointer turns null if the button is
 * destroyed first.
 */
#include "ui/clickonce.h"

#include <QAbstractButton>

ClickOnce::ClickOnce(QAbstractButton *button) : m_button(button)
{
    if (m_button)
        m_button->setEnabled(false);
}

ClickOnce::~ClickOnce()
{
    if (m_button && m_button->window()->isVisible())
        m_button->setEnabled(true);
}
