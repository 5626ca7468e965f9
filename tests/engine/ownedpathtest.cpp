// Which folders a copy would write through that lead, by a link, out of an item's folders: the
// install refuses those, since the uninstall would refuse every file written there.

#include "engine/ownedpath.h"
#include "tests/support/exfatfolder.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Two functions are checked against real folders and links in a temporary folder, since their
// answers depend on where the file system says a path leads. The rows are written with
// placeholders because that folder's path is not known until the test runs; each test builds the
// tree, puts the real paths in and compares. linkLeadingOut answers with the folder that leads
// out, or an empty string, and isOwnedPath with yes or no. The case-blind rows need an exFAT
// folder and are skipped where none can be mounted.
class OwnedPathTest : public QObject
{
    Q_OBJECT

private slots:
    void linkLeadingOut_data()
    {
        // Links are given as "place -> where"; {t} is the item's folder, {o} a folder outside it.
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QString>("found");

        QTest::newRow("no link") << QStringList() << QString();
        // The answer is the place of the link, neither where it leads nor the "scripts" folder the
        // package has below it.
        QTest::newRow("a folder of the package links out") << QStringList{"{t}/plugin -> {o}"} << "{t}/plugin";
        QTest::newRow("a deeper folder links out")
            << QStringList{"{t}/plugin/scripts -> {o}"} << "{t}/plugin/scripts";
        QTest::newRow("a link that stays inside") << QStringList{"{t}/plugin -> {t}/real"} << QString();
        // The uninstall takes a file for the folder the file system puts it in: another of the
        // item's folders is the item's too.
        QTest::newRow("a link to another of the item's folders") << QStringList{"{t}/plugin -> {s}"} << QString();
        // Here the whole item lives behind the link, so what is written below it is still inside
        // the item's folder.
        QTest::newRow("the item's folder itself is a link") << QStringList{"{t} -> {o}"} << QString();
        // The copy never goes through "other", so where it leads does not matter.
        QTest::newRow("a link of a name the package has no folder for") << QStringList{"{t}/other -> {o}"} << QString();
        QTest::newRow("a link that leads nowhere") << QStringList{"{t}/plugin -> {o}/gone"} << QString();
    }

    void linkLeadingOut()
    {
        QFETCH(QStringList, links);
        QFETCH(QString, found);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath(QStringLiteral("package"));
        QVERIFY(TestFiles::write(source + QStringLiteral("/kg.py"), "py"));
        // This gives the package exactly two folders, "plugin" and "plugin/scripts"; the rows are
        // built around those names.
        QVERIFY(TestFiles::write(source + QStringLiteral("/plugin/scripts/kg.mel"), "mel"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("target/real"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("second"))));
        // With this folder and the next, the package's folders also exist behind the links:
        // "plugin/scripts" when the target itself leads here, "scripts" when only "plugin" does.
        QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("outside/plugin/scripts/x")), "x"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("outside/scripts"))));

        // The text is taken by value because replace() changes it in place; an empty one comes
        // back empty, so the expected result can go through here too.
        auto expand = [&](QString text) {
            return text.replace(QStringLiteral("{t}"), dir.filePath(QStringLiteral("target")))
                .replace(QStringLiteral("{o}"), dir.filePath(QStringLiteral("outside")))
                .replace(QStringLiteral("{s}"), dir.filePath(QStringLiteral("second")));
        };
        QString target = dir.filePath(QStringLiteral("target"));
        for (const QString &entry : links) {
            const QStringList parts = entry.split(QStringLiteral(" -> "));
            const QString place = expand(parts.at(0));
            // The real target folder was made above and no link can take its place, so the link
            // gets a name of its own and becomes the target of the call.
            if (place == target) {
                // The folder the item was installed into is a link itself.
                target = dir.filePath(QStringLiteral("target-link"));
                QVERIFY(QFile::link(expand(parts.at(1)), target));
                continue;
            }
            // Only the parent is made: QFile::link fails when something already stands at the
            // place of the link.
            QVERIFY(QDir().mkpath(QFileInfo(place).absolutePath()));
            QVERIFY(QFile::link(expand(parts.at(1)), place));
        }
        const QStringList folders{target, dir.filePath(QStringLiteral("second"))};
        // The leading colons are needed, as the test function of the same name would hide the free
        // function.
        QCOMPARE(::linkLeadingOut(source, target, folders), expand(found));
    }

    // A file is the item's when the file system puts it inside one of the item's folders,
    // however its path is written. "%" is a case-blind file system (exFAT).
    void ownedAsTheFileSystemSays_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("owned");
        QTest::newRow("inside") << "@/app/x.py" << "@/app" << true;
        // The folder "new" is never made, so the answer has to come from the part of the path that
        // exists.
        QTest::newRow("deeper, not there yet") << "@/app/new/x.py" << "@/app" << true;
        QTest::newRow("the folder itself") << "@/app" << "@/app" << false;
        QTest::newRow("beside it") << "@/other/x.py" << "@/app" << false;
        // The text begins with the folder's path, so a plain comparison of prefixes would wrongly
        // accept it.
        QTest::newRow("leaving it by dots") << "@/app/../other/x.py" << "@/app" << false;
        QTest::newRow("through a link that leads out") << "@/app/out/x.py" << "@/app" << false;
        QTest::newRow("through a link that leads in") << "@/in/x.py" << "@/app" << true;
        QTest::newRow("the folder named through a link") << "@/app/x.py" << "@/in" << true;
        // It has no placeholder and so stays relative; such a path is refused whatever the working
        // folder is.
        QTest::newRow("a relative path") << "app/x.py" << "@/app" << false;
        QTest::newRow("other letters, case-blind") << "%/APP/x.py" << "%/app" << true;
        // "/APPS" begins with "/APP", so a case-blind prefix check that ignores where the name
        // ends would accept it.
        QTest::newRow("a name that begins like it, case-blind") << "%/APPS/x.py" << "%/app" << false;
    }

    void ownedAsTheFileSystemSays()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(bool, owned);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("app"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("other"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("other")), dir.filePath(QStringLiteral("app/out"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("app")), dir.filePath(QStringLiteral("in"))));
        // Declared out here so that the exFAT folder lasts until the check on the last line; rows
        // without "%" do not need one.
        std::unique_ptr<ExfatFolder> exfat;
        if (path.contains(QLatin1Char('%'))) {
            exfat.reset(new ExfatFolder(8));
            if (!exfat->isMounted())
                QSKIP(qPrintable(exfat->errorText()));
            QVERIFY(QDir().mkpath(exfat->path() + QStringLiteral("/app")));
            QVERIFY(QDir().mkpath(exfat->path() + QStringLiteral("/apps")));
            path.replace(QLatin1Char('%'), exfat->path());
            folder.replace(QLatin1Char('%'), exfat->path());
        }
        // None of the x.py files is ever made: ownership is judged for a file that need not be
        // there.
        path.replace(QLatin1Char('@'), dir.path());
        folder.replace(QLatin1Char('@'), dir.path());
        QCOMPARE(isOwnedPath(path, {folder}), owned);
    }
};

AW_TEST_CLASS(OwnedPathTest)
#include "ownedpathtest.moc"
