// A plug-in's uninstall deletes only files inside the folders its record names: a real
// "setting.json" and "file_list.json" in a sandbox, the real task and worker. Each row runs in a
// child process of its own, since the engine's objects are process-wide.

#include "engine/ownedpath.h"
#include "engine/paths.h"
#include "engine/settingconfig.h"
#include "engine/uninstalltask.h"
#include "progress/progressmanager.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Creates the missing parent folders first, so fixtures can be written in any order. An existing
// file is replaced, and a short write counts as failure. The file closes when the function
// returns, so the bytes are out before the caller goes on.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// QJsonObject keeps its keys sorted, so equal objects give equal bytes. The test relies on this
// when it compares whole files at the end.
QByteArray jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

class UninstallOwnershipTest : public QObject
{
    Q_OBJECT

private slots:
    // Paths are written with {in} for the recorded install folder, {out} for a folder beside it
    // that the item never wrote to; "kept" are the listed paths that must stay.
    void onlyOwnedFilesGo_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("listed");
        // Entries must be spelled exactly as in "listed", placeholders included, because the two
        // are matched before expansion.
        QTest::addColumn<QStringList>("kept");
        // The result the task reports: 0 when everything listed went and the record with it, 1
        // when something was refused and the record stays.
        QTest::addColumn<int>("state");

