/*
 * Drives the real program through install, uninstall and reinstall runs and, after each stage,
 * checks the plug-in records on disk against the files in the applications. Setup builds two
 * variants of the demo source, and each test starts the site on the variant it needs. The helpers
 * read the records and folders afresh at each check, so a check sees what the program wrote. The
 * tests share one sandbox and depend on their order: the link test needs the machine without
 * records that the test before it leaves behind.
 */
#include "demofiles.h"
#include "demoprogramfixture.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

// Records that stay true over several runs on one machine, in the real window against the demo
// site: items kept on the uninstall page, a site whose package changed between runs, and two
// Houdini versions that install into one public folder. After each run the records are compared
// with the folders: every recorded file is in place and every plug-in file in an application is
// named by a record.
namespace {

// Bound as references, so no copy is taken during static initialization, when the order between
// source files is not fixed.
const QString &kSelect = DemoDriver::kSelect;
const QString &kInstalled = DemoDriver::kInstalled;
// These must equal the text of the group check boxes, because openGroup() and setChecked() are
// given them to find the box.
const QString kMayaGroup = QStringLiteral("Tolvenar 2.4.0 for Maya");
const QString kHoudiniGroup = QStringLiteral("Tolvenar 1.3.1 for Houdini");

} // namespace

// The only state kept between the tests in this class is m_appFiles, filled once in
// initTestCase(). Helpers that use QVERIFY or QCOMPARE only return from themselves on failure, so
// a caller that must stop has to ask QTest::currentTestFailed().
class DemoKeptRecordsTest : public DemoProgramFixture
{
    Q_OBJECT

    QStringList m_appFiles; // the applications' own files, relative to apps/

    // The demo's source with two Houdini versions that share the public folder apps/houdini; in
    // the second site the Maya package lost one file and gained another.
    bool makeSource(const QString &folder, bool secondSite)
    {
        const QString demo = QStringLiteral(AW_SOURCE_DIR "/demo");
        // Only these folders and the Maya applications are copied. The Houdini applications are
        // written by hand below, so that exactly versions 19.5 and 20.0 exist, each with one file
        // of its own.
        for (const char *part : {"site", "plugins", "client", "installer"}) {
            if (!DemoFiles::copyTree(demo + QLatin1Char('/') + QLatin1String(part), folder + QLatin1Char('/') + QLatin1String(part)))
                return false;
        }
        if (!DemoFiles::copyTree(demo + QStringLiteral("/cg-apps/maya"), folder + QStringLiteral("/cg-apps/maya"))
            || !TestFiles::write(folder + QStringLiteral("/cg-apps/houdini/19.5/houdini.env"), "HOUDINI 19.5\n")
            || !TestFiles::write(folder + QStringLiteral("/cg-apps/houdini/20.0/houdini.env"), "HOUDINI 20.0\n"))
            return false;
        const QString config = folder + QStringLiteral("/site/plugin_config.xml");
        QString xml = QString::fromUtf8(DemoFiles::readFile(config));
        // For both versions the private folder, such as "houdini19.5", becomes the common
        // "houdini" with the public path switched on. That makes the two installs write the same
        // files, which the counting in recordsMatchFolders() relies on.
        for (const char *version : {"19.5", "20.0"}) {
            const QString from = QStringLiteral("install_dir=\"houdini%1\" search_key_word=\"\" key_file=\"\" "
                                                "script_in_public_path=\"false\"").arg(QLatin1String(version));
            // QString::replace() does nothing when the text is absent. Without this check, a
            // changed demo configuration would leave the versions in separate folders, and the
            // cause would show only later as wrong counts.
            if (!xml.contains(from))
                return false;
            xml.replace(from, QStringLiteral("install_dir=\"houdini\" search_key_word=\"\" key_file=\"\" "
                                             "script_in_public_path=\"true\""));
        }
        if (!TestFiles::write(config, xml.toUtf8()))
            return false;
        if (secondSite) {
            const QString maya = folder + QStringLiteral("/plugins/maya");
            // QFile::remove() fails on a missing file, so this also proves that the first package
            // really had the shelf script. The test later expects that script to vanish and
            // render.py to appear.
            if (!QFile::remove(maya + QStringLiteral("/tolvenar_shelf.mel"))
                || !TestFiles::write(maya + QStringLiteral("/tolvenar/render.py"), "# render\n"))
                return false;
        }
        return true;
    }

