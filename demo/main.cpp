// addonwright-demo-site: the local distribution site of the Addonwright demo.
//
//   addonwright-demo-site --sandbox DIR [--source DIR] [--port N] [--ready-file FILE]
//                         [--offer-update] [--pace MS] [--trickle MS] [--exit-with-pid PID]
//
// Prepares the demo data in the sandbox (see DemoSetup), makes a certificate authority and a
// server certificate for 127.0.0.1 for this run, writes the authority to DIR/tls/ca.pem (the
// run command has the program trust it), serves the site over HTTPS on 127.0.0.1 and writes
// the host URL for "WSConfig.xml" to the ready file. Runs until SIGINT or SIGTERM, or until
// the process given with --exit-with-pid has ended.

#include "demo/demosetup.h"
#include "demo/demosite.h"
#include "demo/quitonsignal.h"
#include "tests/support/testcertificate.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>

#include <cerrno>
#include <csignal>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

bool processAlive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

int failWith(const QString &message)
{
    QTextStream(stderr) << "addonwright-demo-site: " << message << Qt::endl;
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("addonwright-demo-site"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The local distribution site of the Addonwright demo."));
    parser.addHelpOption();
    const QCommandLineOption sandboxOption(QStringLiteral("sandbox"),
        QStringLiteral("Folder for the demo data (created)."), QStringLiteral("dir"));
    const QCommandLineOption sourceOption(QStringLiteral("source"),
        QStringLiteral("The demo's source folder."), QStringLiteral("dir"),
        QStringLiteral(AW_SOURCE_DIR "/demo"));
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port on 127.0.0.1 (0: any free port)."), QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption readyOption(QStringLiteral("ready-file"),
        QStringLiteral("Write the host URL here once serving."), QStringLiteral("file"));
    const QCommandLineOption updateOption(QStringLiteral("offer-update"),
        QStringLiteral("Announce the newer installer (the update offer)."));
    const QCommandLineOption paceOption(QStringLiteral("pace"),
        QStringLiteral("Answer each package and installer request after this many milliseconds, so that the "
                       "progress page can be seen part-way."), QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption trickleOption(QStringLiteral("trickle"),
        QStringLiteral("Send each package and installer in pieces of 4 KiB, this many milliseconds apart, so "
                       "that a download can be seen under way."), QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption pidOption(QStringLiteral("exit-with-pid"),
        QStringLiteral("End when this process has ended."), QStringLiteral("pid"));
    parser.addOptions({sandboxOption, sourceOption, portOption, readyOption, updateOption, paceOption, trickleOption, pidOption});
    parser.process(app);

    if (!parser.isSet(sandboxOption))
        return failWith(QStringLiteral("--sandbox is required"));
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535)
        return failWith(QStringLiteral("bad --port"));
    bool paceOk = false;
    const int paceMs = parser.value(paceOption).toInt(&paceOk);
    if (!paceOk || paceMs < 0 || paceMs > 60000)
        return failWith(QStringLiteral("bad --pace"));
    bool trickleOk = false;
    const int trickleMs = parser.value(trickleOption).toInt(&trickleOk);
    if (!trickleOk || trickleMs < 0 || trickleMs > 60000)
        return failWith(QStringLiteral("bad --trickle"));
    const QString sandbox = QDir(parser.value(sandboxOption)).absolutePath();
    QuitOnSignal quitOnSignal;

    DemoSetup setup(parser.value(sourceOption), sandbox);
    if (!setup.prepare())
        return failWith(setup.errorString());

    QSslConfiguration tls;
    {
        // The certificate's temporary folder goes with this object; key and certificate stay
        // in memory, the authority is written for the program to trust.
        TestCertificate certificate;
        if (!certificate.isValid())
            return failWith(certificate.errorString());
        tls = certificate.serverConfiguration();
        if (!writeFile(sandbox + QLatin1String("/tls/ca.pem"), certificate.caCertificate().toPem()))
            return failWith(QStringLiteral("cannot write %1/tls/ca.pem").arg(sandbox));
    }

    if (QuitOnSignal::received())
        return 0;
    DemoSite site;
    QString error;
    if (!site.load(setup.servedFiles(), setup.siteConfiguration(parser.isSet(updateOption)), paceMs, trickleMs,
                   &error)
        || !site.listen(quint16(port), tls, &error))
        return failWith(error);

    QTextStream out(stdout);
    out << "demo site: serving " << site.hostUrl() << " from " << setup.siteDir()
        << (parser.isSet(updateOption) ? " (offering the update)" : "") << Qt::endl;
    if (parser.isSet(readyOption)
        && !writeFile(parser.value(readyOption), site.hostUrl().toUtf8() + '\n'))
        return failWith(QStringLiteral("cannot write %1").arg(parser.value(readyOption)));

    QTimer watchdog;
    if (parser.isSet(pidOption)) {
        const qint64 pid = parser.value(pidOption).toLongLong();
        if (pid <= 0)
            return failWith(QStringLiteral("bad --exit-with-pid"));
        QObject::connect(&watchdog, &QTimer::timeout, &app, [pid] {
            if (!processAlive(pid))
                QCoreApplication::quit();
        });
        watchdog.start(500);
    }

    const int code = QuitOnSignal::received() ? 0 : app.exec();
    out << "demo site: stopped" << Qt::endl;
    return code;
}
