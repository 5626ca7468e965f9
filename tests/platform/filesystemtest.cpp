/*
 * Checks the folder helpers and openFileSize against real files in temporary folders. Creating
 * nested folders has to work again on a path that exists, and has to fail where a plain file
 * stands in the way.
 */
#include "platform/filesystem.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class FileSystemTest : public QObject
{
    Q_OBJECT

private slots:
    void makeFoldersCreatesParents()
    {
        QTemporaryDir dir;
        const std::string nested = dir.path().toStdString() + "/a/b/c";
        QVERIFY(!platform::isDirectory(nested));
        QVERIFY(platform::makeFolders(nested));
        QVERIFY(platform::isDirectory(nested));
        QVERIFY(platform::makeFolders(nested + "/")); // already there
        // An empty path leaves nothing to create and counts as success, although isDirectory
        // reports false for it.
        QVERIFY(platform::makeFolders(""));
        QVERIFY(platform::makeFolders(dir.path().toStdString() + "/x//y/"));
        QVERIFY(QDir(dir.path() + "/x/y").exists());
    }

    void aFileInTheWayFails()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("plain"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const std::string path = file.fileName().toStdString();
        QVERIFY(!platform::isDirectory(path));
        QVERIFY(!platform::createDirectory(path));
        // The parent is a plain file, so no folder can be made below it.
        QVERIFY(!platform::makeFolders(path + "/below"));
        QVERIFY(!platform::isDirectory(""));
    }

    void openFileSize()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("f").toStdString();
        std::FILE *file = std::fopen(path.c_str(), "ab");
        QVERIFY(file);
        QCOMPARE(platform::openFileSize(file), 0LL);
        std::fwrite("hello", 1, 5, file);
        // Without the flush the five bytes could still be in the stdio buffer and not in the file.
        std::fflush(file);
        QCOMPARE(platform::openFileSize(file), 5LL);
        std::fclose(file);
        // A null stream gives -1, distinct from the 0 of an empty file.
        QCOMPARE(platform::openFileSize(nullptr), -1LL);
    }
};

AW_TEST_CLASS(FileSystemTest)
#include "filesystemtest.moc"
