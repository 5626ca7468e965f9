#include "engine/paths.h"
#include "resources/resourcebundle.h"
#include "tests/support/testregistry.h"
#include "ui/stylesheet.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

// The program's style sheet as the widgets get it: our dialogs' look inside their panel, a
// readable folder picker, and disabled buttons that look disabled.
namespace {

double luminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Contrast ratio of two colours (1 to 21; 4.5 is the usual least for text).
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The colour behind a widget's text: its own background role, or its parents' where that
// is transparent.
QColor background(const QWidget *w, QPalette::ColorRole role)
{
    for (; w; w = w->parentWidget()) {
        const QColor c = w->palette().color(QPalette::Active, role);
        if (c.alpha() == 255)
            return c;
        role = QPalette::Window;
    }
    return Qt::white;
}

// A text colour and the colour behind it, as the widget's kind draws them.
QPair<QColor, QColor> textColours(const QWidget *w)
{
    const QPalette p = w->palette();
    if (qobject_cast<const QLineEdit *>(w))
        return {p.color(QPalette::Active, QPalette::Text), background(w, QPalette::Base)};
    if (auto *combo = qobject_cast<const QComboBox *>(w)) {
        if (combo->isEditable())
            return {p.color(QPalette::Active, QPalette::Text), background(w, QPalette::Base)};
        return {p.color(QPalette::Active, QPalette::ButtonText), background(w, QPalette::Button)};
    }
    return {p.color(QPalette::Active, QPalette::WindowText), background(w, QPalette::Window)};
}

} // namespace

class StyleSheetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initResourceBundle();
        stylesheet::apply();
        QVERIFY(!qApp->styleSheet().isEmpty());
    }

    void cleanupTestCase() { qApp->setStyleSheet(QString()); }

    // Inside a dialog's panel the rules hold as written.
    void panelKeepsTheLook_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QColor>("text");
        QTest::newRow("line edit") << "QLineEdit" << QColor(0xee, 0xee, 0xee);
        QTest::newRow("label") << "QLabel" << QColor(0x99, 0x99, 0x99);
    }

    void panelKeepsTheLook()
    {
        QFETCH(QString, kind);
        QFETCH(QColor, text);
        QWidget panel;
        panel.setObjectName(QStringLiteral("widgetMain"));
        QWidget *w = kind == QLatin1String("QLineEdit") ? static_cast<QWidget *>(new QLineEdit(QStringLiteral("x"), &panel))
                                                        : new QLabel(QStringLiteral("x"), &panel);
        panel.ensurePolished();
        w->ensurePolished();
        QCOMPARE(textColours(w).first, text);
    }

    // The folder picker that Browse opens: its path, file type, typed folder and labels have
    // readable text.
    void folderPickerIsReadable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("look in") << "lookInCombo";
        QTest::newRow("look in label") << "lookInLabel";
        QTest::newRow("files of type") << "fileTypeCombo";
        QTest::newRow("typed path") << "fileNameEdit";
        QTest::newRow("file name label") << "fileNameLabel";
    }

    void folderPickerIsReadable()
    {
        QFETCH(QString, name);
        QString report;
        bool seen = false;
        // chooseFolder() runs the picker modally: look at it once it shows, then cancel it.
        std::function<void()> inspect = [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog) {
                QTimer::singleShot(20, inspect);
                return;
            }
            seen = true;
            auto *w = dialog->findChild<QWidget *>(name);
            if (!w) {
                report = QStringLiteral("no widget ") + name;
            } else {
                w->ensurePolished();
                const QPair<QColor, QColor> colours = textColours(w);
                const double ratio = contrast(colours.first, colours.second);
                if (ratio < 4.5)
                    report = QStringLiteral("%1: text %2 on %3, contrast %4")
                                 .arg(name, colours.first.name(), colours.second.name())
                                 .arg(ratio, 0, 'f', 2);
            }
            dialog->reject();
        };
        QTimer::singleShot(0, inspect);
        QCOMPARE(chooseFolder(), QString());
        QVERIFY(seen);
        QVERIFY2(report.isEmpty(), qPrintable(report));
    }

    // A disabled button, also one whose object name has its own rule (Back once an install
    // has ended), is drawn unlike the enabled one: other fill, other edge.
    void disabledButtonsLookDisabled_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("filled");
        QTest::newRow("back") << "btn_back" << true;
        QTest::newRow("ok") << "btn_ok" << true;
        QTest::newRow("reinstall") << "btn_reinstall" << true;
        QTest::newRow("close") << "btn_close" << true;
        QTest::newRow("cancel (outlined)") << "btn_cancel" << false;
    }

    void disabledButtonsLookDisabled()
    {
        QFETCH(QString, name);
        QFETCH(bool, filled);
        QWidget panel;
        panel.setObjectName(QStringLiteral("widgetMain"));
        auto *layout = new QHBoxLayout(&panel);
        auto *button = new QPushButton(QStringLiteral("< Back"), &panel);
        button->setObjectName(name);
        layout->addWidget(button);
        panel.resize(200, 60);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCursor::setPos(panel.mapToGlobal(QPoint(-50, -50)));

        const QImage enabled = button->grab().toImage();
        button->setEnabled(false);
        const QImage disabled = button->grab().toImage();
        QCOMPARE(enabled.size(), disabled.size());
        const QPoint edge(0, enabled.height() / 2);
        const QPoint fill(3, 3);
        QVERIFY2(enabled.pixelColor(edge) != disabled.pixelColor(edge),
                 qPrintable(QStringLiteral("edge stays %1").arg(enabled.pixelColor(edge).name())));
        if (filled)
            QVERIFY2(enabled.pixelColor(fill) != disabled.pixelColor(fill), qPrintable(QStringLiteral("fill stays %1").arg(enabled.pixelColor(fill).name())));
    }
};

AW_TEST_CLASS(StyleSheetTest)
#include "stylesheettest.moc"
