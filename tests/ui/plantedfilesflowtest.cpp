// Files planted in the data folder, as a start meets them: a copy journal whose own head names a
// folder of the user's, a kept-files entry that names its own folders, and a list of downloaded
// packages in the "local" folder that names the records. The real start (a child that shows the
// dialogs) settles what earlier runs left only inside the folders the program knows from its
// records and its scan: it acts on none of them, and its log names the files it left.

#include "tests/support/isolatedrun.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"
#include "tests/ui/startupfixture.h"
#include "tests/ui/startuprunner.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString logText(const QString &folder)
{
    QString text;
    for (const QFileInfo &log : QDir(folder).entryInfoList({QStringLiteral("*.log")}))
        text += QString::fromLocal8Bit(bytesOf(log.filePath()));
    return text;
}

} // namespace

class PlantedFilesFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void plantedFilesActNowhere()
    {
        StartupFixture machine;
        QVERIFY(machine.isValid());
        machine.serveSite(StartupFixture::siteXml(QByteArray(), true));
        machine.writeInstalledSetting();
        const QString data = machine.dataFolder();
        const QString documents = machine.root() + QStringLiteral("/home/Documents");
        const QString thesis = documents + QStringLiteral("/thesis.txt");
        QVERIFY(TestFiles::write(thesis, "the user's thesis"));

        const QString journal = data + QStringLiteral("/Maya 2018/copy_journal");
        const QByteArray journalText = "V 2.1.0\nT " + QFile::encodeName(documents) + "\nC " + QFile::encodeName(thesis) + "\n";
        QVERIFY(TestFiles::write(journal, journalText));
        const QString index = data + QStringLiteral("/local/kept_files.json");
        const QJsonObject entry{{QStringLiteral("copy"), QStringLiteral("1")},
                                {QStringLiteral("folders"), QJsonArray{documents}},
                                {QStringLiteral("place"), documents + QStringLiteral("/planted.txt")}};
        const QByteArray indexText =
            QJsonDocument(QJsonObject{{QStringLiteral("kept_files"), QJsonArray{entry}}}).toJson(QJsonDocument::Compact);
        QVERIFY(TestFiles::write(index, indexText));
        QVERIFY(TestFiles::write(data + QStringLiteral("/local/kept_files/1"), "planted"));
        QVERIFY(TestFiles::write(data + QStringLiteral("/local/downloaded_packages"), "download setting.json\n"));
        const QByteArray records = bytesOf(machine.settingPath());

        QProcessEnvironment env = machine.environment();
        env.insert(QStringLiteral("AW_PROBE_LOG_FILES"), QStringLiteral("1"));
        const StartupRun run = runStartupProbe(QStringLiteral("main"), {"wait", "cancel"}, env);
        QVERIFY2(run.finished, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines.value(0), QStringLiteral("init"));

        QCOMPARE(bytesOf(thesis), QByteArray("the user's thesis"));
        QCOMPARE(QDir(documents).entryList(QDir::Files | QDir::Hidden), QStringList{"thesis.txt"});
        QCOMPARE(bytesOf(machine.settingPath()), records);
        QCOMPARE(bytesOf(journal), journalText);
        QCOMPARE(bytesOf(index), indexText);
        QCOMPARE(bytesOf(data + QStringLiteral("/local/kept_files/1")), QByteArray("planted"));
        const QString log = logText(data);
        QVERIFY2(log.contains(QStringLiteral("LOG_ERROR [CopyJournal::recoverAll] The journal %1 is damaged").arg(journal)),
                 qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("LOG_ERROR [KeptFiles::restoreUnclaimed] an entry of %1 is left as it is").arg(index)),
                 qPrintable(log));
    }
};

AW_TEST_CLASS(PlantedFilesFlowTest)
#include "plantedfilesflowtest.moc"
