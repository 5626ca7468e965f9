#include "resources/resourcebundle.h"
#include "tests/support/testregistry.h"
#include "tests/ui/modalresponder.h"
#include "ui/commondialog.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace {

// Runs `action` once, when the watched widget gets its Show event.
class OnShow : public QObject
{
public:
    explicit OnShow(std::function<void()> action) : action(std::move(action)) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show && action) {
            const std::function<void()> run = std::move(action);
            action = nullptr;
            run();
        }
        return false;
    }

private:
    std::function<void()> action;
};

} // namespace

// The fixture the start-up tests answer their dialogs with.
class ModalResponderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initResourceBundle(); }

    // A dialog covered by the next one before any event of its own ran (a self-update whose
    // download is done at once) still takes the first answer, and the one on top the second.
    void dialogCoveredAtOnce()
    {
        CommonDialog outer(QStringLiteral("Outer"));
        outer.setMessage(QStringLiteral("first"), CommonDialog::OkOrCancel);
        CommonDialog inner(QStringLiteral("Inner"));
        inner.setMessage(QStringLiteral("second"), CommonDialog::Prompt);

        int innerResult = -1;
        OnShow openInner([&] { innerResult = inner.exec(); });
        outer.installEventFilter(&openInner);
        // Safety net: a dialog left unanswered would hang the test.
        QTimer safety;
        safety.setInterval(5000);
        connect(&safety, &QTimer::timeout, [] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                dialog->done(-1);
        });
        safety.start();

        QStringList seen;
        ModalResponder responder({"cancel", "ok"}, [&seen](const QString &line) { seen << line; });
        responder.start();
        const int outerResult = outer.exec();

        QCOMPARE(seen, (QStringList{"message|Outer|Cancel,OK|first", "message|Inner|OK|second"}));
        QCOMPARE(innerResult, int(CommonDialog::ResultOk));
        QCOMPARE(outerResult, int(CommonDialog::ResultCancel));
        QVERIFY(responder.remaining().isEmpty());
    }
};

AW_TEST_CLASS(ModalResponderTest)
#include "modalrespondertest.moc"
