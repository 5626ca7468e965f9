#include "resources/resourcebundle.h"
#include "tests/support/testregistry.h"
#include "ui/commondialog.h"
#include "ui/initdatadialog.h"
#include "ui/loading.h"
#include "ui/stylesheet.h"
#include "ui/updatedialog.h"

#include <QApplication>
#include <QProgressBar>
#include <QDir>
#include <QScreen>
#include <QWindow>
#include <QtTest>
#include <functional>
#include <memory>

// Screenshot mode: with AW_SCREENSHOT_DIR set (scripts/screenshots runs this under Xvfb),
// shows each dialog with the program's style sheet and saves it as a PNG. Skipped otherwise.
class Screenshots : public QObject
{
    Q_OBJECT

    QString m_dir;

    void shoot(QDialog *dialog, const QString &name, const std::function<void()> &before = {})
    {
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        if (before)
            before();
        QTest::qWait(300);
        QScreen *screen = dialog->windowHandle()->screen();
        QPixmap shot = screen->grabWindow(dialog->winId());
        if (shot.isNull() || QGuiApplication::platformName() != QLatin1String("xcb"))
            shot = dialog->grab();
        const QString path = QDir(m_dir).filePath(name + QStringLiteral(".png"));
        QVERIFY2(shot.save(path), qPrintable(path));
        qInfo("%s: %d x %d", qPrintable(path), shot.width(), shot.height());
        dialog->hide();
    }

    void shootMessage(const QString &name, const QString &title, const QString &text, int type)
    {
        CommonDialog dialog(title);
        dialog.setMessage(text, type);
        shoot(&dialog, name);
    }

private slots:
    void initTestCase()
    {
        m_dir = qEnvironmentVariable("AW_SCREENSHOT_DIR");
        if (m_dir.isEmpty())
            QSKIP("set AW_SCREENSHOT_DIR to take screenshots");
        QDir().mkpath(m_dir);
        initResourceBundle();
        stylesheet::apply();
    }

    void messages()
    {
        shootMessage(QStringLiteral("message-init-failed"), QStringLiteral("Prompt Information"),
                     QStringLiteral("Data init failed! Please contact customer service!"), CommonDialog::Prompt);
        shootMessage(QStringLiteral("message-update-offer"), QStringLiteral("Prompt Information"),
                     QStringLiteral("A new version 1.0.0.6 is available. Update now?"), CommonDialog::OkOrCancel);
        shootMessage(QStringLiteral("message-reinstall"), QStringLiteral("Prompt Information"),
                     QStringLiteral("Tolvenar plugin is already installed, do you want to reinstall"),
                     CommonDialog::ReinstallOrCancel);
        shootMessage(QStringLiteral("message-update-done"), QStringLiteral("Prompt Information"),
                     QStringLiteral("Update successfully, click ok button to start new program!"),
                     CommonDialog::Prompt);
        shootMessage(QStringLiteral("message-success"), QStringLiteral("Tolvenar Setup"),
                     QStringLiteral("Installation was successful!"), CommonDialog::Success);
    }

    // The initialisation dialog with its spinner turning; nothing is started behind it.
    void initialisation()
    {
        InitDataDialog dialog;
        dialog.loading()->start();
        shoot(&dialog, QStringLiteral("init"));
    }

    // The self-update dialog part-way: no download runs, the bar is set by hand.
    void update()
    {
        UpdateDialog dialog(QStringLiteral("https://127.0.0.1:1/new.run"), QStringLiteral("/nonexistent/new.run"));
        dialog.findChild<QProgressBar *>(QStringLiteral("downloadProgress"))->setValue(42);
        shoot(&dialog, QStringLiteral("update"));
    }

    void cleanupTestCase() { qApp->setStyleSheet(QString()); }
};

AW_TEST_CLASS(Screenshots)
#include "screenshotstest.moc"