    // Opens a group of the select page until the row shows.
    bool openGroup(ProgramRun &run, const QString &group, const QString &row, QString *error)
    {
        auto rowShown = [&](const ProbeSnapshot &s) {
            const ProbeWindow *w = s.window(kSelect);
            return w && w->widgetOfClass(QStringLiteral("QCheckBox"), row);
        };
        // The condition accepts whatever snapshot there is and the timeout is zero, so this waits
        // for no particular state before run.last() is read.
        run.waitFor([](const ProbeSnapshot &) { return true; }, 0);
        // An open group has to be left alone: a click on its branch sign would close it and hide
        // the row.
        if (rowShown(run.last()))
            return true;
        // The group's box serves only to locate the branch sign. With a box whose left edge is at
        // x = 40, the click lands at x = 30, level with the middle of the box, and leaves its
        // check state as it is.
        const ProbeWindow *w = run.last().window(kSelect);
        const ProbeWidget *box = w ? w->widgetOfClass(QStringLiteral("QCheckBox"), group) : nullptr;
        if (!box) {
            *error = QStringLiteral("no group \"%1\"").arg(group);
            return false;
        }
        // The branch sign left of the group's box.
        if (!run.clickAt(QPoint(box->rect.left() - 10, box->rect.center().y()), error))
            return false;
        if (run.waitFor(rowShown, 10000))
            return true;
        *error = QStringLiteral("no row \"%1\" in \"%2\"").arg(row, group);
        return false;
    }

    // One entry of the "plugin_setup" array, with the file list it points to already read in.
    struct Record
    {
        QString name;
        bool installed = false;
        QStringList files;
    };

    // Reads in two steps, because "file_list" means two things: in setting.json it is the path of
    // another JSON file, and in that file it is the array of installed paths. If no such array can
    // be read, files stays empty, which recordsMatchFolders() reports as a failure for that item.
    QList<Record> records() const
    {
        QList<Record> list;
        const QJsonObject setting = DemoFiles::readJson(dataDir() + QStringLiteral("/local/setting.json"));
        for (const QJsonValue &value : setting.value(QStringLiteral("plugin_setup")).toArray()) {
            const QJsonObject plugin = value.toObject();
            Record record;
            record.name = plugin.value(QStringLiteral("cg_name")).toString();
            record.installed = plugin.value(QStringLiteral("is_installed")).toBool();
            const QJsonObject fileList = DemoFiles::readJson(plugin.value(QStringLiteral("file_list")).toString());
            for (const QJsonValue &file : fileList.value(QStringLiteral("file_list")).toArray())
                record.files << file.toString();
            list << record;
        }
        return list;
    }

