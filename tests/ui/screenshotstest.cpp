/*
 * Shows the setup program's dialogs one at a time and writes a picture of each to a PNG file. The
 * start-up slot has to succeed first, since it reads the target folder, loads the resources and
 * applies the style sheet that the later slots rely on. Each slot builds a dialog, brings it into
 * the wanted state and hands it to one shared routine that shows, grabs, saves and hides it. The
 * message, initialisation and update pictures need no engine data. The selection and progress
 * pictures need a fixture with records on disk and a started site, and they end by stopping the
 * setup they began.
 */
#include "resources/resourcebundle.h"
#include "tests/support/testregistry.h"
#include "engine/paths.h"
#include "engine/pluginandclientmananger.h"
#include "progress/progressmanager.h"
#include "tests/ui/uisitefixture.h"
#include "ui/commondialog.h"
#include "ui/progressdialog.h"
#include "ui/selectdialog.h"
#include "ui/treeitemwidget.h"
#include "ui/initdatadialog.h"
#include "ui/loading.h"
#include "ui/stylesheet.h"
#include "ui/updatedialog.h"

#include <QApplication>
#include <QProgressBar>
#include <QTextEdit>
#include <QCursor>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTreeWidget>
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

    // The caller keeps ownership, and the dialog has to live until this returns. A failing QVERIFY
    // leaves only this helper: the test is marked failed, but the calling slot goes on with its
    // next picture.
    void shoot(QDialog *dialog, const QString &name, const std::function<void()> &before = {})
    {
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // Runs after the window is exposed, so changes made here act on a dialog that already has
        // its real size.
        if (before)
            before();
        // qWait keeps the event loop running, which lets pending layout, repaints and log updates
        // reach the screen before the grab.
        QTest::qWait(300);
        QScreen *screen = dialog->windowHandle()->screen();
        QPixmap shot = screen->grabWindow(dialog->winId());
        // Reading the window from the screen is kept only for the xcb platform. On another
        // platform, or when the grab comes back null, the widget paints itself into the pixmap
        // instead.
        if (shot.isNull() || QGuiApplication::platformName() != QLatin1String("xcb"))
            shot = dialog->grab();
        const QString path = QDir(m_dir).filePath(name + QStringLiteral(".png"));
        QVERIFY2(shot.save(path), qPrintable(path));
        qInfo("%s: %d x %d", qPrintable(path), shot.width(), shot.height());
        // Some callers keep one dialog alive while the next is shot, so it is hidden here and
        // cannot cover the next one.
        dialog->hide();
    }

    // The dialog lives on the stack, which is enough because shoot() has saved and hidden it
    // before it returns. `type` is one of the CommonDialog kinds.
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
        // A skip in initTestCase keeps QtTest from running the test slots, so none of them has to
        // check m_dir for itself.
        if (m_dir.isEmpty())
            QSKIP("set AW_SCREENSHOT_DIR to take screenshots");
        // Creates missing parent folders too. The result is not looked at here; a folder that
        // could not be made shows up when shoot() fails to save.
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
        // The bar is found by its object name, so a rename in the dialog has to be followed here.
        dialog.findChild<QProgressBar *>(QStringLiteral("downloadProgress"))->setValue(42);
        shoot(&dialog, QStringLiteral("update"));
    }

    // The selection dialog on both pages and the progress dialog part-way through an install,
    // from a real scan of a fake application tree and "setting.json" records.
    void selectionAndProgress()
    {
        // The pointer away from the dialogs: no hover look in the pictures.
        QCursor::setPos(0, 0);
        // Declared before the dialogs and so destroyed after them: the folders and the site they
        // were built from outlast them.
        UiSiteFixture site;
        const QString uninstaller = site.sandbox.path(QStringLiteral("uninstaller"));
        QDir().mkpath(uninstaller);
        // Builds one "plugin_setup" entry. The folders form an array because one version can be
        // found in several places, as Nuke 7013 is below.
        auto record = [](const QString &name, const QString &type, const QString &version, bool installed,
                         const QStringList &folders) {
            return QJsonObject{{"cg_name", name}, {"cg_type", type}, {"version", version},
                               {"is_installed", installed}, {"file_list", fileListPath(name)},
                               {"install_path", QJsonArray::fromStringList(folders)}};
        };
        // Nuke 7011 is marked as not installed, so its row starts unchecked and the uninstall
        // picture shows a partly checked group.
        const QJsonArray plugins{record("Maya 2018", "Maya", "5.1", true, {site.maya2018}),
                                 record("Maya 2019", "Maya", "5.1", true, {site.maya2019}),
                                 record("Nuke 7011", "Nuke", "1.4", false, {site.nuke7011}),
                                 record("Nuke 7013", "Nuke", "1.4", true, {site.nuke7013x, site.nuke7013y})};
        // Folder texts as a user would have them, so that the pictures do not change from run to run.
        const QString clientFolder = QStringLiteral("/home/artist/Kestrelgrid");
        const QJsonObject client{{"install_path", clientFolder + QStringLiteral("/Plugin-client")},
                                 {"is_installed", true}, {"soft_name", "KGClient"},
                                 {"uninst_path", uninstaller}, {"version", "3.2.1"}};
        // The records have to be on disk before the dialogs are built, since their pages show what
        // is recorded.
        QVERIFY(site.writeSettings(QJsonDocument(QJsonObject{{"client_setup", client}, {"plugin_setup", plugins}}).toJson()));
        QVERIFY(site.start(site.standardSite()));

        auto expandAll = [](QDialog *dialog) {
            dialog->findChild<QTreeWidget *>(QStringLiteral("treeWidget_plugins"))->expandAll();
        };
        SelectDialog install(SelectDialog::InstallMode);
        auto *tree = install.findChild<QTreeWidget *>(QStringLiteral("treeWidget_plugins"));
        // Unchecks the second row of the second group, which gives the install picture a partly
        // checked group as well.
        qobject_cast<TreeItemWidget *>(tree->itemWidget(tree->topLevelItem(1)->child(1), 0))->setChecked(false);
        install.findChild<QLineEdit *>(QStringLiteral("lineEdit_client_path"))->setText(clientFolder);
        shoot(&install, QStringLiteral("select-install"), [&] { expandAll(&install); });

        SelectDialog uninstall(SelectDialog::UninstallMode);
        shoot(&uninstall, QStringLiteral("select-uninstall"), [&] { expandAll(&uninstall); });

        // Mid-install: the first of two plug-ins and the client done, the second downloading.
        QVERIFY(PluginAndClientMananger::instance()->startSetup(install.getSetupItems()));
        ProgressDialog progress(SelectDialog::InstallMode);
        ProgressManager *manager = ProgressManager::instance();
        const QStringList lines{
            "Download file task start!", "Maya 2018 start setup!",
            "File download progress 1.20 MB of 1.20 MB (2.41 MB/sec) - 0 seconds remaining!",
            "Download file task finished!", "Extract file task start!", "Extract file task finished!",
            "Handle file task start!", "kg_plugin.py copy success!", "Handle file task finished!",
            "Maya 2018 setup finished!!", "Download file task start!", "Maya 2019 start setup!",
            "File download progress 512.00 KB of 1.20 MB (1.02 MB/sec) - 1 seconds remaining!"};
        shoot(&progress, QStringLiteral("progress-install"), [&] {
            // The total comes from the setup just started, so the bar shows step 3 of the real
            // number of steps.
            manager->setProgress(3, PluginAndClientMananger::instance()->setupStepCount());
            for (const QString &line : lines)
                manager->appendLog(line);
            // Polls with the event loop running, because appended lines may reach the text field
            // later than the appendLog() call. The last line of the list ends in "remaining!".
            QTRY_VERIFY(progress.findChild<QTextEdit *>(QStringLiteral("textEdit_logo"))->toPlainText().endsWith(
                QStringLiteral("remaining!")));
        });
        // Ends the setup begun above while the fixture it works on still exists.
        PluginAndClientMananger::instance()->stopSetupTask();
    }

    // The application's style sheet affects every widget in the process, so it is cleared for
    // whatever runs afterwards.
    void cleanupTestCase() { qApp->setStyleSheet(QString()); }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included in that same file, after
// the class.
AW_TEST_CLASS(Screenshots)
#include "screenshotstest.moc"
