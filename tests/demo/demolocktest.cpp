/*
 * Takes four launches of the program through one sandbox, in a single test slot whose steps build
 * on each other. initTestCase sets up the sandbox, display and demo site; the slot then records
 * the data and temporary folders while the first run waits, lets the second run come and go, and
 * compares the folders again. Only after that does the first run install, and what it recorded is
 * checked against the packaged sources. The killed and the following run come last, as the
 * reinstall question they expect needs that finished install.
 */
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
#include <QtTest>

#include <memory>

// Two starts of the real program at once against one sandbox, as one user would make them: the
// second says that setup is already running and ends, changing nothing; the first installs
// completely. Once the first has ended the program starts again, also after a run that was
// killed and left its lock file behind.
namespace {

// Bound as a reference, so no QString is copied during static initialization, when an object
// defined in another source file may not be constructed yet.
const QString &kMessage = DemoDriver::kMessage;
const QString kAlreadyRunning = QStringLiteral("Tolvenar setup is already running. Please finish the other run first.");

// A file that cannot be opened reads as empty bytes, just like an empty one. JSON parsed from that
// gives an empty object, so a missing setting.json shows up in the test as an empty set of names.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry below `root` with its bytes (folders as "/"), log files left out.
QMap<QString, QByteArray> treeWithoutLogs(const QString &root)
{
    // Sorted by path, so two trees compare equal whatever order the directory iterator visits them
    // in.
    QMap<QString, QByteArray> tree;
    // Hidden and System entries are included so that a dot file, socket or dangling link left by a
    // run also counts as a change.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The second run logs its refusal, so logs may differ. The lock file is not exempt: if it
        // is there before the second start, its bytes must be the same afterwards.
        if (!path.endsWith(QLatin1String(".log")))
            tree.insert(QDir(root).relativeFilePath(path), it.fileInfo().isDir() ? QByteArray("/") : readFile(path));
    }
    return tree;
}

// The files below `folder`, as paths relative to it.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // QDirIterator promises no order; callers compare these lists element by element.
    files.sort();
    return files;
}

// QFAIL returns from the enclosing function, so this belongs directly in a test slot, not in a
// helper that returns a value. `what` is evaluated only after the condition has failed, which is
// why a call in the condition can fill `error` and the same `error` be passed as the text.
#define DEMO_VERIFY(condition, what, run)               \
    do {                                                \
        if (!(condition))                               \
            QFAIL(qPrintable(diagnose((what), (run)))); \
    } while (false)

} // namespace

class DemoLockTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<DemoDriver> m_driver;
    DemoSiteProcess m_site;
    QString m_sandbox;
    int m_failures = 0;

    QString path(const QString &relative) const { return m_sandbox + QLatin1Char('/') + relative; }
    QString dataDir() const { return path(QStringLiteral("appdata/Kestrelgrid/Plugin-client")); }

    // Gives null after logging the reason, so callers check the pointer before using the run.
    std::unique_ptr<ProgramRun> startProgram(const QString &probeName)
    {
        QString error;
        std::unique_ptr<ProgramRun> run = m_driver->startProgram(&error, probeName);
        if (!run)
            qWarning("%s", qPrintable(error));
        return run;
    }

    // Logs the long report as a warning and returns only a short line for QFAIL. The counter is
    // raised before use, so the first failure's screenshot ends in -1.png and later ones do not
    // overwrite it.
    QString diagnose(const QString &what, ProgramRun *run)
    {
        const QString shot = QStringLiteral(AW_TEST_OUTPUT_DIR "/demo-lock-failure-%1.png").arg(++m_failures);
        QString text = m_driver ? m_driver->diagnose(what, run, shot) : what;
        text += QStringLiteral("\ndemo site:\n") + QString::fromLocal8Bit(m_site.output().right(3000));
        qWarning().noquote() << text;
        return what + QStringLiteral(" (details above)");
    }

    QString logText() const
    {
        QString text;
        for (const QString &log : QDir(dataDir()).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name))
            text += QString::fromLocal8Bit(readFile(QDir(dataDir()).filePath(log)));
        return text;
    }

