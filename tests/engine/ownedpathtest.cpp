// Which folders a copy would write through that lead, by a link, out of an item's folders: the
// install refuses those, since the uninstall would refuse every file written there.

#include "engine/ownedpath.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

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
        QTest::newRow("a folder of the package links out") << QStringList{"{t}/plugin -> {o}"} << "{t}/plugin";
        QTest::newRow("a deeper folder links out")
            << QStringList{"{t}/plugin/scripts -> {o}"} << "{t}/plugin/scripts";
        QTest::newRow("a link that stays inside") << QStringList{"{t}/plugin -> {t}/real"} << QString();
        // The uninstall takes a file for the folder that its path names, links resolved.
        QTest::newRow("a link to another of the item's folders") << QStringList{"{t}/plugin -> {s}"} << "{t}/plugin";
        QTest::newRow("the item's folder itself is a link") << QStringList{"{t} -> {o}"} << QString();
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
        QVERIFY(TestFiles::write(source + QStringLiteral("/plugin/scripts/kg.mel"), "mel"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("target/real"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("second"))));
        QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("outside/plugin/scripts/x")), "x"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("outside/scripts"))));

        auto expand = [&](QString text) {
            return text.replace(QStringLiteral("{t}"), dir.filePath(QStringLiteral("target")))
                .replace(QStringLiteral("{o}"), dir.filePath(QStringLiteral("outside")))
                .replace(QStringLiteral("{s}"), dir.filePath(QStringLiteral("second")));
        };
        QString target = dir.filePath(QStringLiteral("target"));
        for (const QString &entry : links) {
            const QStringList parts = entry.split(QStringLiteral(" -> "));
            const QString place = expand(parts.at(0));
            if (place == target) {
                // The folder the item was installed into is a link itself.
                target = dir.filePath(QStringLiteral("target-link"));
                QVERIFY(QFile::link(expand(parts.at(1)), target));
                continue;
            }
            QVERIFY(QDir().mkpath(QFileInfo(place).absolutePath()));
            QVERIFY(QFile::link(expand(parts.at(1)), place));
        }
        const QStringList folders{target, dir.filePath(QStringLiteral("second"))};
        QCOMPARE(::linkLeadingOut(source, target, folders), expand(found));
    }
};

AW_TEST_CLASS(OwnedPathTest)
#include "ownedpathtest.moc"
