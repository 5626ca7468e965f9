/*
 * Starts the tour driver as a separate process against a demo site of its own and judges it from
 * outside: exit code, printed text and saved pictures. Each row says whether a Maya process runs,
 * which lines to expect and which pictures. In tour() the site has to be up before the driver,
 * whose arguments carry its address, and the Maya process has to run before the tour begins.
 */
#include "demositeprocess.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

// The run command's tour on a machine without a display (addonwright-demo-driver tour, as
// scripts/run.sh starts it): it ends by itself with 0, its summary tells what the runs wrote,
// and it leaves a picture of every page it passed.
class DemoTourTest : public QObject
{
    Q_OBJECT

private slots:
    void tour_data()
    {
        QTest::addColumn<bool>("mayaRunning");
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<QStringList>("pictures");
        // The entries of the second column are line beginnings, not whole lines, so "  installed
        // Maya 2019 plug-in 2.4.0" leaves the rest of its line open.
        QTest::newRow("install, then uninstall")
            << false
            << QStringList{"Run 1 (install) wrote:", "  installed Maya 2018 plug-in 2.4.0: 3 files into apps/maya/2018/scripts",
                           "  installed Maya 2019 plug-in 2.4.0", "  installed Houdini 19.5 plug-in 1.3.1",
                           "  installed client Kestrelgrid 3.2.0", "Run 2 (reinstall question, uninstall) wrote:",
                           "  removed Maya 2018 plug-in 2.4.0: 0 of the 3 files listed are left",
                           "  removed client Kestrelgrid 3.2.0: 0 files left", "Recorded as installed now",
                           "  nothing installed"}
            << QStringList{"install-page", "folder-picker", "install-progress", "install-finished", "install-success",
                           "reinstall-question", "uninstall-page", "uninstall-progress", "uninstall-done"};
        // A single run that stops at the message: its "Run 1" line must be in the summary, while
        // the other two may stand anywhere in the output.
        QTest::newRow("a Maya running")
            << true
            << QStringList{"  message \"Prompt Information\": \"Please exit the Maya applications before installing\"",
                           "Run 1 (the running-application message) wrote:", "  nothing installed or removed"}
            << QStringList{"running-application"};
    }

    void tour()
    {
        QFETCH(bool, mayaRunning);
        QFETCH(QStringList, said);
        QFETCH(QStringList, pictures);
        DemoSiteProcess site;
        QVERIFY(site.makeSandbox());
        QString error;
        QVERIFY2(site.start({QStringLiteral("--pace"), QStringLiteral("300")}, &error), qPrintable(error));

        // A program file named as the site's Maya process, running during the tour.
        QProcess maya;
        if (mayaRunning) {
            // A copy of sleep under the name maya.bin gives a process with that program file. Its
            // 600 s are twice the 300 s the driver may take, so it outlasts the tour.
            const QString copy = site.sandbox() + QStringLiteral("/running/maya.bin");
            QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
            QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), copy));
            maya.start(copy, {QStringLiteral("600")});
            QVERIFY(maya.waitForStarted());
        }

        QProcess driver;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without DISPLAY the driver can't borrow the screen of the machine the test runs on.
        env.remove(QStringLiteral("DISPLAY"));
        driver.setProcessEnvironment(env);
        driver.setProcessChannelMode(QProcess::MergedChannels);
        const QString pictureDir = site.sandbox() + QStringLiteral("/pictures");
        driver.start(QStringLiteral(AW_DEMO_DRIVER), {QStringLiteral("tour"), QStringLiteral("--sandbox"), site.sandbox(),
                                                      QStringLiteral("--host-url"), site.hostUrl(),
                                                      QStringLiteral("--pictures"), pictureDir});
        QVERIFY(driver.waitForStarted());
        // Kept rather than verified at once, since a failing QVERIFY2 returns from the slot and
        // would skip the stop of the Maya process below.
        const bool ended = driver.waitForFinished(300000);
        const QString output = QString::fromLocal8Bit(driver.readAll());
        if (mayaRunning) {
            maya.kill();
            maya.waitForFinished();
        }
        QVERIFY2(ended, qPrintable(output));
        QVERIFY2(driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == 0, qPrintable(output));
        const QString summary = output.mid(output.indexOf(QStringLiteral("\n== Summary")));
        // The leading line break ties each text to the start of a line, so a match in the middle
        // of another line doesn't count.
        for (const QString &line : qAsConst(said))
            QVERIFY2(output.contains(QLatin1Char('\n') + line), qPrintable(line + QStringLiteral(" not in:\n") + output));
        for (const QString &line : qAsConst(said)) {
            if (line.startsWith(QLatin1String("Run ")) || line.startsWith(QLatin1String("  installed"))
                || line.startsWith(QLatin1String("  removed")))
                QVERIFY2(summary.contains(line), qPrintable(line + QStringLiteral(" not in the summary:\n") + summary));
        }
        const QStringList saved = QDir(pictureDir).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
        for (const QString &name : qAsConst(pictures)) {
            // Two digits, a dash and the exact name: "install-page" matches 01-install-page.png
            // but not 07-uninstall-page.png, because the name has to follow the dash directly.
            const QStringList match = saved.filter(QRegularExpression(QStringLiteral("^\\d\\d-%1\\.png$").arg(name)));
            QVERIFY2(!match.isEmpty(), qPrintable(name + QStringLiteral(" not in ") + saved.join(QLatin1Char(' '))));
            // The file has to decode as an image; an empty one would pass the name match.
            QVERIFY(!QImage(QDir(pictureDir).filePath(match.first())).isNull());
        }
    }
};

AW_TEST_CLASS(DemoTourTest)
#include "demotourtest.moc"