    // Records against folders: the recorded names, each installed with every listed file in
    // place; every plug-in file in the applications named by a record (by exactly one where no
    // two records share the folder).
    void recordsMatchFolders(const QStringList &names, const QStringList &sharing)
    {
        // The check runs both ways. The first loop goes from records to disk and counts how many
        // records name each path; the last loop goes from disk to records and looks those counts
        // up.
        QStringList recorded;
        QMap<QString, int> namedBy;
        for (const Record &record : records()) {
            recorded << record.name;
            QVERIFY2(record.installed, qPrintable(record.name));
            QVERIFY2(!record.files.isEmpty(), qPrintable(record.name));
            for (const QString &file : record.files) {
                QVERIFY2(QFileInfo(file).isFile(), qPrintable(record.name + QStringLiteral(": ") + file));
                // Both sides are passed through cleanPath(), so that differences such as doubled
                // slashes do not make one file look like two. A path listed twice within one
                // record counts twice and so fails the test below.
                ++namedBy[QDir::cleanPath(file)];
            }
        }
        // Both lists are sorted because the order of the records in setting.json is not part of
        // what is tested.
        recorded.sort();
        QStringList expected = names;
        expected.sort();
        QCOMPARE(recorded, expected);
        const QString apps = path(QStringLiteral("apps"));
        for (const QString &relative : DemoFiles::filesBelow(apps)) {
            // The applications' own files need no record. Only their names are compared here, so a
            // changed content goes unnoticed; the test checks the user's userSetup.mel separately.
            if (m_appFiles.contains(relative))
                continue;
            // A file that no record names gets 0, the default of QMap::value(), and fails in
            // either case below.
            const int count = namedBy.value(QDir::cleanPath(apps + QLatin1Char('/') + relative));
            // With sharing {19.5, 20.0} a plug-in file below houdini/ must be named twice. Once
            // 19.5 is uninstalled, sharing is {20.0} and the same file must be named exactly once,
            // like a file below maya/.
            const bool shared = relative.startsWith(QLatin1String("houdini/")) && sharing.size() > 1;
            QVERIFY2(shared ? count == sharing.size() : count == 1,
                     qPrintable(QStringLiteral("%1 is named by %2 records").arg(relative).arg(count)));
        }
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(startSandboxAndDisplay(&error), qPrintable(error));
        m_driver->setPictureDir(qEnvironmentVariable("AW_SCREENSHOT_DIR"));
        QVERIFY(makeSource(path(QStringLiteral("source-1")), false));
        QVERIFY(makeSource(path(QStringLiteral("source-2")), true));
        // Taken from the source tree, since no site has been started at this point. The paths are
        // relative to cg-apps there and to apps in the sandbox, so the two listings can be
        // compared directly.
        m_appFiles = DemoFiles::filesBelow(path(QStringLiteral("source-1/cg-apps")));
    }

    void cleanupTestCase() { m_driver.reset(); }