private slots:
    // The order matters: the driver is built on the sandbox path, and the site's address is passed
    // on only once the site has started, before any program run.
    void initTestCase()
    {
        QVERIFY(m_site.makeSandbox());
        m_sandbox = m_site.sandbox();
        m_driver.reset(new DemoDriver(m_sandbox));
        QString error;
        QVERIFY2(m_driver->startDisplay(&error), qPrintable(error));
        QVERIFY2(m_site.start({}, &error), qPrintable(error));
        m_driver->setHostUrl(m_site.hostUrl());
    }

    // Drops the driver while the site object still exists; left to the destructor, m_site would go
    // first, being declared later.
    void cleanupTestCase() { m_driver.reset(); }

    void secondStartWhileRunning()
    {
        QString error;
        std::unique_ptr<ProgramRun> first = startProgram(QStringLiteral("probe-first.json"));
        QVERIFY(first);
        DEMO_VERIFY(m_driver->waitForFirstPage(*first) == QLatin1String("install"), QStringLiteral("no install page"),
                    first.get());
        // Taken once the first run shows its page and waits there, so what it wrote while starting
        // is already included and a later difference points to the second run.
        const QMap<QString, QByteArray> records = treeWithoutLogs(path(QStringLiteral("appdata")));
        const QMap<QString, QByteArray> temporary = treeWithoutLogs(path(QStringLiteral("tmp")));

        // The second start, while the first waits on its install page.
        std::unique_ptr<ProgramRun> second = startProgram(QStringLiteral("probe-second.json"));
        QVERIFY(second);
        DEMO_VERIFY(m_driver->waitForFirstPage(*second) == QLatin1String("message"), QStringLiteral("no message"),
                    second.get());
        const ProbeWindow *message = second->last().windowShowing(kMessage, QStringLiteral("label_msg"), kAlreadyRunning);
        DEMO_VERIFY(message, QStringLiteral("not the already-running message"), second.get());
        QCOMPARE(message->title, QStringLiteral("Prompt Information"));
        QVERIFY(!second->last().window(QStringLiteral("InitDataDialog")));
        DEMO_VERIFY(m_driver->confirmAndExit(*second, kAlreadyRunning, &error), error, second.get());
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        // Refusing to run is an ordinary end here, not an error code.
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(treeWithoutLogs(path(QStringLiteral("appdata"))), records);
        QCOMPARE(treeWithoutLogs(path(QStringLiteral("tmp"))), temporary);
        const QString lockFile = dataDir() + QStringLiteral("/addonwright.lock");
        QVERIFY2(logText().contains(QStringLiteral("LOG_ERROR [StartupFlow::run] Tolvenar setup is already running: %1 is "
                                                   "held by another run, this run ends!")
                                        .arg(lockFile)),
                 qPrintable(logText()));

        // The first run installs everything it offers.
        DEMO_VERIFY(m_driver->install(*first, &error), error, first.get());
        DEMO_VERIFY(m_driver->confirmAndExit(*first, DemoDriver::kInstalled, &error), error, first.get());
        const QJsonObject setting = QJsonDocument::fromJson(readFile(dataDir() + QStringLiteral("/local/setting.json"))).object();
        QSet<QString> names;
        for (const QJsonValue &value : setting.value(QStringLiteral("plugin_setup")).toArray()) {
            const QJsonObject plugin = value.toObject();
            names.insert(plugin.value(QStringLiteral("cg_name")).toString());
            QVERIFY(plugin.value(QStringLiteral("is_installed")).toBool());
            // The lower-cased type picks the source folder, so "Maya" leads to demo/plugins/maya.
            // A file tolvenar/icons.bin below it is then expected at tolvenar/icons.bin below the
            // install path.
            const QString source = QStringLiteral(AW_SOURCE_DIR "/demo/plugins/%1")
                                       .arg(plugin.value(QStringLiteral("cg_type")).toString().toLower());
            const QStringList packaged = filesBelow(source);
            const QString folder = plugin.value(QStringLiteral("install_path")).toArray().first().toString();
            QStringList listed;
            const QJsonObject list = QJsonDocument::fromJson(readFile(plugin.value(QStringLiteral("file_list")).toString())).object();
            for (const QJsonValue &file : list.value(QStringLiteral("file_list")).toArray())
                listed << file.toString();
            listed.sort();
            QStringList expected;
            for (const QString &rel : packaged) {
                expected << folder + QLatin1Char('/') + rel;
                QCOMPARE(readFile(folder + QLatin1Char('/') + rel), readFile(source + QLatin1Char('/') + rel));
            }
            expected.sort();
            // Comparing whole sorted lists catches a file missing from the recorded list as well
            // as one listed too many or twice.
            QCOMPARE(listed, expected);
        }
        // Also guards the loop above, which would check nothing if plugin_setup were empty.
        QCOMPARE(names, (QSet<QString>{QStringLiteral("2018"), QStringLiteral("2019"), QStringLiteral("19.5")}));
        QVERIFY(setting.value(QStringLiteral("client_setup")).toObject().value(QStringLiteral("is_installed")).toBool());
        // Nothing unpacked is left.
        QCOMPARE(filesBelow(path(QStringLiteral("tmp"))), QStringList());
        QVERIFY(!QFileInfo::exists(lockFile));

        // The lock went with the first run: the program starts again. Killed, a run leaves its
        // lock file behind, and the next start goes on all the same.
        std::unique_ptr<ProgramRun> killed = startProgram(QStringLiteral("probe-killed.json"));
        QVERIFY(killed);
        DEMO_VERIFY(m_driver->waitForFirstPage(*killed) == QLatin1String("reinstall"), QStringLiteral("no reinstall question"),
                    killed.get());
        // A kill cannot be handled by the program, so it gets no chance to remove its lock file.
        killed->kill();
        QCOMPARE(killed->exitStatus(), QProcess::CrashExit);
        QVERIFY(QFileInfo::exists(lockFile));
        std::unique_ptr<ProgramRun> next = startProgram(QStringLiteral("probe-next.json"));
        QVERIFY(next);
        // Reaching this question instead of the "message" page shows that the leftover file alone
        // does not count as a running setup.
        DEMO_VERIFY(m_driver->waitForFirstPage(*next) == QLatin1String("reinstall"), QStringLiteral("no reinstall question"),
                    next.get());
    }
};

AW_TEST_CLASS(DemoLockTest)
#include "demolocktest.moc"
