#pragma once

#include <QList>
#include <QObject>
#include <QRunnable>
#include <QString>
#include <QStringList>

// One CG application version's search rule; after a scan, a copy with the folders found.
struct InstalledSoftInfo
{
    int type = 0;                    // CG application type
    int id = 0;                      // its digits must occur in a matching file's path
    QString cg_version;              // version label
    QString env_path;                // environment variable or "CSIDL_" name of the search root
    QString install_dir;             // folder under that root (the whole root when env_path is empty)
    QString key_file;                // file name marking an installation, any letter case
    QString search_key_word;         // text marking an installation in a path, any letter case
    QString script_in_public_path;   // "true": the plug-in goes into the search root itself
    QString reg_path;                // registry key of the registry hint
    QString reg_key;                 // registry value of the registry hint
    QStringList installPaths;        // the folders found

    // The folder a selection row shows for this version (see displayPathOf).
    QString displayPath() const;
};

// Finds the installed versions of one CG application by walking the search root of each rule.
// Runs on the global thread pool and emits scanFinished once when every rule is done.
class ScanLocalInstalledSoft : public QObject, public QRunnable
{
    Q_OBJECT
public:
    ScanLocalInstalledSoft(int cgid, const QList<InstalledSoftInfo> &rules, QObject *parent = nullptr);

    void run() override;
    QList<InstalledSoftInfo> getResults() const { return results; }

    // Scans one rule under `root`; false when the root folder does not exist.
    bool scanInstallPath(const QString &root, const InstalledSoftInfo &rule);
    QString readRegValue(const QString &path, const QString &key) const;

signals:
    void scanFinished(int cgid);

private:
    QList<InstalledSoftInfo> rules;
    QList<InstalledSoftInfo> results;
    int cgid;
};
