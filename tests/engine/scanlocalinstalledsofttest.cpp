/*
 * Runs ScanLocalInstalledSoft on a folder tree and registry values that init() builds anew for
 * each run, then checks which folders it reports. A test writes its rule as short text, ruleFrom()
 * turns that into an InstalledSoftInfo, and the task finds its search root through the environment
 * variable set by init(). Most cases are rows of scan_data(), which scan() runs directly in the
 * test thread. The later tests cover the bound on link paths, a run on the thread pool and an
 * empty rule list.
 */
#include "engine/folderwalk.h"
#include "engine/scanlocalinstalledsoft.h"
#include "platform/registrystore.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <memory>

namespace {
// Rules carry this name in env_path and init() points the variable at base, so a rule's search
// root is base plus its install_dir.
const char rootVariable[] = "AW_SCAN_TEST_ROOT";
const char regKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrel Test\\Maya";
}

// Rules are written "key=value;key=value" over the fields: type, id, env, dir, key, word,
// public, regpath, regkey. Expected folders are relative to the scan root ("." is the root);
// "reg:" names the registry hint's folder.
class ScanLocalInstalledSoftTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<SandboxEnvironment> sandbox;
    // Set by init() before touch() or rootOf() may be used. Its last folder name holds a space, so
    // the scanned paths all contain one.
    QString base;   // the environment variable's folder

    // Creates an empty file below base, parent folders first. A failed QVERIFY returns from this
    // helper only; the caller runs on with the test already marked as failed.
    void touch(const QString &relative)
    {
        const QString full = base + QLatin1Char('/') + relative;
        QVERIFY(QDir().mkpath(QFileInfo(full).absolutePath()));
        QFile file(full);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // Starts from type 1 and the sandbox variable, so a row names only what differs.
    // "id=2018;dir=Autodesk;key=maya.exe" gives type 1, id 2018, install_dir "Autodesk" and
    // key_file "maya.exe". An unknown key is skipped silently, so a misspelt one leaves its field
    // at the default.
    InstalledSoftInfo ruleFrom(const QString &text) const
    {
        InstalledSoftInfo rule;
        rule.type = 1;
        rule.env_path = QString::fromLatin1(rootVariable);
        const QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            const QString key = part.section(QLatin1Char('='), 0, 0);
            // Takes everything after the first '=', so a value may contain that sign itself; a ';'
            // would still cut it short.
            const QString value = part.section(QLatin1Char('='), 1);
            if (key == QLatin1String("type"))
                rule.type = value.toInt();
            else if (key == QLatin1String("id"))
                rule.id = value.toInt();
            else if (key == QLatin1String("env"))
                rule.env_path = value;
            else if (key == QLatin1String("dir"))
                rule.install_dir = value;
            else if (key == QLatin1String("key"))
                rule.key_file = value;
            else if (key == QLatin1String("word"))
                rule.search_key_word = value;
            else if (key == QLatin1String("public"))
                rule.script_in_public_path = value;
            else if (key == QLatin1String("regpath"))
                rule.reg_path = value;
            else if (key == QLatin1String("regkey"))
                rule.reg_key = value;
        }
        // The whole rule text travels in cg_version, which lets scan() check that the result
        // carries its rule's own fields.
        rule.cg_version = text;
        return rule;
    }

    // Uses base rather than the rule's env_path, so it fits only rules that keep the default
    // variable.
    QString rootOf(const InstalledSoftInfo &rule) const { return base + QLatin1Char('/') + rule.install_dir; }

