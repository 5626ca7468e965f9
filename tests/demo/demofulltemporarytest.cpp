#include "demofiles.h"
#include "demoprogramfixture.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

#include <unistd.h>

// The program in the real window with a temporary folder of 1 MB (a file system of its own, in a
// mount namespace of the program's): the Maya package does not fit, its two items fail, and the
// small Houdini package after them still installs, since a failed item gives its unpack folder
// back as it fails.
class DemoFullTemporaryTest : public DemoProgramFixture
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("a file system of its own needs root");
        QString error;
        QVERIFY2(startSandboxAndDisplay(&error), qPrintable(error));
        // The demo, with 1.2 MB of Maya files in pages of their own.
        const QString source = path(QStringLiteral("source"));
        for (const char *part : {"site", "plugins", "client", "installer", "cg-apps"})
            QVERIFY(DemoFiles::copyTree(QStringLiteral(AW_SOURCE_DIR "/demo/") + QLatin1String(part),
                                        source + QLatin1Char('/') + QLatin1String(part)));
        for (int i = 0; i < 300; ++i)
            QVERIFY(TestFiles::write(source + QStringLiteral("/plugins/maya/data/part%1.bin").arg(i, 3, 10, QLatin1Char('0')),
                                     TestFiles::noise(4096, quint32(i))));
        QVERIFY2(startSite({QStringLiteral("--source"), source}, &error), qPrintable(error));
        // start-program.sh and its arguments run in a mount namespace whose temporary folder is
        // a 1 MB file system; it goes with the program.
        m_driver->setLauncher({QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                               QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                               QStringLiteral("mkdir -p \"$1/tmp\" && mount -t tmpfs -o size=1m tmpfs \"$1/tmp\" && "
                                              "exec \"$0\" \"$@\"")});
    }

    void cleanupTestCase() { m_driver.reset(); }

    void smallItemAfterBigOnesInstalls()
    {
        QString error;
        std::unique_ptr<ProgramRun> run = m_driver->startProgram(&error);
        QVERIFY2(run, qPrintable(error));
        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("install"), QStringLiteral("no install page"), run.get());
        QVERIFY2(m_driver->setChecked(*run, QStringLiteral("checkBox_client"), false, &error), qPrintable(error));
        const ProbeWidget install = *run->last().window(DemoDriver::kSelect)->widget(QStringLiteral("btn_ok"), QStringLiteral("Install"));
        QVERIFY(run->click(install, &error));
        // Three items: Maya 2018 and 2019, Houdini 19.5.
        auto text = [](const ProbeSnapshot &s) {
            const ProbeWindow *w = s.window(DemoDriver::kProgress);
            return w ? w->text(QStringLiteral("textEdit_logo")) : QString();
        };
        DEMO_VERIFY(run->waitFor([&](const ProbeSnapshot &s) {
                        return text(s).count(QStringLiteral(" setup finished!!")) + text(s).count(QStringLiteral(" setup failed!!")) == 3;
                    }, 120000),
                    QStringLiteral("the install did not end"), run.get());
        const QString shown = text(run->last());
        QVERIFY2(shown.contains(QStringLiteral("2018 setup failed!!")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("2019 setup failed!!")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("19.5 setup finished!!")), qPrintable(shown));
        const ProbeWidget cancel = *run->last().window(DemoDriver::kProgress)->widget(QStringLiteral("btn_cancel"));
        QVERIFY(run->click(cancel, &error));
        QVERIFY(run->waitForExit(20000));

        // Houdini alone is recorded, with every file it lists in place.
        const QJsonArray plugins =
            DemoFiles::readJson(dataDir() + QStringLiteral("/local/setting.json")).value(QStringLiteral("plugin_setup")).toArray();
        QCOMPARE(plugins.size(), 1);
        QCOMPARE(plugins.first().toObject().value(QStringLiteral("cg_name")).toString(), QStringLiteral("19.5"));
        const QJsonArray files =
            DemoFiles::readJson(dataDir() + QStringLiteral("/19.5/file_list.json")).value(QStringLiteral("file_list")).toArray();
        QCOMPARE(files.size(), 3);
        for (const QJsonValue &file : files)
            QVERIFY2(QFileInfo(file.toString()).isFile(), qPrintable(file.toString()));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("apps/maya/2018/scripts/tolvenar_shelf.mel"))));
    }
};

AW_TEST_CLASS(DemoFullTemporaryTest)
#include "demofulltemporarytest.moc"
