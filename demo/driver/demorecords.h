#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// What a run of the program recorded in the sandbox: "setting.json" with, per plug-in, the
// files its "file_list.json" names. Read before and after a run, two of them tell what the run
// wrote and what it removed.
class DemoRecords
{
public:
    struct Plugin {
        QString cgType;
        QString cgName;
        QString version;
        QStringList installPaths;
        QString fileList;
        QStringList files; // as the file list names them
        bool installed = false;
    };
    struct Client {
        QString name;
        QString version;
        QString installPath;
        bool installed = false;
        int files = 0; // files below installPath
    };

    // The records below the data folder (".../Kestrelgrid/Plugin-client").
    static DemoRecords read(const QString &dataDir);

    QList<Plugin> plugins() const { return m_plugins; }
    Client client() const { return m_client; }

    // Kept across the run (the run command saves the state before the program starts).
    QJsonObject toJson() const;
    static DemoRecords fromJson(const QJsonObject &json);

    // One line per plug-in or client that `after` records and `before` did not ("installed")
    // or that `before` recorded and `after` no longer does ("removed"); paths relative to
    // `base`. A single line when nothing changed.
    static QStringList changes(const DemoRecords &before, const DemoRecords &after, const QString &base);
    // One line per installed item.
    QStringList describe(const QString &base) const;

private:
    QList<Plugin> m_plugins;
    Client m_client;
};