private slots:
    // Qt Test calls this before every test function and every data row. base must be set before
    // the first touch(), which builds its paths from it.
    void init()
    {
        sandbox.reset(new SandboxEnvironment);
        QVERIFY(sandbox->isValid());
        base = sandbox->path(QStringLiteral("Scan Root"));
        sandbox->set(rootVariable, base.toLocal8Bit());

        // Three folders hold the same program: two carry a year and one carries none. A rule with
        // id 2018 must pick Maya2018 alone, although Maya/bin has a maya.exe too.
        touch(QStringLiteral("Autodesk/Maya2018/bin/maya.exe"));
        touch(QStringLiteral("Autodesk/Maya2018/bin/mayapy.exe"));
        touch(QStringLiteral("Autodesk/Maya2019/bin/MAYA.EXE"));
        touch(QStringLiteral("Autodesk/Maya/bin/maya.exe"));
        // Here the year stands in the file name only, so the folder can match only through the
        // file.
        touch(QStringLiteral("Side Effects/bin/houdini2020.exe"));
        touch(QStringLiteral("Side Effects/bin/hython.exe"));
        touch(QStringLiteral("KgScripts/sub1/tool2022.py"));
        touch(QStringLiteral("KgScripts/sub2/inner/readme.txt"));
        touch(QStringLiteral("Foo/2021/a.dll"));
        touch(QStringLiteral("Foo/2021/b.DLL"));
        // Has both the id and the .dll ending, yet the Foo row expects only "2021": hidden folders
        // stay out of the result.
        touch(QStringLiteral("Foo/.hidden2021/c.dll"));
        touch(QStringLiteral("Reg/Found2024/app.exe"));
        // Holds neither app.exe nor 2024, so this folder can enter a result only through the
        // registry value.
        touch(QStringLiteral("RegHome/readme.txt"));
        // The found folder under another name: a link to it beside the search root.
        QVERIFY(QFile::link(base + QStringLiteral("/Reg/Found2024"), base + QStringLiteral("/RegLink")));
        // A link cycle, and a folder outside the root reached only through a link.
        touch(QStringLiteral("Cyc/a/2023/x.exe"));
        // From here Cyc/a/loop/a/loop and so on names the same folder at any depth.
        QVERIFY(QFile::link(base + QStringLiteral("/Cyc"), base + QStringLiteral("/Cyc/a/loop")));
        // A second cycle, this one starting inside the folder that matches.
        QVERIFY(QFile::link(base + QStringLiteral("/Cyc/a"), base + QStringLiteral("/Cyc/a/2023/back")));
        // The ".." puts Outside next to the scan root, so a walk from the root gets there only by
        // the link Linked/ext made below.
        touch(QStringLiteral("../Outside/2025/ext.exe"));
        touch(QStringLiteral("Linked/real.txt"));
        // A link to a sibling folder, listed before the folder itself.
        touch(QStringLiteral("Sib/maya2026/bin/maya.exe"));
        QVERIFY(QFile::link(base + QStringLiteral("/Sib/maya2026"), base + QStringLiteral("/Sib/maya")));
        QVERIFY(QFile::link(sandbox->path(QStringLiteral("Outside")), base + QStringLiteral("/Linked/ext")));
        // Aliases of a version folder, more than the link bound, all listed before it, and a
        // link from inside it back to the top.
        touch(QStringLiteral("Alias/maya2018/bin/maya.exe"));
        // "maya" is a prefix of "maya2018", and '-' and '.' come before '2' in ASCII, so all six
        // aliases sort ahead of the real folder.
        for (const char *alias : {"maya", "maya-current", "maya-latest", "maya-lts", "maya-prod", "maya.stable"})
            QVERIFY(QFile::link(base + QStringLiteral("/Alias/maya2018"), base + QStringLiteral("/Alias/") + QLatin1String(alias)));
        QVERIFY(QFile::link(base + QStringLiteral("/Alias"), base + QStringLiteral("/Alias/maya2018/bin/up")));
        // A web of links: every level links three times to the next, 3^16 paths to the bottom.
        QString level = base + QStringLiteral("/Web");
        // Each turn makes a real folder n in the current level, links a, b and c to it, and steps
        // down into it. The links alone give 3^16 = 43,046,721 routes, so an unbounded walk would
        // not end in reasonable time.
        for (int depth = 0; depth < 16; ++depth) {
            const QString next = level + QStringLiteral("/n");
            QVERIFY(QDir().mkpath(next));
            for (const char *name : {"a", "b", "c"})
                QVERIFY(QFile::link(next, level + QLatin1Char('/') + QLatin1String(name)));
            level = next;
        }
        // level is an absolute path while touch() puts base in front again, so base and the slash
        // after it are cut off first.
        touch(QString(level).remove(0, base.size() + 1) + QStringLiteral("/2027/web.exe"));

        QVERIFY(platform::writeRegistryValue(QString::fromLatin1(regKey), QStringLiteral("InstallPath"),
                                             base + QStringLiteral("/RegHome")));
        // Present but empty, unlike "Missing", a name that is not written at all; the rows for
        // both expect no result.
        QVERIFY(platform::writeRegistryValue(QString::fromLatin1(regKey), QStringLiteral("Empty"), QString()));
        // The folder the walk finds, written another way.
        QVERIFY(platform::writeRegistryValue(QString::fromLatin1(regKey), QStringLiteral("FoundSlash"),
                                             base + QStringLiteral("/Reg/Found2024/")));
        QVERIFY(platform::writeRegistryValue(QString::fromLatin1(regKey), QStringLiteral("FoundLink"),
                                             base + QStringLiteral("/RegLink")));
        QVERIFY(platform::writeRegistryValue(QString::fromLatin1(regKey), QStringLiteral("FoundDots"),
                                             base + QStringLiteral("/Reg/.//Found2024")));
        // A value with text in it whose folder is never created.
        QVERIFY(platform::writeRegistryValue(QString::fromLatin1(regKey), QStringLiteral("Gone"),
                                             base + QStringLiteral("/NoSuchFolder")));
    }

    void cleanup()
    {
        sandbox.reset();
    }

    void scan_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QStringList>("found"); // empty: no result

        // The end of a rule, to which a row adds the value name: reg + "InstallPath" closes the
        // regkey field. The key path contains no ';' or '=', which ruleFrom() would split at.
        const QString reg = QStringLiteral(";regpath=%1;regkey=").arg(QString::fromLatin1(regKey));
        QTest::newRow("id in folder name, key file")
            << "id=2018;dir=Autodesk;key=maya.exe" << QStringList{"Maya2018/bin"};
        QTest::newRow("key file in other letter case")
            << "id=2019;dir=Autodesk;key=Maya.Exe" << QStringList{"Maya2019/bin"};
        QTest::newRow("id in file name") << "id=2020;dir=Side Effects;key=HOUDINI2020.exe" << QStringList{"bin"};
        QTest::newRow("id nowhere in the path") << "id=2017;dir=Autodesk;key=maya.exe" << QStringList();
        // The file tool2022.py gives sub1 first, then the folders follow from the root down. sub2
        // and inner match without 2022 in their path, while readme.txt would need it. scan() drops
        // the second sub1 from the expected list.
        QTest::newRow("key word on folders, root included; files need the id")
            << "id=2022;dir=KgScripts;word=KGSCRIPTS" << QStringList{"sub1", ".", "sub1", "sub2", "sub2/inner"};
        QTest::newRow("key word on a file with the id") << "id=2021;dir=Foo;word=.dll" << QStringList{"2021"};
        // With the flag set, the search root is reported instead of Maya2018/bin. The next row
        // shows that a match is still required.
        QTest::newRow("script in public path")
            << "id=2018;dir=Autodesk;key=maya.exe;public=true" << QStringList{"."};
        QTest::newRow("script in public path, no match")
            << "id=2017;dir=Autodesk;key=maya.exe;public=true" << QStringList();
        // The flag is compared with its letter case, so "True" leaves the normal result.
        QTest::newRow("public flag not exactly true")
            << "id=2018;dir=Autodesk;key=maya.exe;public=True" << QStringList{"Maya2018/bin"};
        QTest::newRow("root missing") << "id=2018;dir=Nope;key=maya.exe" << QStringList();
        QTest::newRow("type 2001, registry folder appended")
            << "type=2001;id=2024;dir=Reg;key=app.exe" + reg + "InstallPath" << QStringList{"Found2024", "reg:"};
        // One folder is one target however it is written: the hint adds nothing new.
        QTest::newRow("type 2001, registry hint names the found folder")
            << "type=2001;id=2024;dir=Reg;key=app.exe" + reg + "FoundSlash" << QStringList{"Found2024"};
        QTest::newRow("type 2001, registry hint names the found folder with dots")
            << "type=2001;id=2024;dir=Reg;key=app.exe" + reg + "FoundDots" << QStringList{"Found2024"};
        QTest::newRow("type 2001, registry hint names the found folder through a link")
            << "type=2001;id=2024;dir=Reg;key=app.exe" + reg + "FoundLink" << QStringList{"Found2024"};
        // app.exe is still there in Found2024, but for this type an unusable registry hint
        // discards the folders found by the walk as well.
        QTest::newRow("type 2001, registry value missing")
            << "type=2001;id=2024;dir=Reg;key=app.exe" + reg + "Missing" << QStringList();
        QTest::newRow("type 2001, registry value empty")
            << "type=2001;id=2024;dir=Reg;key=app.exe" + reg + "Empty" << QStringList();
        QTest::newRow("type 2001, registry folder gone")
            << "type=2001;id=2024;dir=Reg;key=app.exe" + reg + "Gone" << QStringList();
        QTest::newRow("type 2001 without a registry hint")
            << "type=2001;id=2024;dir=Reg;key=app.exe" << QStringList{"Found2024"};
        // For types other than 2001 the value must exist, but its folder is not added to the
        // result.
        QTest::newRow("other type, registry hint only allows")
            << "type=7;id=2024;dir=Reg;key=app.exe" + reg + "InstallPath" << QStringList{"Found2024"};
        QTest::newRow("other type, registry hint missing")
            << "type=7;id=2024;dir=Reg;key=app.exe" + reg + "Missing" << QStringList();
        // Only the path without a link is expected, not a/loop/a/2023 or longer forms of it.
        QTest::newRow("link cycle ends") << "id=2023;dir=Cyc;key=x.exe" << QStringList{"a/2023"};
        // The reported path keeps the link's name, ext, and does not turn into the path of
        // Outside.
        QTest::newRow("folder behind a link is walked")
            << "id=2025;dir=Linked;key=ext.exe" << QStringList{"ext/2025"};
        QTest::newRow("folder also reached through a link is walked")
            << "id=2026;dir=Sib;key=maya.exe" << QStringList{"maya2026/bin"};
        QTest::newRow("aliases listed before the version folder, more than the link bound")
            << "id=2018;dir=Alias;key=maya.exe" << QStringList{"maya2018/bin"};
    }

    // run() is called directly, so the work happens in this thread and the spy already holds the
    // signal when run() returns.
    void scan()
    {
        QFETCH(QString, rule);
        QFETCH(QStringList, found);

        const InstalledSoftInfo info = ruleFrom(rule);
        ScanLocalInstalledSoft task(info.type, {info});
        QSignalSpy spy(&task, &ScanLocalInstalledSoft::scanFinished);
        task.run();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), info.type);

        const QList<InstalledSoftInfo> results = task.getResults();
        // A rule that finds nothing gives no entry at all, not an entry with an empty
        // installPaths.
        if (found.isEmpty()) {
            QCOMPARE(results.size(), 0);
            return;
        }
        QCOMPARE(results.size(), 1);
        QStringList expected;
        QStringList seen;
        // Builds full paths in the row's order, because installPaths is compared as an ordered
        // list.
        for (const QString &relative : qAsConst(found)) {
            QString full;
            if (relative == QLatin1String("reg:"))
                full = base + QStringLiteral("/RegHome");
            else if (relative == QLatin1String("."))
                full = rootOf(info);
            else
                full = rootOf(info) + QLatin1Char('/') + relative;
            // Found folders appear once; the registry folder is appended as it is.
            if (seen.contains(full) && relative != QLatin1String("reg:"))
                continue;
            seen << full;
            expected << full;
        }
        QCOMPARE(results.at(0).installPaths, expected);
        QCOMPARE(results.at(0).cg_version, rule);
        QCOMPARE(results.at(0).key_file, info.key_file);
    }

    // Without a bound the walk would take 3^16 paths to the bottom of the web. The bottom is
    // found along the web's own folders and along at most the bound's number of link paths.
    void linkWebEndsAndFindsTheBottom()
    {
        const InstalledSoftInfo info = ruleFrom(QStringLiteral("id=2027;dir=Web;key=web.exe"));
        ScanLocalInstalledSoft task(info.type, {info});
        task.run();
        const QList<InstalledSoftInfo> results = task.getResults();
        QCOMPARE(results.size(), 1);
        const QStringList paths = results.at(0).installPaths;
        QVERIFY(paths.size() <= FolderWalk::kMaxLinkPathsPerFolder + 1);
        // The 16 must equal the depth of the loop in init(); this is the path through the real
        // folders, without any link.
        QVERIFY(paths.contains(base + QStringLiteral("/Web") + QStringLiteral("/n").repeated(16) + QStringLiteral("/2027")));
        for (const QString &path : paths)
            QVERIFY2(path.endsWith(QLatin1String("/2027")), qPrintable(path));
    }

    // The middle rule matches nothing and leaves no gap: 2019, 2017, 2018 gives 2019, 2018, which
    // is the order of the rules and not of the folder names. The signal carries the constructor's
    // 42, not the rules' own type 1.
    void resultsFollowRuleOrderOnThePool()
    {
        const QList<InstalledSoftInfo> rules{ruleFrom(QStringLiteral("id=2019;dir=Autodesk;key=maya.exe")),
                                             ruleFrom(QStringLiteral("id=2017;dir=Autodesk;key=maya.exe")),
                                             ruleFrom(QStringLiteral("id=2018;dir=Autodesk;key=maya.exe"))};
        ScanLocalInstalledSoft task(42, rules);
        // The task lives on the stack, so the pool must not delete it after run(). This has to be
        // set before start().
        task.setAutoDelete(false);
        QSignalSpy spy(&task, &ScanLocalInstalledSoft::scanFinished);
        QThreadPool::globalInstance()->start(&task);
        // The pool thread may report before a wait on the spy would start: poll the count.
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() > 0, 10000);
        // The signal can arrive while run() is still finishing. Waiting here keeps the pool thread
        // off the task before the results are read and the task is destroyed.
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 42);
        const QList<InstalledSoftInfo> results = task.getResults();
        QCOMPARE(results.size(), 2);
        QCOMPARE(results.at(0).id, 2019);
        QCOMPARE(results.at(1).id, 2018);
    }

    // With nothing to scan the signal must still come once, or a caller waiting for it would wait
    // forever.
    void noRulesStillFinishes()
    {
        ScanLocalInstalledSoft task(5, {});
        QSignalSpy spy(&task, &ScanLocalInstalledSoft::scanFinished);
        task.run();
        QCOMPARE(spy.count(), 1);
        QVERIFY(task.getResults().isEmpty());
    }
};

// The .moc include below is needed because a class with Q_OBJECT is defined in a .cpp file.
AW_TEST_CLASS(ScanLocalInstalledSoftTest)
#include "scanlocalinstalledsofttest.moc"
