#include "tests/support/testregistry.h"
#include "ui/dialogframe.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleHints>
#include <QtTest>

#include <memory>

namespace {

// A press and a release at `pos` of `widget`, at the times given (in the mouse events' clock),
// delivered as the window system delivers them.
void clickAt(QWidget *widget, const QPoint &pos, ulong pressTime, ulong releaseTime)
{
    QMouseEvent press(QEvent::MouseButtonPress, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    press.setTimestamp(pressTime);
    QSpontaneKeyEvent::setSpontaneous(&press);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    release.setTimestamp(releaseTime);
    QSpontaneKeyEvent::setSpontaneous(&release);
    QApplication::sendEvent(widget, &release);
}

} // namespace

// A page opened by a click under the pointer (a guarded dialog over the button that opened it)
// and a click on it at a chosen delay and distance from that click: only the rest of a
// double-click, within both the double-click interval and the double-click distance, is
// ignored; a click elsewhere, or later, acts.
class OpeningClickGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // As in the program, where the first dialog has long been shown before such a click.
        QDialog first;
        dialogframe::apply(&first, nullptr);
    }

    void pressAfterTheOpeningClick_data()
    {
        const int distance = QGuiApplication::styleHints()->mouseDoubleClickDistance();
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QPoint>("moved");
        QTest::addColumn<bool>("acts");
        QTest::newRow("the second click of a double-click") << 100 << QPoint(0, 0) << false;
        QTest::newRow("as far as a double-click may move") << 100 << QPoint(distance, -distance) << false;
        QTest::newRow("just beyond that, sideways") << 100 << QPoint(distance + 1, 0) << true;
        QTest::newRow("just beyond that, down") << 100 << QPoint(0, distance + 1) << true;
        QTest::newRow("250 ms later, 400 pixels away") << 250 << QPoint(-400, 0) << true;
        QTest::newRow("at the same place, after the interval") << interval + 50 << QPoint(0, 0) << true;
    }

    void pressAfterTheOpeningClick()
    {
        QFETCH(int, delayMs);
        QFETCH(QPoint, moved);
        QFETCH(bool, acts);

        // The opening page: its button, at (600, 300) on the screen, opens the guarded page.
        QWidget opener;
        opener.setGeometry(100, 100, 1000, 400);
        auto *open = new QPushButton(QStringLiteral("Install"), &opener);
        open->setGeometry(500, 200, 100, 100);
        opener.show();
        QVERIFY(QTest::qWaitForWindowExposed(&opener));

        // The page that opens in its place: one large button under the whole of it.
        std::unique_ptr<QDialog> page;
        QPushButton *target = nullptr;
        connect(open, &QPushButton::clicked, &opener, [&] {
            page.reset(new QDialog);
            dialogframe::apply(page.get(), nullptr);
            page->setGeometry(opener.geometry());
            target = new QPushButton(QStringLiteral("Close"), page.get());
            target->setGeometry(0, 0, 1000, 400);
            page->show();
        });
        const QPoint opening(50, 50);
        const ulong openedAt = 100000;
        clickAt(open, opening, openedAt - 80, openedAt);
        QVERIFY(page && target);
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));

        QSignalSpy clicked(target, &QPushButton::clicked);
        const QPoint at = target->mapFromGlobal(open->mapToGlobal(opening) + moved);
        clickAt(target, at, openedAt + ulong(delayMs), openedAt + ulong(delayMs) + 60);
        QCOMPARE(clicked.count(), acts ? 1 : 0);

        // Whatever the first click met, a deliberate click later acts.
        const ulong later = openedAt + ulong(QGuiApplication::styleHints()->mouseDoubleClickInterval()) + 1000;
        clickAt(target, at, later, later + 60);
        QCOMPARE(clicked.count(), acts ? 2 : 1);
    }
};

AW_TEST_CLASS(OpeningClickGuardTest)
#include "openingclickguardtest.moc"