    // Run 1 installs both Maya and both Houdini versions. Run 2, after the site's Maya package
    // changed, keeps Maya 2018 and Houdini 20.0 on the uninstall page, uninstalls the rest, then
    // installs Maya 2018 again over its kept record. Run 3 uninstalls everything: nothing of
    // either package is left.
    void keptItemsStayTrue()
    {
        QString error;
        QVERIFY2(startSite({QStringLiteral("--source"), path(QStringLiteral("source-1"))}, &error), qPrintable(error));
        std::unique_ptr<ProgramRun> run = m_driver->startProgram(&error);
        QVERIFY2(run, qPrintable(error));
        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("install"), "no install page", run.get());
        DEMO_VERIFY(m_driver->setChecked(*run, QStringLiteral("checkBox_client"), false, &error), error, run.get());
        DEMO_VERIFY(m_driver->install(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->confirmAndExit(*run, kInstalled, &error), error, run.get());
        const QStringList all{QStringLiteral("2018"), QStringLiteral("2019"), QStringLiteral("19.5"), QStringLiteral("20.0")};
        // Each Houdini file must be named by both records here, which sets up the later step where
        // one of the two owners goes.
        recordsMatchFolders(all, {QStringLiteral("19.5"), QStringLiteral("20.0")});
        if (QTest::currentTestFailed())
            return;
        const QString maya2018 = path(QStringLiteral("apps/maya/2018/scripts"));
        QVERIFY(QFileInfo(maya2018 + QStringLiteral("/tolvenar_shelf.mel")).isFile());
        // Kept in memory because the later runs rewrite the records. The list still holds files
        // that only the first package had, such as the shelf script, so the end of the test can
        // look for leftovers of both packages.
        QStringList firstFiles;
        for (const Record &record : records())
            firstFiles << record.files;

        // Run 2, against the changed site.
        QVERIFY2(startSite({QStringLiteral("--source"), path(QStringLiteral("source-2"))}, &error), qPrintable(error));
        run = m_driver->startProgram(&error);
        QVERIFY2(run, qPrintable(error));
        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("reinstall"), "no reinstall question", run.get());
        DEMO_VERIFY(m_driver->answerReinstall(*run, &error), error, run.get());
        // The version rows can be reached only while their group is open, so openGroup() comes
        // before setChecked() for each version. On this page an unchecked row is an item to keep.
        DEMO_VERIFY(openGroup(*run, kMayaGroup, QStringLiteral("2018"), &error), error, run.get());
        DEMO_VERIFY(m_driver->setChecked(*run, QStringLiteral("2018"), false, &error), error, run.get());
        DEMO_VERIFY(openGroup(*run, kHoudiniGroup, QStringLiteral("20.0"), &error), error, run.get());
        DEMO_VERIFY(m_driver->setChecked(*run, QStringLiteral("20.0"), false, &error), error, run.get());
        DEMO_VERIFY(m_driver->uninstall(*run, &error), error, run.get());
        // Houdini 20.0 keeps the files that 19.5 shared with it.
        recordsMatchFolders({QStringLiteral("2018"), QStringLiteral("20.0")}, {QStringLiteral("20.0")});
        if (QTest::currentTestFailed())
            return;
        DEMO_VERIFY(m_driver->confirmUninstalled(*run, &error), error, run.get());
        // Maya 2018 alone, over its kept record.
        DEMO_VERIFY(m_driver->setChecked(*run, kHoudiniGroup, false, &error), error, run.get());
        DEMO_VERIFY(openGroup(*run, kMayaGroup, QStringLiteral("2019"), &error), error, run.get());
        DEMO_VERIFY(m_driver->setChecked(*run, QStringLiteral("2019"), false, &error), error, run.get());
        DEMO_VERIFY(m_driver->setChecked(*run, QStringLiteral("checkBox_client"), false, &error), error, run.get());
        DEMO_VERIFY(m_driver->install(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->confirmAndExit(*run, kInstalled, &error), error, run.get());
        recordsMatchFolders({QStringLiteral("2018"), QStringLiteral("20.0")}, {QStringLiteral("20.0")});
        if (QTest::currentTestFailed())
            return;
        // The new package has no shelf script, so installing over the kept record must also take
        // away what the old package had put there, not just add render.py.
        QVERIFY(!QFileInfo::exists(maya2018 + QStringLiteral("/tolvenar_shelf.mel")));
        QVERIFY(QFileInfo(maya2018 + QStringLiteral("/tolvenar/render.py")).isFile());
        QCOMPARE(DemoFiles::readFile(maya2018 + QStringLiteral("/userSetup.mel")),
                 DemoFiles::readFile(path(QStringLiteral("source-1/cg-apps/maya/2018/scripts/userSetup.mel"))));

        // Run 3 uninstalls everything: nothing of either package is left.
        run = m_driver->startProgram(&error);
        QVERIFY2(run, qPrintable(error));
        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("reinstall"), "no reinstall question", run.get());
        DEMO_VERIFY(m_driver->answerReinstall(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->uninstall(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->confirmUninstalled(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->cancel(*run, &error), error, run.get());
        // With no names and no sharing, one remaining record fails the comparison of names, and
        // one remaining plug-in file fails because its count is 0 instead of 1.
        recordsMatchFolders({}, {});
        // Adds the other direction: recordsMatchFolders() skips the applications' own files and
        // would not notice that one of them is gone.
        QCOMPARE(DemoFiles::filesBelow(path(QStringLiteral("apps"))), m_appFiles);
        for (const QString &file : qAsConst(firstFiles))
            QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
    }

    // A studio links the plug-in's folder inside Maya 2019 to a shared folder: the install of
    // 2019 fails before it writes anything, the log names the link, the other items install. A
    // link planted later in Maya 2018 keeps the uninstall out of the place it leads to: what lies
    // there stays, and so does the record that lists it.
    void linkedFolders()
    {
        QString error;
        QVERIFY2(startSite({QStringLiteral("--source"), path(QStringLiteral("source-1"))}, &error), qPrintable(error));
        // Records left by an earlier test would open the reinstall question instead of the install
        // page and upset the item counts below, so the test is skipped rather than failed.
        if (!records().isEmpty())
            QSKIP("needs a machine without an installation (the test before uninstalls everything)");
        const QString studio = path(QStringLiteral("studio/tolvenar"));
        QVERIFY(TestFiles::write(studio + QStringLiteral("/studio.py"), "# the studio's\n"));
        const QString link = path(QStringLiteral("apps/maya/2019/scripts/tolvenar"));
        QCOMPARE(DemoFiles::filesBelow(link), QStringList()); // an empty folder left by an uninstall
        // The folder has to go first, since QFile::link() fails when something already exists
        // under the link's name. The comparison above makes sure that no file is deleted with it.
        QDir(link).removeRecursively();
        QVERIFY(QFile::link(studio, link));
        // Listed after the link is in place, so that the later comparison sees the same tree, link
        // included, and differs only if the install wrote something.
        const QStringList apps2019 = DemoFiles::filesBelow(path(QStringLiteral("apps/maya/2019")));

        std::unique_ptr<ProgramRun> run = m_driver->startProgram(&error);
        QVERIFY2(run, qPrintable(error));
        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("install"), "no install page", run.get());
        DEMO_VERIFY(m_driver->setChecked(*run, QStringLiteral("checkBox_client"), false, &error), error, run.get());
        // Clicked directly, with the end read from the progress text, because a run with a failed
        // item brings no success message to wait for.
        const ProbeWidget install = *run->last().window(kSelect)->widget(QStringLiteral("btn_ok"), QStringLiteral("Install"));
        QVERIFY(run->click(install, &error));
        // Four items; the run ends without its success message.
        auto ended = [](const QString &what) {
            // Captures the word by value, because the returned function outlives the temporary
            // string passed in.
            return [what](const ProbeSnapshot &s) {
                const ProbeWindow *w = s.window(DemoDriver::kProgress);
                const QString text = w ? w->text(QStringLiteral("textEdit_logo")) : QString();
                // Counts finished and failed items together, one status line each: three "setup
                // finished!!" and one "setup failed!!" give 4. Without a progress window the text
                // is empty and the count is 0, so the wait goes on.
                return text.count(what + QStringLiteral(" finished!!")) + text.count(what + QStringLiteral(" failed!!"));
            };
        };
        const auto setupEnds = ended(QStringLiteral("setup"));
        DEMO_VERIFY(run->waitFor([&](const ProbeSnapshot &s) { return setupEnds(s) == 4; }, 60000), "the install did not end",
                    run.get());
        QVERIFY(DemoDriver::taskFailed(run->last()));
        QVERIFY(run->last().window(DemoDriver::kProgress)->text(QStringLiteral("textEdit_logo")).contains(QStringLiteral("2019 setup failed!!")));
        QVERIFY(!run->last().window(DemoDriver::kMessage));
        const ProbeWidget cancel = *run->last().window(DemoDriver::kProgress)->widget(QStringLiteral("btn_cancel"));
        QVERIFY(run->click(cancel, &error));
        QVERIFY(run->waitForExit(20000));

        QCOMPARE(DemoFiles::filesBelow(studio), QStringList{QStringLiteral("studio.py")});
        // The failure must come before the first write, so not even files that belong directly in
        // the scripts folder, outside the link, may have been copied.
        QCOMPARE(DemoFiles::filesBelow(path(QStringLiteral("apps/maya/2019"))), apps2019);
        QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("/2019/file_list.json")));
        // The failed item must leave no record, while the two Houdini versions still share their
        // files, each named twice.
        recordsMatchFolders({QStringLiteral("2018"), QStringLiteral("19.5"), QStringLiteral("20.0")},
                            {QStringLiteral("19.5"), QStringLiteral("20.0")});
        if (QTest::currentTestFailed())
            return;
        bool logged = false;
        // The two-argument arg() fills both places in one pass, so a percent sign in the first
        // path cannot be taken for a placeholder.
        const QString line = QStringLiteral("LOG_ERROR [FilesHandleTask::copyFile] Cannot install into \"%1\": \"%2\" is a "
                                            "link that leads out of the item's folders")
                                 .arg(path(QStringLiteral("apps/maya/2019/scripts")), link);
        for (const QString &log : QDir(dataDir()).entryList({QStringLiteral("*.log")}, QDir::Files))
            logged = logged || QString::fromLocal8Bit(DemoFiles::readFile(dataDir() + QLatin1Char('/') + log)).contains(line);
        QVERIFY2(logged, qPrintable(line));

