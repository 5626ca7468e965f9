/*
 * Draws a busy ring whose dots stand still while their sizes travel round it. A resize computes
 * the sizes and places; the timer then asks for repaints, and the paint itself moves the ring on
 * by one step. A repaint with another cause, such as a resize, therefore advances it too.
 */
#include "ui/loading.h"

#include <QPainter>
#include <QResizeEvent>
#include <QtMath>
#include <cmath>

namespace {

const float kDegreesToRadians = 0.017453292f;

} // namespace

Loading::Loading(QWidget *parent)
    : QWidget(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &Loading::refresh);
}

void Loading::setDotCount(int count)
{
    m_dotCount = count;
}

void Loading::setMaxDotSize(float size)
{
    m_maxDotSize = size;
}

void Loading::setMinDotSize(float size)
{
    m_minDotSize = size;
}

void Loading::start()
{
    m_timer.setInterval(m_interval);
    m_timer.start();
}

void Loading::refresh()
{
    update();
}

void Loading::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutDots();
}

void Loading::layoutDots()
{
    m_radii.clear();
    m_centres.clear();
    const int n = m_dotCount;
    if (n <= 0)
        return;

    const float side = float(qMin(width(), height()));
    const float half = side * 0.5f;
    // Keeps the largest dot one pixel inside the widget: a side of 100 and a size of 30 give 50 -
    // 15 - 1 = 34.
    m_orbitRadius = half - m_maxDotSize * 0.5f - 1.0f;
    // A single dot has no size steps: it keeps the largest size.
    const float step = n > 1 ? (m_maxDotSize - m_minDotSize) / float(n - 1) * 0.5f : 0.0f;
    const float angleStep = 360.0f / float(n);

    for (int i = 0; i < n; ++i) {
        m_radii.append(m_maxDotSize * 0.5f - float(i) * step);
        // The y axis points down, so the negative angle and the subtraction below place the dots
        // clockwise from the right.
        const float a = float(i) * angleStep * -kDegreesToRadians;
        const float x = float(double(half) + std::cos(double(a)) * double(m_orbitRadius));
        const float y = float(double(half) - std::sin(double(a)) * double(m_orbitRadius));
        m_centres.append(QPointF(x, y));
    }
}

void Loading::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(m_color);
    painter.setBrush(QBrush(m_color, Qt::SolidPattern));

    const int n = m_radii.size();
    if (n == 0)
        return;
    for (int i = 0; i < n; ++i) {
        painter.setPen(m_color);
        // With n = 20 and a counter of 1, dot 1 gets index (20 - 1 + 1) % 20 = 0, the largest
        // radius.
        const double r = m_radii.at((n - i + m_counter) % n);
        const QPointF &c = m_centres.at(i);
        painter.drawEllipse(QRectF(c.x() - r, c.y() - r, 2.0 * r, 2.0 * r));
    }
    // Only the position modulo the dot count matters; keeping it small avoids an overflow.
    m_counter = (m_counter + 1) % n;
}
