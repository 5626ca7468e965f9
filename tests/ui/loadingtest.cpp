/*
 * Checks the spinner's geometry, its turning and its timer. Layout figures are computed on resize,
 * so the tests set the dot values first and then resize. Turning is tested through grab(), which
 * paints the widget and thereby moves it on by one position.
 */
#include "tests/support/testregistry.h"
#include "ui/loading.h"

#include <QtTest>
#include <cmath>

namespace {

// A pixel fully inside a dot: the spinner's teal (49, 177, 190).
bool isDotColour(const QColor &c)
{
    // rgb() ignores alpha, and the match is exact, so blended pixels at a dot's edge are not
    // counted.
    return c.rgb() == QColor(49, 177, 190).rgb();
}

} // namespace

class LoadingTest : public QObject
{
    Q_OBJECT

private slots:
    // The initialisation dialog's spinner: 8 dots, sizes 2.0 and 1.0, 30 x 30.
    void layoutFigures_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("30 x 30") << QSize(30, 30);
        // The longer side must not matter: all three rows expect the same figures, laid out in a
        // 30 x 30 square at the top left.
        QTest::newRow("wide, top-left square") << QSize(50, 30);
        QTest::newRow("tall, top-left square") << QSize(30, 44);
    }

    void layoutFigures()
    {
        QFETCH(QSize, size);
        Loading loading;
        loading.setDotCount(8);
        loading.setMaxDotSize(2.0f);
        loading.setMinDotSize(1.0f);
        loading.resize(size);
        loading.show();
        QVERIFY(QTest::qWaitForWindowExposed(&loading));

        // Half the shorter side less 2: 15 - 2 = 13.
        QCOMPARE(loading.orbitRadius(), 13.0f);
        const QList<float> radii = loading.dotRadii();
        const QList<QPointF> centres = loading.dotCentres();
        QCOMPARE(radii.size(), 8);
        QCOMPARE(centres.size(), 8);
        // Radii are half the dot sizes, so 2.0 and 1.0 give 1.0 for the first dot and 0.5 for the
        // last.
        QCOMPARE(radii.first(), 1.0f);
        QVERIFY(std::fabs(radii.last() - 0.5f) < 1e-6f);
        for (int i = 0; i < 8; ++i) {
            // The difference of 0.5 is spread over the 7 gaps between 8 dots, 1/14 each; dot 7
            // gets 1 - 7/14 = 0.5.
            QVERIFY(std::fabs(radii.at(i) - (1.0f - float(i) / 14.0f)) < 1e-6f);
            // Clockwise on the screen from the right-hand end, 45 degrees apart, around (15, 15).
            const double a = -i * M_PI / 4.0;
            QVERIFY(std::fabs(centres.at(i).x() - (15.0 + std::cos(a) * 13.0)) < 1e-4);
            // Screen y grows downwards, hence the minus: for dot 2 the angle is -90 degrees, its
            // sine -1, and y is 15 + 13 = 28.
            QVERIFY(std::fabs(centres.at(i).y() - (15.0 - std::sin(a) * 13.0)) < 1e-4);
        }
        QVERIFY(std::fabs(centres.at(2).x() - 15.0) < 1e-4); // a quarter turn: straight below
        QVERIFY(std::fabs(centres.at(2).y() - 28.0) < 1e-4);
    }

    void relayoutOnResize()
    {
        Loading loading;
        loading.setDotCount(8);
        loading.setMaxDotSize(2.0f);
        loading.setMinDotSize(1.0f);
        loading.resize(30, 30);
        loading.show();
        QVERIFY(QTest::qWaitForWindowExposed(&loading));
        loading.setDotCount(4); // takes effect at the next resize only
        QCOMPARE(loading.dotRadii().size(), 8);
        loading.resize(60, 60);
        // Polls, because the resize may be handled a little later.
        QTRY_COMPARE(loading.dotRadii().size(), 4);
        QCOMPARE(loading.orbitRadius(), 28.0f);
        // With 4 dots the same 0.5 is spread over 3 gaps, 1/6 each.
        QVERIFY(std::fabs(loading.dotRadii().at(1) - (1.0f - 1.0f / 6.0f)) < 1e-6f);
    }

    // The largest dot moves one position per paint and the count stays below the dot number.
    void turnsOnePositionPerPaint()
    {
        Loading loading;
        loading.setDotCount(8);
        loading.setMaxDotSize(10.0f);
        loading.setMinDotSize(2.0f);
        loading.resize(60, 60);
        loading.show();
        QVERIFY(QTest::qWaitForWindowExposed(&loading));

        // Finds the largest dot by counting spinner-coloured pixels in an 11 x 11 window around
        // each centre. The window reaches 5 pixels each way, the radius of the largest dot here
        // (size 10). On a tie the lower index stays. Every call paints once, so calling it also
        // advances the spinner.
        auto largestAt = [&loading]() {
            const QImage image = loading.grab().toImage();
            int best = -1;
            int bestCount = -1;
            const QList<QPointF> centres = loading.dotCentres();
            for (int i = 0; i < centres.size(); ++i) {
                int count = 0;
                const QPoint c = centres.at(i).toPoint();
                for (int dy = -5; dy <= 5; ++dy)
                    for (int dx = -5; dx <= 5; ++dx)
                        if (isDotColour(image.pixelColor(c + QPoint(dx, dy))))
                            ++count;
                if (count > bestCount) {
                    bestCount = count;
                    best = i;
                }
            }
            return best;
        };
        // Must be read before the first grab, since that paint draws with this value and then
        // moves it on.
        const int start = loading.counter();
        const int first = largestAt();
        QCOMPARE(first, start % 8);
        // Ten steps pass the end of the 8 positions at least once: from position 5, step 3 lands
        // on 0. The timer is not started, so it adds no paints in between.
        for (int step = 1; step <= 10; ++step)
            QCOMPARE(largestAt(), (first + step) % 8);
        QVERIFY(loading.counter() < 8);
    }

    void startRunsTimer()
    {
        Loading loading;
        QVERIFY(!loading.isRunning());
        loading.start();
        QVERIFY(loading.isRunning());
        QCOMPARE(loading.interval(), 50);
    }

    // Fewer than two dots: one dot keeps the largest size; none draws nothing.
    void fewDots()
    {
        Loading loading;
        loading.setMaxDotSize(6.0f);
        loading.setMinDotSize(2.0f);
        loading.setDotCount(1);
        loading.resize(30, 30);
        loading.show();
        QVERIFY(QTest::qWaitForWindowExposed(&loading));
        // One dot leaves no gaps to spread the sizes over; it takes the largest size, 6.0, as
        // radius 3.0.
        QCOMPARE(loading.dotRadii(), QList<float>{3.0f});
        // Forces a paint, so drawing with a single dot is exercised too.
        loading.grab();

        loading.setDotCount(0);
        // The size has to differ from 30 x 30: an unchanged size sends no resize event, and the
        // new count would not take effect.
        loading.resize(31, 31);
        QTRY_VERIFY(loading.dotRadii().isEmpty());
        // Paints with empty lists, where a counter taken modulo the dot count would divide by
        // zero.
        loading.grab();
        QCOMPARE(loading.dotCentres().size(), 0);
    }
};

AW_TEST_CLASS(LoadingTest)
#include "loadingtest.moc"
