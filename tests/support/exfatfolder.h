#pragma once

#include <QString>
#include <QTemporaryDir>

// A folder on an exFAT file system made for the test: names are compared without regard to
// case ("README.txt" finds "Readme.txt"), there are no hard links and no unnamed files. The
// file system is made in an image file, attached to a loop device and mounted through FUSE
// (mkfs.exfat, losetup, mount.exfat-fuse; root only). isMounted() is false, with the reason in
// errorText(), where that cannot be done. The destructor unmounts it and removes the image.
class ExfatFolder
{
public:
    explicit ExfatFolder(int megabytes = 64);
    ~ExfatFolder();
    ExfatFolder(const ExfatFolder &) = delete;
    ExfatFolder &operator=(const ExfatFolder &) = delete;

    bool isMounted() const { return mounted; }
    QString errorText() const { return error; }
    QString path() const { return mountPoint; }

private:
    bool run(const QString &program, const QStringList &arguments, QString *output = nullptr);

    QTemporaryDir dir;
    QString loopDevice;
    QString mountPoint;
    bool mounted = false;
    QString error;
};
