/*
 * Checks the message box from the outside, finding its widgets by object name. Frame, buttons and
 * icon are read from a dialog that is never shown, results come from a real exec() loop driven by
 * timers, and the size checks need a window on the screen. Each test builds its own dialog,
 * because setMessage() leaves lasting effects on the buttons.
 */
#include "resources/resourcebundle.h"
#include "tests/support/testregistry.h"
#include "ui/commondialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

namespace {

// Uses isHidden() because the dialog may not be shown yet: isVisible() would then be false for
// every button, while isHidden() is true just for those hidden explicitly. The names come out in
// the fixed order reinstall, cancel, ok, which the expected lists must follow.
QStringList shownButtons(CommonDialog &dialog)
{
    QStringList names;
    for (const char *name : {"btn_reinstall", "btn_cancel", "btn_ok"}) {
        auto *button = dialog.findChild<QPushButton *>(QLatin1String(name));
        if (button && !button->isHidden())
            names << QLatin1String(name);
    }
    return names;
}

// Runs exec() and, once the dialog is up, does `action` on it.
int execWith(CommonDialog &dialog, std::function<void(CommonDialog &)> action)
{
    // Queued before exec() blocks, so it fires inside the dialog's own event loop. A failing
    // QVERIFY leaves this lambda only; the dialog then stays open until the timer below ends it.
    // With the dialog as context, a timer still pending when the dialog is destroyed never fires.
    QTimer::singleShot(0, &dialog, [&dialog, action] {
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        action(dialog);
    });
    // Safety net: a dialog that ignored the action would hang the test.
    QTimer::singleShot(5000, &dialog, [&dialog] { dialog.done(-1); });
    return dialog.exec();
}

} // namespace

