// The end of main's chain: the selection page that the start-up opens (install or, after
// Reinstall, uninstall), its running-application check, and the event loop that runs until
// no window is left. Each run is a fresh process with the real initialisation dialog.

#include "tests/support/isolatedrun.h"
#include "tests/support/testregistry.h"
#include "tests/ui/modalresponder.h"
#include "tests/ui/uisitefixture.h"
#include "ui/appexit.h"
#include "ui/selectdialog.h"
#include "ui/startupflow.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Calls StartupFlow::run() directly instead of through runStartupProbe(), so a request to exit can
// be caught and compared as data.
class StartupPageTest : public QObject
{
    Q_OBJECT

private slots:
    void openPage_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("expected");
        // Codes passed to the exit handler, in order; empty when the run ends by returning from
        // the event loop.
        QTest::addColumn<QList<int>>("exits");

        const QString reinstall = QStringLiteral(
            "message|Prompt Information|Reinstall,Cancel|Tolvenar plugin is already installed, do you want to reinstall");
        QTest::newRow("install page, Esc ends the loop")
            << false << false << QStringList{"wait", "esc"}
            << QStringList{"init", "page|Tolvenar setup: Installation Folder"} << QList<int>();
        QTest::newRow("reinstall: uninstall page")
            << true << false << QStringList{"wait", "reinstall", "esc"}
            << QStringList{"init", reinstall, "page|Uninstall"} << QList<int>();
        // Esc on the question counts as Reinstall, so the check is still reached. Its message
        // takes the place of the page, and closing it asks for exit with code 0.
        QTest::newRow("reinstall, application running")
            << true << true << QStringList{"wait", "esc", "ok"}
            << QStringList{"init", reinstall,
                           "message|Prompt Information|OK|Please exit the Maya applications before installing"}
            << QList<int>{0};
    }

    void openPage()
    {
        AW_RUN_ISOLATED();
        QFETCH(bool, installed);
        QFETCH(bool, running);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, expected);
        QFETCH(QList<int>, exits);

        UiSiteFixture fx;
        if (installed) {
            const QJsonObject maya{{"cg_name", "Maya 2018"}, {"cg_type", "Maya"}, {"version", "5.1"},
                                   {"is_installed", true}, {"file_list", QString()},
                                   {"install_path", QJsonArray{fx.maya2018}}};
            QVERIFY(fx.writeSettings(QJsonDocument(QJsonObject{{"plugin_setup", QJsonArray{maya}}}).toJson()));
        }
        QVERIFY(fx.prepare(fx.standardSite()));
        if (running)
            QVERIFY(fx.startProcessNamed(fx.mayaProcess));

        QList<int> exitCodes;
        // Records the code and returns instead of ending the process, so run() comes back and its
        // result can be checked.
        const AppExitHandler previous = setAppExitHandler([&exitCodes](int code) { exitCodes.append(code); });
        QStringList seen;
        // A dialog is reported as it shows, before it is the active modal widget.
        ModalResponder responder(answers, [&seen](const QString &line) {
            // The install and uninstall pages are both a SelectDialog, so the class name is
            // replaced by the window title, which tells them apart.
            if (line != QLatin1String("SelectDialog")) {
                seen << line;
                return;
            }
            const QList<QWidget *> windows = QApplication::topLevelWidgets();
            for (QWidget *window : windows) {
                if (qobject_cast<SelectDialog *>(window) && window->isVisible())
                    seen << QStringLiteral("page|") + window->windowTitle();
            }
        });
        // Has to start before run(), which blocks in its dialogs until they are answered.
        responder.start();

        StartupFlow flow;
        const int result = flow.run();
        // Restored before the checks: a failing QCOMPARE returns at once and would leave a handler
        // that refers to the destroyed exitCodes.
        setAppExitHandler(previous);

        QCOMPARE(result, 0);
        QCOMPARE(seen, expected);
        QCOMPARE(exitCodes, exits);
        // An answer left over means that a dialog the row counted on never appeared.
        QVERIFY(responder.remaining().isEmpty());
    }
};

AW_TEST_CLASS(StartupPageTest)
#include "startuppagetest.moc"
