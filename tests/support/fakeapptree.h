#pragma once

#include <QByteArray>
#include <QString>

// A fake installation tree of CG applications in a test folder, for the scan to find: each
// installed version is a folder that holds the version's key file.
class FakeAppTree
{
public:
    // Creates root (with missing parents).
    explicit FakeAppTree(const QString &root);

    QString root() const;

    // Creates root/relativeDir/keyFile and returns the absolute path of root/relativeDir,
    // with "/" separators.
    QString addInstall(const QString &relativeDir, const QString &keyFile,
                       const QByteArray &content = QByteArrayLiteral("fake application\n"));

    // Creates root/relativePath with the given content; returns its absolute path.
    QString addFile(const QString &relativePath, const QByteArray &content = QByteArray());

private:
    QString rootPath;
};
