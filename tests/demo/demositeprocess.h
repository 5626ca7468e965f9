#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The demo site (addonwright-demo-site) for a test, on a sandbox of its own; stopped with the
// object.
class DemoSiteProcess
{
public:
    ~DemoSiteProcess();

    // A temporary sandbox whose path holds no version number the scan could take for one.
    bool makeSandbox();
    QString sandbox() const { return m_sandbox; }

    bool start(const QStringList &extraArguments, QString *error);
    // Ends the site; start() may serve the same sandbox again (another --source, for one).
    void stop();
    QString hostUrl() const { return m_hostUrl; }
    // Everything the site printed so far.
    QByteArray output();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_sandbox;
    QProcess m_process;
    QByteArray m_output;
    QString m_hostUrl;
};
