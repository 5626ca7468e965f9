// The kept-files store: a user's file that an install replaced comes back to its place once no
// record names the place, survives kills, and is never moved by a damaged or planted index.

#include "engine/copyjournal.h"
#include "engine/fileshandletask.h"
#include "engine/keptfiles.h"
#include "engine/ownedpath.h"
#include "engine/paths.h"
#include "engine/runlock.h"
#include "engine/settingconfig.h"
#include "progress/progressmanager.h"
#include "tests/support/heldlease.h"
#include "tests/support/heldopen.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/otherfilesystemfolder.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

class KeptFilesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString dataFolder;
    int nextCopy = 0;

    QString path(const QString &relative) const { return dir->path() + QLatin1Char('/') + relative; }
    QString data() const { return dataFolder; }
    QString app() const { return path(QStringLiteral("app")); }

    static QByteArray contentOf(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static bool exists(const QString &file)
    {
        struct stat st;
        return ::lstat(QFile::encodeName(file).constData(), &st) == 0;
    }

    // A copy an install of `item` kept of a user's file (in its backup folder).
    QString keptCopy(const QByteArray &bytes, const QString &item = QStringLiteral("Item"))
    {
        const QString copy = QStringLiteral("%1/%2/copy_backups/%3").arg(data(), item).arg(++nextCopy);
        if (!TestFiles::write(copy, bytes))
            return QString();
        return copy;
    }

    // A record of `name` installed into `folders` whose list names `files` (as written), or a
    // list that cannot be read when `files` is null.
    PluginSetupInfo record(const QString &name, const QStringList &folders, const QStringList &files,
                           bool readable = true) const
    {
        const QString list = QStringLiteral("%1/%2/file_list.json").arg(data(), name);
        if (readable)
            TestFiles::write(list, QJsonDocument(QJsonObject{{QStringLiteral("file_list"), QJsonArray::fromStringList(files)}}).toJson());
        else
            TestFiles::write(list, "{\"file_list\": [,]}");
        PluginSetupInfo info;
        info.is_installed = true;
        info.cg_name = name;
        info.version = QStringLiteral("1.0");
        info.file_list = list;
        info.install_path = folders;
        return info;
    }

    QStringList storeCopies() const
    {
        return QDir(KeptFiles::storeFolder(data())).entryList(QDir::Files | QDir::System | QDir::Hidden);
    }

    // The put-back as the program does it: inside the application folders it knows (here the
    // test's application folder and the records' folders).
    bool restore(const QList<PluginSetupInfo> &records = {}, QString *error = nullptr)
    {
        QString ignored;
        QStringList known{app()};
        for (const PluginSetupInfo &record : records)
            known += record.install_path;
        return KeptFiles::restoreUnclaimed(data(), records, known, error ? error : &ignored);
    }

    static bool isKillChild() { return IsolatedRun::isChild() && qEnvironmentVariableIsSet("AW_KEPT_RESTORE_DATA"); }

    // In the child: the put-back that the parent kills, by the records of its data folder.
    static void runPutBackChild()
    {
        const QString folder = qEnvironmentVariable("AW_KEPT_RESTORE_DATA");
        SettingConfig records(folder + QStringLiteral("/local/setting.json"));
        records.initConfig();
        QString error;
        KeptFiles::restoreUnclaimed(folder, records.getPluginSetupList(), {qEnvironmentVariable("AW_KEPT_RESTORE_APP")},
                                    &error);
    }

    // Starts the test function `function` (with its data tag) again in a child that puts the
    // kept files of the data folder back (runPutBackChild) until it is killed.
    bool startPutBackChild(QProcess &child, QProcessEnvironment env, const QString &function) const
    {
        env.insert(QStringLiteral("AW_ISOLATED_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("AW_KEPT_RESTORE_DATA"), data());
        env.insert(QStringLiteral("AW_KEPT_RESTORE_APP"), app());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-class"), QStringLiteral("KeptFilesTest"), function});
        return child.waitForStarted();
    }

    // The store's index: place -> copy.
    QMap<QString, QString> indexed() const
    {
        QMap<QString, QString> copies;
        const QJsonArray entries = QJsonDocument::fromJson(contentOf(KeptFiles::indexPath(data())))
                                       .object().value(QStringLiteral("kept_files")).toArray();
        for (const QJsonValue &entry : entries) {
            copies.insert(entry.toObject().value(QStringLiteral("place")).toString(),
                          entry.toObject().value(QStringLiteral("copy")).toString());
        }
        return copies;
    }

private slots:
    void initTestCase() { ProgressManager::instance(); }

    void init()
    {
        if (isKillChild())
            return;
        dir.reset(new QTemporaryDir);
        QVERIFY(dir->isValid());
        dataFolder = path(QStringLiteral("data"));
        nextCopy = 0;
    }

    void cleanup()
    {
        RunLock::release();
        dir.reset();
    }

    // A kept file comes back when no record's list names its place, however the list writes
    // the path, and the place is empty; never over what is there.
    void comesBackWhereNoRecordNamesThePlace_data()
    {
        QTest::addColumn<QString>("listed");   // how another record's list names the place; "" none
        QTest::addColumn<bool>("readable");    // that list can be read
        QTest::addColumn<QString>("recordIn"); // that record's folder: "app" or "elsewhere"
        QTest::addColumn<bool>("placeTaken");  // something of someone else's is at the place
        QTest::addColumn<bool>("back");

        QTest::newRow("no record names it") << "" << true << "app" << false << true;
        QTest::newRow("a record names it") << "{app}/user.txt" << true << "app" << false << false;
        QTest::newRow("a record names it with a doubled separator") << "{app}//user.txt" << true << "app" << false << false;
        QTest::newRow("a record names it with dots") << "{app}/./sub/../user.txt" << true << "app" << false << false;
        QTest::newRow("a record names it through a link to its folder") << "{link}/user.txt" << true << "app" << false << false;
        QTest::newRow("a record names another file") << "{app}/other.txt" << true << "app" << false << true;
        QTest::newRow("an unreadable list of the same folder") << "" << false << "app" << false << false;
        QTest::newRow("an unreadable list of another folder") << "" << false << "elsewhere" << false << true;
        QTest::newRow("the place is taken") << "" << true << "app" << true << false;
    }

    void comesBackWhereNoRecordNamesThePlace()
    {
        QFETCH(QString, listed);
        QFETCH(bool, readable);
        QFETCH(QString, recordIn);
        QFETCH(bool, placeTaken);
        QFETCH(bool, back);

        const QString place = app() + QStringLiteral("/user.txt");
        const QString copy = keptCopy("the user's own\n");
        QString error;
        QVERIFY2(KeptFiles::adopt(place, copy, {app()}, &error), qPrintable(error));
        QVERIFY(!exists(copy));
        QCOMPARE(storeCopies().size(), 1);
        QVERIFY(QDir().mkpath(app()));
        if (placeTaken)
            QVERIFY(TestFiles::write(place, "someone else's"));

        QList<PluginSetupInfo> records;
        const QString folder = recordIn == QLatin1String("app") ? app() : path(QStringLiteral("elsewhere"));
        if (!listed.isEmpty() || !readable) {
            QString file = listed;
            file.replace(QStringLiteral("{app}"), app());
            file.replace(QStringLiteral("{link}"), path(QStringLiteral("applink")));
            QVERIFY(QFile::link(app(), path(QStringLiteral("applink"))));
            records << record(QStringLiteral("Other"), {folder}, file.isEmpty() ? QStringList() : QStringList{file},
                              readable);
        }
        QVERIFY2(restore(records, &error), qPrintable(error));
        QCOMPARE(contentOf(place), back ? QByteArray("the user's own\n")
                                        : placeTaken ? QByteArray("someone else's") : QByteArray());
        QCOMPARE(exists(place), back || placeTaken);
        // What is not back stays kept, for a later uninstall.
        QCOMPARE(storeCopies().size(), back ? 0 : 1);
        QCOMPARE(exists(KeptFiles::indexPath(data())), !back);

        if (!back && !placeTaken) {
            // The last record naming it goes: the file is back.
            QVERIFY2(restore({}, &error), qPrintable(error));
            QCOMPARE(contentOf(place), QByteArray("the user's own\n"));
            QVERIFY(storeCopies().isEmpty());
        }
    }

    // A user's link comes back as the link it was.
    void linkComesBackAsALink()
    {
        QVERIFY(QDir().mkpath(app()));
        const QString copy = QStringLiteral("%1/Item/copy_backups/1").arg(data());
        QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
        QVERIFY(::symlink("../target/of the link", QFile::encodeName(copy).constData()) == 0);
        const QString place = app() + QStringLiteral("/link");
        QString error;
        QVERIFY2(KeptFiles::adopt(place, copy, {app()}, &error), qPrintable(error));
        QVERIFY2(restore({}, &error), qPrintable(error));
        QVERIFY(QFileInfo(place).isSymLink());
        char text[64] = {};
        QVERIFY(::readlink(QFile::encodeName(place).constData(), text, sizeof text - 1) > 0);
        QCOMPARE(QByteArray(text), QByteArray("../target/of the link"));
        QVERIFY(storeCopies().isEmpty());
    }

    // A second copy of a user's file for a place the store already keeps a copy for: the newer
    // one (what the user last had there) comes back; an older copy of other bytes is never
    // deleted.
    void secondCopyForOnePlace_data()
    {
        QTest::addColumn<QString>("earlier"); // "same bytes", "same file", "other bytes", "gone"
        QTest::addColumn<int>("copiesLeft");  // in the store once the newer one is back

        QTest::newRow("same bytes") << "same bytes" << 0;
        QTest::newRow("the same file") << "same file" << 0;
        QTest::newRow("an older file of the user's") << "other bytes" << 1;
        QTest::newRow("the earlier copy is gone") << "gone" << 0;
    }

    void secondCopyForOnePlace()
    {
        QFETCH(QString, earlier);
        QFETCH(int, copiesLeft);

        const QString place = app() + QStringLiteral("/user.txt");
        QVERIFY(TestFiles::write(place, "newer\n"));
        const QString first = keptCopy(earlier == QLatin1String("other bytes") ? "older\n" : "newer\n");
        if (earlier == QLatin1String("same file")) {
            QVERIFY(QFile::remove(first));
            QVERIFY(::link(QFile::encodeName(place).constData(), QFile::encodeName(first).constData()) == 0);
        }
        QString error;
        QVERIFY2(KeptFiles::adopt(place, first, {app()}, &error), qPrintable(error));
        if (earlier == QLatin1String("gone"))
            QVERIFY(QFile::remove(KeptFiles::storeFolder(data()) + QLatin1Char('/') + storeCopies().first()));

        // The next install keeps the file now at the place.
        const QString second = keptCopy("");
        QVERIFY(QFile::remove(second));
        QVERIFY(::link(QFile::encodeName(place).constData(), QFile::encodeName(second).constData()) == 0);
        QVERIFY(QFile::remove(place));
        QVERIFY2(KeptFiles::adopt(place, second, {app()}, &error), qPrintable(error));

        QVERIFY2(restore({}, &error), qPrintable(error));
        QCOMPARE(contentOf(place), QByteArray("newer\n"));
        const QStringList left = storeCopies();
        QCOMPARE(left.size(), copiesLeft);
        if (copiesLeft)
            QCOMPARE(contentOf(KeptFiles::storeFolder(data()) + QLatin1Char('/') + left.first()), QByteArray("older\n"));
    }

    // One copy that kept two files for one place (the place named twice): the first kept is
    // the user's file and comes back; nothing is left over in the store.
    void keptTwiceByOneCopy()
    {
        const QString place = app() + QStringLiteral("/user.txt");
        const QString users = keptCopy("the user's");
        const QString programs = keptCopy("the plug-in's");
        QString error;
        QVERIFY2(KeptFiles::adoptAll({KeptFiles::KeptCopy{place, users},
                                      KeptFiles::KeptCopy{app() + QStringLiteral("//user.txt"), programs}},
                                     {app()}, &error),
                 qPrintable(error));
        QVERIFY(!exists(users) && !exists(programs));
        QVERIFY2(restore({}, &error), qPrintable(error));
        QCOMPARE(contentOf(place), QByteArray("the user's"));
        QVERIFY(storeCopies().isEmpty());
    }

    // A damaged index is never acted on, deleted or overwritten; an entry that names a place
    // outside its folders, or a copy outside the store, moves nothing. Without an index no
    // copy in the store is taken for one that the index does not name.
    void damagedOrPlantedIndex_data()
    {
        QTest::addColumn<QString>("index"); // {app}, {out}: folders; the store holds copy "1"
        QTest::addColumn<bool>("damaged");

        QTest::newRow("a stray comma")
            << R"({"kept_files":[{"place":"{app}/user.txt","copy":"1","folders":["{app}"]},]})" << true;
        QTest::newRow("no list") << R"({"kept":[]})" << true;
        QTest::newRow("a place outside its folders")
            << R"({"kept_files":[{"place":"{out}/victim.txt","copy":"1","folders":["{app}"]}]})" << false;
        QTest::newRow("a place leaving its folder by dots")
            << R"({"kept_files":[{"place":"{app}/../out/victim.txt","copy":"1","folders":["{app}"]}]})" << false;
        QTest::newRow("a copy outside the store")
            << R"({"kept_files":[{"place":"{app}/user.txt","copy":"../../../out/victim.txt","folders":["{app}"]}]})"
            << false;
        QTest::newRow("a place inside folders it names itself")
            << R"({"kept_files":[{"place":"{out}/victim.txt","copy":"1","folders":["{out}"]}]})" << false;
        QTest::newRow("no index") << "" << false;
    }

    void damagedOrPlantedIndex()
    {
        QFETCH(QString, index);
        QFETCH(bool, damaged);

        const QString out = path(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(app()));
        QVERIFY(TestFiles::write(out + QStringLiteral("/victim.txt"), "not the program's"));
        QVERIFY(TestFiles::write(KeptFiles::storeFolder(data()) + QStringLiteral("/1"), "kept"));
        index.replace(QStringLiteral("{app}"), app()).replace(QStringLiteral("{out}"), out);
        if (!index.isEmpty())
            QVERIFY(TestFiles::write(KeptFiles::indexPath(data()), index.toUtf8()));
        if (!damaged)
            QVERIFY(QFile::remove(out + QStringLiteral("/victim.txt")));

        QString error;
        QCOMPARE(restore({}, &error), !damaged);
        if (damaged)
            QVERIFY2(error.contains(QDir::toNativeSeparators(KeptFiles::indexPath(data()))), qPrintable(error));
        QCOMPARE(contentOf(KeptFiles::indexPath(data())), index.toUtf8());
        QCOMPARE(contentOf(KeptFiles::storeFolder(data()) + QStringLiteral("/1")), QByteArray("kept"));
        QVERIFY(!exists(app() + QStringLiteral("/user.txt")) || !damaged);
        QVERIFY(!exists(out + QStringLiteral("/victim.txt")) || damaged);
        if (damaged)
            QVERIFY(!exists(app() + QStringLiteral("/user.txt")));

        // A copy the next install keeps is not taken into a damaged store, and stays.
        const QString copy = keptCopy("a newer file");
        QCOMPARE(KeptFiles::adopt(app() + QStringLiteral("/new.txt"), copy, {app()}, &error), !damaged);
        QCOMPARE(exists(copy), damaged);
        QCOMPARE(contentOf(KeptFiles::indexPath(data())) == index.toUtf8(), damaged);
    }

    // The store takes only a copy an install kept, for a place inside the item's folders.
    void adoptOnlyInsideTheFolders_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("copyIn"); // the folder below the data folder holding the copy
        QTest::addColumn<bool>("taken");

        QTest::newRow("inside") << "{app}/a.txt" << "Item/copy_backups" << true;
        QTest::newRow("outside the folders") << "{out}/a.txt" << "Item/copy_backups" << false;
        QTest::newRow("the folder itself") << "{app}" << "Item/copy_backups" << false;
        QTest::newRow("relative") << "a.txt" << "Item/copy_backups" << false;
        QTest::newRow("a copy no install kept") << "{app}/a.txt" << "Item/other" << false;
    }

    void adoptOnlyInsideTheFolders()
    {
        QFETCH(QString, place);
        QFETCH(QString, copyIn);
        QFETCH(bool, taken);
        place.replace(QStringLiteral("{app}"), app()).replace(QStringLiteral("{out}"), path(QStringLiteral("out")));
        QVERIFY(QDir().mkpath(app()));
        const QString copy = data() + QLatin1Char('/') + copyIn + QStringLiteral("/7");
        QVERIFY(TestFiles::write(copy, "the user's"));
        QString error;
        QCOMPARE(KeptFiles::adopt(place, copy, {app()}, &error), taken);
        QCOMPARE(exists(copy), !taken);
        QCOMPARE(storeCopies().size(), taken ? 1 : 0);
    }

    // An earlier version's per-item index is taken into the store at the start, with the
    // item's recorded folders; an unrecorded item's or a damaged one is left as it is.
    void earlierIndexesTaken_data()
    {
        QTest::addColumn<QString>("item"); // "recorded", "not recorded", "damaged", "copy elsewhere"
        QTest::addColumn<bool>("taken");

        QTest::newRow("recorded") << "recorded" << true;
        QTest::newRow("not recorded") << "not recorded" << false;
        QTest::newRow("damaged") << "damaged" << false;
        QTest::newRow("a copy outside the item's folder") << "copy elsewhere" << false;
        QTest::newRow("a place outside the recorded folders") << "place elsewhere" << false;
    }

    void earlierIndexesTaken()
    {
        QFETCH(QString, item);
        QFETCH(bool, taken);

        const QString place = app() + QStringLiteral("/userSetup.mel");
        const QString itemFolder = data() + QStringLiteral("/Maya 2018");
        QString backup = itemFolder + QStringLiteral("/copy_backups/3");
        if (item == QLatin1String("copy elsewhere"))
            backup = data() + QStringLiteral("/Other/copy_backups/3");
        QVERIFY(TestFiles::write(backup, "// the user's\n"));
        const QString entryPlace = item == QLatin1String("place elsewhere") ? path(QStringLiteral("out/x.mel")) : place;
        QByteArray index = QJsonDocument(QJsonObject{{QStringLiteral("kept_files"),
                                                      QJsonArray{QJsonObject{{QStringLiteral("path"), entryPlace},
                                                                             {QStringLiteral("backup"), backup}}}}})
                               .toJson(QJsonDocument::Compact);
        if (item == QLatin1String("damaged"))
            index.replace("}]", "},]");
        const QString indexPath = itemFolder + QLatin1Char('/') + CopyJournal::keptIndexName();
        QVERIFY(TestFiles::write(indexPath, index));
        QVERIFY(QDir().mkpath(app()));

        QList<PluginSetupInfo> records;
        if (item != QLatin1String("not recorded"))
            records << record(QStringLiteral("Maya 2018"), {app()}, {app() + QStringLiteral("/kg.py")});
        KeptFiles::takeEarlierIndexes(data(), records);
        QCOMPARE(exists(indexPath), !taken);
        QCOMPARE(exists(backup), !taken);
        if (!taken) {
            QCOMPARE(contentOf(indexPath), index);
            QVERIFY(storeCopies().isEmpty());
            return;
        }
        QVERIFY(!exists(itemFolder + QStringLiteral("/copy_backups")));
        // The item's record goes: the user's file comes back.
        QString error;
        QVERIFY2(restore({}, &error), qPrintable(error));
        QCOMPARE(contentOf(place), QByteArray("// the user's\n"));
    }

    // Killed while an uninstall puts 3000 kept files back, then the item installed over the
    // place again (its package has every file), committed and uninstalled: every file of the
    // user's is back as it was, and nothing is left in the store.
    void killedWhilePuttingBackLosesNothing()
    {
        if (isKillChild()) {
            runPutBackChild();
            return;
        }
        const int files = 3000;
        auto userBytes = [](int i) { return QByteArray("the user's file ") + QByteArray::number(i) + '\n'; };
        auto name = [](int i) { return QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0')); };
        QList<KeptFiles::KeptCopy> copies;
        for (int i = 0; i < files; ++i) {
            const QString copy = keptCopy(userBytes(i));
            QVERIFY(!copy.isEmpty());
            copies.append(KeptFiles::KeptCopy{app() + QLatin1Char('/') + name(i), copy});
            QVERIFY(TestFiles::write(path(QStringLiteral("pkg/")) + name(i), "the plug-in's"));
        }
        QString error;
        QVERIFY2(KeptFiles::adoptAll(copies, {app()}, &error), qPrintable(error));
        QCOMPARE(storeCopies().size(), files);
        QVERIFY(QDir().mkpath(app()));

        // The put-back stops at file 1500 (its place holds a file of the same size, and a lease
        // on its kept copy holds the comparison): killed there, half the files are back.
        const int held = 1500;
        QVERIFY(TestFiles::write(app() + QLatin1Char('/') + name(held), QByteArray(userBytes(held).size(), 'x')));
        QString heldCopy;
        {
            const QJsonArray entries = QJsonDocument::fromJson(contentOf(KeptFiles::indexPath(data())))
                                           .object().value(QStringLiteral("kept_files")).toArray();
            for (const QJsonValue &entry : entries) {
                if (entry.toObject().value(QStringLiteral("place")).toString().endsWith(name(held)))
                    heldCopy = KeptFiles::storeFolder(data()) + QLatin1Char('/')
                        + entry.toObject().value(QStringLiteral("copy")).toString();
            }
        }
        QVERIFY(exists(heldCopy));
        HeldLease lease(heldCopy);
        QVERIFY2(lease.isHeld(), lease.errorText());
        QProcess child;
        QVERIFY(startPutBackChild(child, QProcessEnvironment::systemEnvironment(),
                                  QStringLiteral("killedWhilePuttingBackLosesNothing")));
        const QString before = app() + QLatin1Char('/') + name(held - 1);
        QElapsedTimer waited;
        waited.start();
        while (!exists(before) && child.state() == QProcess::Running && waited.elapsed() < 30000)
            QThread::usleep(500);
        QThread::msleep(50);
        QCOMPARE(child.state(), QProcess::Running);
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        lease.letGo();
        QVERIFY(QFile::remove(app() + QLatin1Char('/') + name(held)));

        // Every user's file is at its place or kept, or both.
        int atPlace = 0;
        for (int i = 0; i < files; ++i)
            atPlace += contentOf(app() + QLatin1Char('/') + name(i)) == userBytes(i) ? 1 : 0;
        QCOMPARE(atPlace, held);
        QCOMPARE(storeCopies().size(), files);

        // The item is installed over the places again: the files the user has there now are kept.
        FilesHandleInfo copyJob;
        copyJob.mode = CopyFiles;
        copyJob.sourcePath = path(QStringLiteral("pkg"));
        copyJob.targetPaths = QStringList{app()};
        copyJob.fileListPath = data() + QStringLiteral("/Item/file_list.json");
        copyJob.recordVersion = QStringLiteral("1.0");
        {
            FilesHandleTask task(copyJob);
            QSignalSpy finished(&task, &FilesHandleTask::taskFinished);
            task.setAutoDelete(false);
            QThreadPool::globalInstance()->start(&task);
            QThreadPool::globalInstance()->waitForDone();
            QCOMPARE(finished.count(), 1);
            QCOMPARE(finished.first().at(1).toInt(), 0);
            QVERIFY(task.commitCopy());
        }
        for (int i = 0; i < files; ++i)
            QCOMPARE(contentOf(app() + QLatin1Char('/') + name(i)), QByteArray("the plug-in's"));

        // Uninstalled: the listed files go, and with no record left every user's file is back.
        FilesHandleInfo removal;
        removal.mode = DeleteFiles;
        removal.targetPaths = QStringList{app()};
        removal.fileListPath = copyJob.fileListPath;
        {
            FilesHandleTask task(removal);
            QSignalSpy finished(&task, &FilesHandleTask::taskFinished);
            task.run();
            QCOMPARE(finished.count(), 1);
            QCOMPARE(finished.first().at(1).toInt(), 0);
        }
        QVERIFY2(restore({}, &error), qPrintable(error));
        for (int i = 0; i < files; ++i)
            QCOMPARE(contentOf(app() + QLatin1Char('/') + name(i)), userBytes(i));
        QCOMPARE(QDir(app()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), files);
        QVERIFY(storeCopies().isEmpty());
        QVERIFY(!exists(KeptFiles::indexPath(data())));
    }

    // Killed while a put-back of 150 kept files goes on: while a file is put back, while the
    // copy of the data folder's file system beside its place loses its temporary name, or once
    // the index is written, while the copies put back are removed; the data folder on the
    // applications' file system or on another one. The start settles the store: it holds
    // exactly what its index names, every user's file is back or kept, byte for byte, and
    // nothing else is left beside them.
    void killedPutBackIsSettledByTheStart_data()
    {
        QTest::addColumn<int>("call");          // the HeldOpen::Call the child is held at
        QTest::addColumn<QString>("pathEnd");   // of a path ending so; "{copy}": the held file's copy
        QTest::addColumn<bool>("otherFileSystem");

        const int unlink = int(HeldOpen::Call::Unlink);
        QTest::newRow("removing the copies put back") << unlink << "{copy}" << false;
        QTest::newRow("removing the copies put back, data on another file system") << unlink << "{copy}" << true;
        QTest::newRow("putting a file back, data on another file system")
            << int(HeldOpen::Call::Link) << "/f0075.txt.awkept" << true;
        QTest::newRow("removing the temporary name of a file put back, data on another file system")
            << unlink << "/f0075.txt.awkept" << true;
    }

    void killedPutBackIsSettledByTheStart()
    {
        if (isKillChild()) {
            runPutBackChild();
            return;
        }
        QFETCH(int, call);
        QFETCH(QString, pathEnd);
        QFETCH(bool, otherFileSystem);

        SandboxEnvironment sandbox;
        QVERIFY(sandbox.isValid());
        std::unique_ptr<OtherFileSystemFolder> otherRoot;
        if (otherFileSystem) {
            otherRoot.reset(new OtherFileSystemFolder(dir->path(), QStringLiteral("aw-data")));
            QVERIFY(otherRoot->isValid());
            if (!otherRoot->onOtherFileSystem())
                QSKIP("the temporary folder is on the file system of /dev/shm");
            sandbox.set("APPDATA", QFile::encodeName(otherRoot->path()));
        }
        dataFolder = dataDir();

        const int files = 150;
        const int claimed = 10; // the places a record names: their files stay kept
        auto userBytes = [](int i) { return QByteArray("the user's file ") + QByteArray::number(i) + '\n'; };
        auto name = [](int i) { return QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0')); };
        QList<KeptFiles::KeptCopy> copies;
        QStringList listed;
        for (int i = 0; i < files; ++i) {
            const QString copy = keptCopy(userBytes(i));
            QVERIFY(!copy.isEmpty());
            const QString place = app() + QLatin1Char('/') + name(i);
            copies.append(KeptFiles::KeptCopy{place, copy});
            if (i < claimed) {
                listed << place;
                QVERIFY(TestFiles::write(place, "the plug-in's"));
            }
        }
        QString error;
        QVERIFY2(KeptFiles::adoptAll(copies, {app()}, &error), qPrintable(error));
        SettingConfig settings;
        QVERIFY(settings.initConfig());
        QVERIFY(settings.savePluginSetup(record(QStringLiteral("Other"), {app()}, listed)));

        if (pathEnd == QLatin1String("{copy}"))
            pathEnd = QStringLiteral("/kept_files/") + indexed().value(app() + QLatin1Char('/') + name(75));
        HeldOpen hold(path(QString()), pathEnd, HeldOpen::Call(call));
        QProcess child;
        QVERIFY(startPutBackChild(child, hold.environment(),
                                  QStringLiteral("killedPutBackIsSettledByTheStart:")
                                      + QLatin1String(QTest::currentDataTag())));
        QTRY_VERIFY_WITH_TIMEOUT(hold.isHeld() || child.state() == QProcess::NotRunning, 60000);
        QVERIFY2(hold.isHeld(), child.readAll().constData());
        child.kill();
        QVERIFY(child.waitForFinished(10000));

        // The kill left something that neither the index nor a place names.
        const auto strays = [&]() {
            QStringList found;
            for (const QString &entry :
                 QDir(app()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
                if (entry.size() != name(0).size() || !entry.startsWith(QLatin1Char('f')))
                    found << entry;
            }
            return found;
        };
        QVERIFY(storeCopies().size() > indexed().size() || !strays().isEmpty());

        QCOMPARE(RunLock::acquire(), RunLock::Taken);
        RunLock::recoverCopies();
        RunLock::release();

        const QMap<QString, QString> kept = indexed();
        QStringList named = kept.values();
        named.sort();
        QStringList held = storeCopies();
        held.sort();
        QCOMPARE(held, named);
        QCOMPARE(kept.size(), claimed);
        for (int i = 0; i < files; ++i) {
            const QString place = app() + QLatin1Char('/') + name(i);
            if (i < claimed) {
                QCOMPARE(contentOf(place), QByteArray("the plug-in's"));
                QCOMPARE(contentOf(KeptFiles::storeFolder(data()) + QLatin1Char('/') + kept.value(place)), userBytes(i));
            } else {
                QCOMPARE(contentOf(place), userBytes(i));
            }
        }
        QCOMPARE(strays(), QStringList());
    }
};

AW_TEST_CLASS(KeptFilesTest)
#include "keptfilestest.moc"
