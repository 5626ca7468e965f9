#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// One CG application for the running-application check.
struct CgProcessEntry
{
    QString cgName;           // reported when the application runs
    QStringList processNames; // executable file names, with extension, without a path
};

// Tells which CG applications have a running process.
class CheckProcessTool : public QObject
{
    Q_OBJECT
public:
    explicit CheckProcessTool(const QList<CgProcessEntry> &entries, QObject *parent = nullptr);

    // Fills the running list with the name of every entry that has a running process.
    bool check();
    QStringList getRunningList() const { return runningList; }

private:
    bool isProcessRunning(const QString &name) const;

    QList<CgProcessEntry> entries;
    QStringList runningList;
};
