#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QTimer>
#include <QWidget>

// A ring of dots of falling size; the largest one moves a step clockwise at every paint.
class Loading : public QWidget
{
    Q_OBJECT

public:
    explicit Loading(QWidget *parent = nullptr);

    // Take effect at the next layout (the next resize).
    void setDotCount(int count);
    void setMaxDotSize(float size);
    void setMinDotSize(float size);

    // Starts the timer that repaints the ring.
    void start();

    // Layout of the last resize, for inspection.
    float orbitRadius() const { return m_orbitRadius; }
    QList<float> dotRadii() const { return m_radii; }
    QList<QPointF> dotCentres() const { return m_centres; }
    int counter() const { return m_counter; }
    int interval() const { return m_interval; }
    bool isRunning() const { return m_timer.isActive(); }

public slots:
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutDots();

    int m_counter = 0;
    QColor m_color{49, 177, 190, 255};
    int m_dotCount = 20;
    float m_minDotSize = 5.0f;
    float m_maxDotSize = 30.0f;
    int m_interval = 50;
    QTimer m_timer;
    float m_orbitRadius = 0.0f;
    QList<float> m_radii;
    QList<QPointF> m_centres;
};