        // Planted after the install: Maya 2018's plug-in folder now leads elsewhere.
        const QString scripts2018 = path(QStringLiteral("apps/maya/2018/scripts"));
        const QString elsewhere = path(QStringLiteral("elsewhere"));
        // Moving the folder and linking its old name to the new place keeps the recorded paths
        // valid: they now reach the same files through the link.
        QVERIFY(QDir().rename(scripts2018 + QStringLiteral("/tolvenar"), elsewhere));
        QVERIFY(QFile::link(elsewhere, scripts2018 + QStringLiteral("/tolvenar")));
        const QStringList behindTheLink = DemoFiles::filesBelow(elsewhere);
        // With nothing behind the link, the comparisons after the uninstall would hold without
        // proving anything.
        QVERIFY(!behindTheLink.isEmpty());

        run = m_driver->startProgram(&error);
        QVERIFY2(run, qPrintable(error));
        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("reinstall"), "no reinstall question", run.get());
        DEMO_VERIFY(m_driver->answerReinstall(*run, &error), error, run.get());
        const ProbeWidget uninstall = *run->last().window(kSelect)->widget(QStringLiteral("btn_ok"), QStringLiteral("Uninstall"));
        QVERIFY(run->click(uninstall, &error));
        const auto uninstallEnds = ended(QStringLiteral("uninstall"));
        // Three items are recorded, as 2019 was never installed: both Houdini versions finish and
        // Maya 2018 fails, which makes 3.
        DEMO_VERIFY(run->waitFor([&](const ProbeSnapshot &s) { return uninstallEnds(s) == 3; }, 60000),
                    "the uninstall did not end", run.get());
        QVERIFY(run->last().window(DemoDriver::kProgress)->text(QStringLiteral("textEdit_logo")).contains(QStringLiteral("2018 uninstall failed!!")));
        const ProbeWidget close = *run->last().window(DemoDriver::kProgress)->widget(QStringLiteral("btn_close"));
        QVERIFY(run->click(close, &error));
        QVERIFY(run->waitForExit(20000));

        QCOMPARE(DemoFiles::filesBelow(elsewhere), behindTheLink);
        // The failed uninstall is partial: files outside the link are removed, and only those
        // behind it stay.
        QVERIFY(!QFileInfo::exists(scripts2018 + QStringLiteral("/tolvenar_shelf.mel")));
        const QList<Record> left = records();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().name, QStringLiteral("2018"));
        QVERIFY(left.first().installed);
        // The record must shrink to what is still there. The equal count and the prefix check
        // below together show that the removed shelf script is no longer listed and that the paths
        // are still written through the link, not as the place it leads to.
        QCOMPARE(left.first().files.size(), behindTheLink.size());
        for (const QString &file : left.first().files)
            QVERIFY2(file.startsWith(scripts2018 + QStringLiteral("/tolvenar/")), qPrintable(file));
    }
};

AW_TEST_CLASS(DemoKeptRecordsTest)
#include "demokeptrecordstest.moc"
