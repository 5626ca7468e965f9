#include "resources/resourcebundle.h"
#include "tests/support/scopedssltrust.h"
#include "tests/support/testregistry.h"
#include "tests/ui/modalresponder.h"
#include "ui/initdatadialog.h"
#include "ui/startupflow.h"

#include <QSslCertificate>
#include <QtTest>
#include <cstdio>
#include <memory>

namespace {

void report(const QString &line)
{
    std::printf("PROBE %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class ProbeFlow : public StartupFlow
{
protected:
    int openSelectPage(int mode) override
    {
        report(QStringLiteral("page %1").arg(mode));
        return 0;
    }
};

} // namespace

// Child-process side of the start-up tests (StartupRunner starts it): runs the initialisation
// dialog or the whole start-up chain in a fresh process, answering the dialogs as told by
// AW_PROBE_ANSWERS (";"-separated) and printing what it saw. The process ends through the
// dialogs' own exit calls or after this test. Skipped unless AW_PROBE_MODE is set.
class StartupProbe : public QObject
{
    Q_OBJECT

private slots:
    void run()
    {
        const QString mode = qEnvironmentVariable("AW_PROBE_MODE");
        if (mode.isEmpty())
            QSKIP("runs only as a child of the start-up tests");
        initResourceBundle();

        std::unique_ptr<ScopedSslTrust> trust;
        const QString ca = qEnvironmentVariable("AW_PROBE_CA");
        if (!ca.isEmpty())
            trust.reset(new ScopedSslTrust(QSslCertificate::fromPath(ca)));

        const QStringList answers =
            qEnvironmentVariable("AW_PROBE_ANSWERS").split(QLatin1Char(';'), Qt::SkipEmptyParts);
        ModalResponder responder(answers, report);
        responder.start();

        if (mode == QLatin1String("init")) {
            InitDataDialog dialog;
            dialog.startInit();
            report(QStringLiteral("init result %1").arg(dialog.exec()));
        } else {
            ProbeFlow flow;
            report(QStringLiteral("returned %1").arg(flow.run()));
        }
        if (!responder.remaining().isEmpty())
            report(QStringLiteral("unused answers ") + responder.remaining().join(QLatin1Char(';')));
    }
};

AW_TEST_CLASS(StartupProbe)
#include "startupprobe.moc"
