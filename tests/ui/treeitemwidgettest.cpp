/*
 * Checks a tree row from outside, through its accessors, its named child widgets and its change
 * signal. One test compares what the row was built with against what it returns and shows; the
 * other changes the box by setChecked and then by clicks, counting signals. Both show the row and
 * wait for exposure before they look at visibility or click.
 */
#include "tests/support/testregistry.h"
#include "ui/treeitemwidget.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

class TreeItemWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    // The row carries its label, folder and type; only the check box is ever visible.
    void carriesRow_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("editable");
        QTest::newRow("checked, editable") << true << true;
        QTest::newRow("unchecked, read-only") << false << false;
    }

    void carriesRow()
    {
        QFETCH(bool, checked);
        QFETCH(bool, editable);

        TreeItemWidget row(checked, QStringLiteral("Maya 2018"), QStringLiteral("/apps/Maya2018/bin"), editable);
        row.setSoftType(7);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));

        QCOMPARE(row.text(), QStringLiteral("Maya 2018"));
        QCOMPARE(row.path(), QStringLiteral("/apps/Maya2018/bin"));
        QCOMPARE(row.isChecked(), checked);
        QCOMPARE(row.softType(), 7);

        auto *box = row.findChild<QCheckBox *>(QStringLiteral("checkBox_name"));
        auto *field = row.findChild<QLineEdit *>(QStringLiteral("lineEdit_path"));
        auto *open = row.findChild<QPushButton *>(QStringLiteral("btnOpen"));
        QVERIFY(box && field && open);
        QVERIFY(box->isVisible());
        // A child of a hidden parent is never visible, so this check and the next mean something
        // only because the row was shown above.
        QVERIFY(!field->isVisible());
        QVERIFY(!open->isVisible());
        // The flag only leaves the hidden field enabled or not.
        QCOMPARE(field->isEnabled(), editable);
    }

    // Every change of the box is reported with its new state, a click as well as setChecked;
    // setting the state it already has reports nothing.
    void reportsChanges()
    {
        // The scoped pointer deletes the row even when a failed check returns early.
        QScopedPointer<TreeItemWidget> owner(new TreeItemWidget(true, QStringLiteral("Nuke 13"), QString(), false));
        TreeItemWidget *row = owner.data();
        QSignalSpy spy(row, &TreeItemWidget::checkboxStateChanged);

        row->setChecked(true);
        QCOMPARE(spy.count(), 0);
        row->setChecked(false);
        QCOMPARE(spy.count(), 1);
        // takeFirst() empties the spy again, so the next count of 1 stands for one new signal.
        QCOMPARE(spy.takeFirst().first().toInt(), int(Qt::Unchecked));

        row->show();
        QVERIFY(QTest::qWaitForWindowExposed(row));
        auto *box = row->findChild<QCheckBox *>(QStringLiteral("checkBox_name"));
        // The point lies near the left edge, where a left-to-right box draws its indicator; the
        // height is the one layout gave the shown row.
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.takeFirst().first().toInt(), int(Qt::Checked));
        QVERIFY(row->isChecked());
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
        QCOMPARE(spy.takeFirst().first().toInt(), int(Qt::Unchecked));
    }
};

AW_TEST_CLASS(TreeItemWidgetTest)
#include "treeitemwidgettest.moc"