        QTest::newRow("inside the recorded folder")
            << QStringLiteral("Maya 2018") << QStringList{"{in}/kg.py", "{in}/plugin/kg.mel"} << QStringList() << 0;
        // The foreign path stands between two owned ones, so the row also shows that a refusal
        // does not stop the entries after it: kg.mel must still go.
        QTest::newRow("absolute path elsewhere")
            << QStringLiteral("Maya 2018") << QStringList{"{in}/kg.py", "{out}/victim.txt", "{in}/plugin/kg.mel"}
            << QStringList{"{out}/victim.txt"} << 1;
        QTest::newRow("relative path")
            << QStringLiteral("Maya 2018") << QStringList{"{in}/kg.py", "victim.txt"} << QStringList{"victim.txt"} << 1;
        // As text this begins with the install folder, yet it resolves to apps/out/victim.txt.
        QTest::newRow("dot-dot out of the folder")
            << QStringLiteral("Maya 2018") << QStringList{"{in}/kg.py", "{in}/../out/victim.txt"}
            << QStringList{"{in}/../out/victim.txt"} << 1;
        // Expands to apps/Maya2018-old, a sibling of apps/Maya2018: a plain prefix comparison
        // without the separator would accept it.
        QTest::newRow("folder whose name only starts alike")
            << QStringLiteral("Maya 2018") << QStringList{"{in}/kg.py", "{in}-old/victim.txt"}
            << QStringList{"{in}-old/victim.txt"} << 1;
        // No dots give this one away: the path lies under the install folder by its text, and only
        // following the link shows that the file is in {out}.
        QTest::newRow("through a link inside the folder")
            << QStringLiteral("Maya 2018") << QStringList{"{in}/kg.py", "{in}/link/victim.txt"}
            << QStringList{"{in}/link/victim.txt"} << 1;
        QTest::newRow("the install folder itself")
            << QStringLiteral("Maya 2018") << QStringList{"{in}/kg.py", "{in}"} << QStringList{"{in}"} << 1;
        // Here even {in}/kg.py stays, though it lies in the recorded folder: the name is refused
        // before any listed file is handled.
        QTest::newRow("recorded name leaves the data folder")
            << QStringLiteral("../../x") << QStringList{"{in}/kg.py", "{out}/victim.txt"}
            << QStringList{"{in}/kg.py", "{out}/victim.txt"} << 1;
    }

    void onlyOwnedFilesGo()
    {
        AW_RUN_ISOLATED();
        QFETCH(QString, name);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, kept);
        QFETCH(int, state);

        SandboxEnvironment sandbox;
        QVERIFY(sandbox.isValid());
        LogLineCapture &log = LogLineCapture::instance();
        ProgressManager::instance()->start();

        const QString in = sandbox.path(QStringLiteral("apps/Maya2018"));
        const QString out = sandbox.path(QStringLiteral("apps/out"));
        QVERIFY(writeFile(in + QStringLiteral("/maya.bin"), "the application"));
        QVERIFY(writeFile(out + QStringLiteral("/victim.txt"), "not the plug-in's"));
        QVERIFY(writeFile(in + QStringLiteral("-old/victim.txt"), "not the plug-in's"));
        // The link can only be made once its parent folder exists, which writing maya.bin has seen
        // to.
        QVERIFY(QFile::link(out, in + QStringLiteral("/link")));
        QVERIFY(QDir::setCurrent(out)); // where a relative path would land

        // Takes the path by value, since replace() changes the string it is called on and the
        // rows' own text is needed again for matching.
        auto expand = [&](QString path) {
            return path.replace(QStringLiteral("{in}"), in).replace(QStringLiteral("{out}"), out);
        };
        QStringList paths;
        for (const QString &path : qAsConst(listed)) {
            paths << expand(path);
            // Only plug-in files are created here; the victims exist already, and "{in}" is a
            // folder.
            if (path.endsWith(QLatin1String(".py")) || path.endsWith(QLatin1String(".mel")))
                QVERIFY(writeFile(paths.last(), "plug-in file"));
        }

        // The list lies where the recorded name leads; for an unsafe name that is outside the
        // data folder, and it must not be read.
        const QString listPath = QDir::cleanPath(dataDir() + QLatin1Char('/') + name + QStringLiteral("/file_list.json"));
        QVERIFY(writeFile(listPath, jsonText({{"file_list", QJsonArray::fromStringList(paths)}})));
        // Only `in` is recorded as an install folder, so {out} and {in}-old are foreign although
        // the list names files there.
        const QJsonObject record{{"cg_name", name},
                                 {"cg_type", "Maya"},
                                 {"file_list", listPath},
                                 {"install_path", QJsonArray{in}},
                                 {"is_installed", true},
                                 {"version", "5.1"}};
        const QByteArray setting = jsonText({{"plugin_setup", QJsonArray{record}}});
        const QString settingPath = dataDir() + QStringLiteral("/local/setting.json");
        // The file has to be in place before initConfig() loads the settings. Its bytes stay in
        // `setting` to show later that a failed uninstall left it unchanged.
        QVERIFY(writeFile(settingPath, setting));
        QVERIFY(SettingConfig::instance()->initConfig());

        UninstallItem item;
        item.type = 0;
        item.cgType = QStringLiteral("Maya");
        item.name = name;
        item.version = QStringLiteral("5.1");
        item.fileList = listPath;
        UninstallTask task(0, item);
        // The spy is connected before the start, so a result emitted during startTask() itself is
        // counted too.
        QSignalSpy finished(&task, &UninstallTask::uninstallFinished);
        task.startTask();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QCOMPARE(finished.first().at(1).toInt(), state);

        const bool safeName = name == QLatin1String("Maya 2018");
        // Lists are read in the one path form; what is not an absolute path stays as written.
        const auto asListed = [](const QString &file) { return placePath(file).isEmpty() ? file : placePath(file); };
        for (const QString &path : qAsConst(listed)) {
            const QString file = expand(path);
            if (kept.contains(path)) {
                // A relative entry is resolved against `out`, the current folder set above;
                // absoluteFilePath() leaves absolute entries as they are.
                QVERIFY2(QFileInfo::exists(QDir(out).absoluteFilePath(file)), qPrintable(file));
                // With the unsafe name no file gets as far as its own check, so no line per file
                // is expected.
                if (safeName)
                    QVERIFY2(log.waitForLine(QStringLiteral("LOG_ERROR [FilesHandleTask::deleteFile] %1 is not inside")
                                                 .arg(asListed(file))),
                             qPrintable(file));
            } else {
                QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
            }
        }
        QVERIFY(QFileInfo(in + QStringLiteral("/maya.bin")).isFile());
        // The list goes with the files. What is kept stays listed for a later uninstall; a list
        // where it may not be read is not touched.
        if (safeName && state == 0) {
            QVERIFY(!QFileInfo::exists(listPath));
        } else if (safeName) {
            // For "absolute path elsewhere" three paths were listed and one is left,
            // {out}/victim.txt; the two deleted ones must be gone from the list.
            QStringList left;
            for (const QString &path : qAsConst(kept))
                left << asListed(expand(path));
            QFile list(listPath);
            QVERIFY(list.open(QIODevice::ReadOnly));
            QCOMPARE(list.readAll(), jsonText({{"file_list", QJsonArray::fromStringList(left)}}));
        } else {
            // The unsafe name's list must still hold each path it was written with, byte for byte.
            QFile list(listPath);
            QVERIFY(list.open(QIODevice::ReadOnly));
            QCOMPARE(list.readAll(), jsonText({{"file_list", QJsonArray::fromStringList(paths)}}));
        }
        if (state == 0) {
            QVERIFY(SettingConfig::instance()->getPluginSetupList().isEmpty());
        } else {
            // The record must survive both in memory and on disk, where the file has to match the
            // bytes written at the start.
            QCOMPARE(SettingConfig::instance()->getPluginSetupList().size(), 1);
            QFile file(settingPath);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), setting);
        }
        // Ties the failure of the last row to its name, as the unchanged files alone would not
        // tell why the task gave up.
        if (!safeName) {
            QVERIFY(log.waitForLine(QStringLiteral("LOG_ERROR [UninstallTask::startTask] recorded name \"%1\" cannot "
                                                   "name a local folder, uninstall failed!")
                                        .arg(name)));
        }
    }
};

AW_TEST_CLASS(UninstallOwnershipTest)
#include "uninstallownershiptest.moc"
