#include "demo/driver/demodriver.h"
#include "demositeprocess.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The real program against the demo site whose configuration lists a disabled, older Maya
// plug-in (2.3.0, a package of its own, only Maya 2018) before the enabled one (2.4.0): the page,
// the packages installed and the records all follow the enabled entry.
namespace {

const QString kMayaGroup = QStringLiteral("Tolvenar 2.4.0 for Maya");
const QString kHoudiniGroup = QStringLiteral("Tolvenar 1.3.1 for Houdini");

const char kDisabledMaya[] =
    "<plugin type=\"1\" enable=\"false\" name=\"Maya\" version=\"2.3.0\" key_file=\"userSetup.mel\"\n"
    "            download_path=\"plugins/maya-old\" plugin_file=\"tolvenar-maya-2.3.0.7z\"\n"
    "            process_name=\"maya.bin,maya\">\n"
    "      <version id=\"2018\" enable=\"true\" cg_version=\"2018\" env_path=\"KESTRELGRID_DEMO_APPS\"\n"
    "               install_dir=\"maya\" search_key_word=\"\" key_file=\"\" script_in_public_path=\"false\"\n"
    "               reg_path=\"\" reg_key=\"\"/>\n"
    "    </plugin>\n    ";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Copies the files below `from` to `to`.
bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(source, target))
            return false;
        QFile::setPermissions(target, QFileInfo(source).permissions());
    }
    return true;
}

QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

class DemoSiteEntriesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_source;
    std::unique_ptr<DemoDriver> m_driver;
    DemoSiteProcess m_site;
    QString m_sandbox;

    QString path(const QString &relative) const { return m_sandbox + QLatin1Char('/') + relative; }

    QString diagnose(const QString &what, ProgramRun *run)
    {
        const QString shot = QStringLiteral(AW_TEST_OUTPUT_DIR "/demo-site-entries-failure.png");
        QString text = m_driver ? m_driver->diagnose(what, run, shot) : what;
        text += QStringLiteral("\ndemo site:\n") + QString::fromLocal8Bit(m_site.output().right(3000));
        qWarning().noquote() << text;
        return what + QStringLiteral(" (details above)");
    }

private slots:
    void initTestCase()
    {
        // The demo's own files, with the disabled entry put before the enabled Maya.
        QVERIFY(m_source.isValid());
        const QString demo = QStringLiteral(AW_SOURCE_DIR "/demo");
        for (const char *folder : {"site", "plugins", "cg-apps", "client", "installer"})
            QVERIFY(copyTree(demo + QLatin1Char('/') + QLatin1String(folder), m_source.filePath(QLatin1String(folder))));
        const QString configPath = m_source.filePath(QStringLiteral("site/plugin_config.xml"));
        QByteArray config = readFile(configPath);
        const int enabled = config.indexOf("<plugin type=\"1\" enable=\"true\"");
        QVERIFY(enabled > 0);
        config.insert(enabled, kDisabledMaya);
        QVERIFY(writeFile(configPath, config));
        QVERIFY(writeFile(m_source.filePath(QStringLiteral("plugins/maya-old/tolvenar_old.mel")), "// 2.3.0\n"));

        QVERIFY(m_site.makeSandbox());
        m_sandbox = m_site.sandbox();
        m_driver.reset(new DemoDriver(m_sandbox));
        QString error;
        QVERIFY2(m_driver->startDisplay(&error), qPrintable(error));
        QVERIFY2(m_site.start({QStringLiteral("--source"), m_source.path()}, &error), qPrintable(error));
        m_driver->setHostUrl(m_site.hostUrl());
    }

    void cleanupTestCase() { m_driver.reset(); }

    void enabledEntryInstalled()
    {
        QString error;
        std::unique_ptr<ProgramRun> run = m_driver->startProgram(&error);
        QVERIFY2(run, qPrintable(error));
        if (m_driver->waitForFirstPage(*run) != QLatin1String("install"))
            QFAIL(qPrintable(diagnose(QStringLiteral("no install page"), run.get())));
        const ProbeWindow *page = run->last().window(DemoDriver::kSelect);
        QVERIFY2(page->widgetOfClass(QStringLiteral("QCheckBox"), kMayaGroup), qPrintable(run->last().describe()));

        // The Maya plug-ins alone.
        if (!m_driver->setChecked(*run, kHoudiniGroup, false, &error)
            || !m_driver->setChecked(*run, QStringLiteral("checkBox_client"), false, &error)
            || !m_driver->install(*run, &error) || !m_driver->confirmAndExit(*run, DemoDriver::kInstalled, &error))
            QFAIL(qPrintable(diagnose(error, run.get())));
        QCOMPARE(run->exitCode(), 0);

        // Both versions recorded with the enabled entry's version, its files in place, and the
        // disabled entry's package never fetched.
        const QString dataDir = path(QStringLiteral("appdata/Kestrelgrid/Plugin-client"));
        const QJsonObject setting = QJsonDocument::fromJson(readFile(dataDir + QStringLiteral("/local/setting.json"))).object();
        QSet<QString> names;
        const QString source = QStringLiteral(AW_SOURCE_DIR "/demo/plugins/maya");
        for (const QJsonValue &value : setting.value(QStringLiteral("plugin_setup")).toArray()) {
            const QJsonObject plugin = value.toObject();
            const QString name = plugin.value(QStringLiteral("cg_name")).toString();
            names.insert(name);
            QCOMPARE(plugin.value(QStringLiteral("version")).toString(), QStringLiteral("2.4.0"));
            QCOMPARE(plugin.value(QStringLiteral("is_installed")).toBool(), true);
            const QString scripts = path(QStringLiteral("apps/maya/%1/scripts").arg(name));
            for (const QString &rel : filesBelow(source))
                QCOMPARE(readFile(scripts + QLatin1Char('/') + rel), readFile(source + QLatin1Char('/') + rel));
            QVERIFY(!QFileInfo::exists(scripts + QStringLiteral("/tolvenar_old.mel")));
        }
        QCOMPARE(names, (QSet<QString>{QStringLiteral("2018"), QStringLiteral("2019")}));
        QVERIFY(m_site.output().contains("tolvenar-maya-2.4.0.7z"));
        QVERIFY(!m_site.output().contains("tolvenar-maya-2.3.0.7z"));
    }
};

AW_TEST_CLASS(DemoSiteEntriesTest)
#include "demositeentriestest.moc"