// QtTest pairs a slot with the one of the same name ending in _data and runs it once per row, so a
// new case usually needs just a new row.
class CommonDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this once before the first test, so every dialog here is built after it.
    void initTestCase() { initResourceBundle(); }

    void frame()
    {
        CommonDialog dialog(QStringLiteral("Prompt Information"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Prompt Information"));
        // Compares the whole flag set, so an added minimize, maximize or help button fails as well
        // as a missing one.
        QCOMPARE(dialog.windowFlags(), Qt::WindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint | Qt::WindowTitleHint
                                                       | Qt::WindowSystemMenuHint));
        QVERIFY(!dialog.windowIcon().isNull());
        QVERIFY(dialog.findChild<QWidget *>(QStringLiteral("widgetTitle"))->isHidden());
        QCOMPARE(dialog.size(), QSize(456, 164));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label_icon"))->minimumSize(), QSize(30, 30));
    }

    void types_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("icon");

        // Style sheets are compared as plain text, so a change of spacing in the dialog's string
        // fails too.
        const QString prompt = QStringLiteral("border-image: url(:/setupdeck/Resources/image/icon-prompt.png);");
        const QString success = QStringLiteral("border-image: url(:/setupdeck/Resources/image/icon-success.png);");
        QTest::newRow("prompt") << 0 << QStringList{"btn_ok"} << prompt;
        QTest::newRow("success") << 1 << QStringList{"btn_ok"} << success;
        QTest::newRow("reinstall or cancel") << 2 << QStringList{"btn_reinstall", "btn_cancel"} << prompt;
        QTest::newRow("ok or cancel") << 3 << QStringList{"btn_cancel", "btn_ok"} << prompt;
        // A type outside 0 to 3 hides no button and sets no icon. The results test relies on this
        // to reach all three buttons in one dialog.
        QTest::newRow("unknown 4") << 4 << QStringList{"btn_reinstall", "btn_cancel", "btn_ok"} << QString();
        QTest::newRow("unknown -1") << -1 << QStringList{"btn_reinstall", "btn_cancel", "btn_ok"} << QString();
    }

    void types()
    {
        QFETCH(int, type);
        QFETCH(QStringList, buttons);
        QFETCH(QString, icon);

        CommonDialog dialog(QStringLiteral("t"));
        dialog.setMessage(QStringLiteral("some text"), type);
        QCOMPARE(shownButtons(dialog), buttons);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label_icon"))->styleSheet(), icon);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label_msg"))->text(), QStringLiteral("some text"));
    }

    void results_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("result");
        QTest::newRow("Reinstall") << "btn_reinstall" << int(CommonDialog::ResultReinstall);
        QTest::newRow("Cancel") << "btn_cancel" << int(CommonDialog::ResultCancel);
        QTest::newRow("OK") << "btn_ok" << int(CommonDialog::ResultOk);
        // Esc and the close box both give 0, the value of QDialog::Rejected.
        QTest::newRow("Esc") << "esc" << 0;
        QTest::newRow("close box") << "close" << 0;
    }

    void results()
    {
        QFETCH(QString, action);
        QFETCH(int, result);

        CommonDialog dialog(QStringLiteral("t"));
        dialog.setMessage(QStringLiteral("question"), 99); // every button shown
        // An action other than "esc" and "close" is the object name of the button to click, so the
        // rows feed findChild() directly.
        const int got = execWith(dialog, [action](CommonDialog &d) {
            if (action == QLatin1String("esc"))
                QTest::keyClick(&d, Qt::Key_Escape);
            else if (action == QLatin1String("close"))
                d.close();
            else
                QTest::mouseClick(d.findChild<QPushButton *>(action), Qt::LeftButton);
        });
        QCOMPARE(got, result);
    }

    // Esc on a one-button box is not OK: callers that wait for 2 do nothing.
    void escOnPromptIsNotOk()
    {
        CommonDialog dialog(QStringLiteral("Prompt Information"));
        dialog.setMessage(QStringLiteral("Update successfully, click ok button to start new program!"),
                          CommonDialog::Prompt);
        QCOMPARE(execWith(dialog, [](CommonDialog &d) { QTest::keyClick(&d, Qt::Key_Escape); }), 0);
    }

    // setMessage() hides buttons but does not bring them back: after Prompt only OK is left, so
    // OkOrCancel cannot show Cancel again, and type 7, which shows all three on a new dialog,
    // still shows one. The text does follow the latest call.
    void secondMessageNeverShowsAgain()
    {
        CommonDialog dialog(QStringLiteral("t"));
        dialog.setMessage(QStringLiteral("a"), CommonDialog::Prompt);
        dialog.setMessage(QStringLiteral("b"), CommonDialog::OkOrCancel);
        QCOMPARE(shownButtons(dialog), QStringList{"btn_ok"});
        dialog.setMessage(QStringLiteral("c"), 7);
        QCOMPARE(shownButtons(dialog), QStringList{"btn_ok"});
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label_msg"))->text(), QStringLiteral("c"));
    }

    // A long text wraps, a word too long for a line (a URL) included, so that the box fits the
    // screen with its OK button; the text is kept as given. A short one keeps the form's size.
    void longTextFitsTheScreen_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("whole"); // the whole text fits on the screen
        // The run of 400 letters has no place to break, so wrapping at spaces alone would leave a
        // line far wider than the box.
        const QString url = QStringLiteral("https://downloads.example.com/desktop/vedediz//installer/")
                            + QString(400, QLatin1Char('x')) + QStringLiteral("/Addonwright-1.0.0.6.run");
        QString words;
        for (int i = 0; i < 120; ++i)
            words += QStringLiteral("word%1 ").arg(i);
        QTest::newRow("short") << QStringLiteral("Installation was successful!") << true;
        // arg() replaces both %1 markers in one call, so the long address appears twice in this
        // text.
        QTest::newRow("url") << QStringLiteral("The update could not be downloaded: Network error while downloading '%1': "
                                               "Error transferring %1 - server replied: Not Found.")
                                    .arg(url)
                             << true;
        QTest::newRow("many words") << words << true;
        QTest::newRow("rich text with a url") << QStringLiteral("<b>A new version</b> is at <i>%1</i>").arg(url) << true;
        // 40000 letters cannot all fit, so this row checks the box and its button but not the
        // label's height.
        QTest::newRow("more than a screen") << QString(40000, QLatin1Char('y')) << false;
    }

    // Uses show() instead of exec(), so the geometry can be measured here while the window is up.
    void longTextFitsTheScreen()
    {
        QFETCH(QString, text);
        QFETCH(bool, whole);
        CommonDialog dialog(QStringLiteral("Prompt Information"));
        dialog.setMessage(text, CommonDialog::Prompt);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        const QRect screen = dialog.screen()->availableGeometry();
        // frameGeometry() includes the title bar and borders, and availableGeometry() leaves out
        // panels and docks, so the box must fit with its frame.
        QVERIFY2(screen.contains(dialog.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(dialog.frameGeometry().x())
                                .arg(dialog.frameGeometry().y())
                                .arg(dialog.frameGeometry().width())
                                .arg(dialog.frameGeometry().height())));
        auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("btn_ok"));
        QVERIFY(ok->isVisible());
        // A child's own geometry is relative to its parent; mapping its corner to global
        // coordinates makes it comparable with the screen and with the dialog's geometry.
        const QRect okOnScreen(ok->mapToGlobal(QPoint(0, 0)), ok->size());
        QVERIFY(screen.contains(okOnScreen));
        QVERIFY(dialog.geometry().contains(okOnScreen));
        // Being visible is not enough: a crowded layout could squeeze the button below a usable
        // height.
        QVERIFY(ok->height() >= ok->minimumSizeHint().height());

        auto *label = dialog.findChild<QLabel *>(QStringLiteral("label_msg"));
        // Any break added for wrapping must not show up in text().
        QCOMPARE(label->text(), text);
        QVERIFY(label->width() <= screen.width());
        if (whole)
            QVERIFY(label->height() >= label->heightForWidth(label->width()));
        // Holds for the "short" row alone, whose text has 28 characters; the others are well above
        // 40.
        if (text.size() < 40)
            QCOMPARE(dialog.size(), QSize(456, 164));

        // Clicking OK still ends it with OK.
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(CommonDialog::ResultOk));
    }
};

// Adds the class to the registry before main() runs. The .moc include after it supplies the
// meta-object code that Q_OBJECT needs in a class defined in a .cpp file.
AW_TEST_CLASS(CommonDialogTest)
#include "commondialogtest.moc"
