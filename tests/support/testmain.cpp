#include "tests/support/isolatedrun.h"
#include "tests/support/testregistry.h"

#include <QCoreApplication>
#ifdef AW_TEST_GUI
#include <QApplication>
#endif
#include <QStringList>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// "-expect-classes A,B,...": exits 0 when exactly these classes are registered. ctest runs each
// class on its own from a list the build made of the sources; this keeps that list honest.
int checkRegisteredClasses(const char *expected)
{
    QStringList want = QString::fromLatin1(expected).split(QLatin1Char(','), Qt::SkipEmptyParts);
    QStringList have;
    for (const auto &entry : testsupport::testRegistry())
        have << QString::fromLatin1(entry.name);
    want.sort();
    have.sort();
    if (want == have)
        return 0;
    std::fprintf(stderr, "registered test classes: %s\nclasses ctest runs: %s\n(run cmake again)\n",
                 qPrintable(have.join(QLatin1Char(','))), qPrintable(want.join(QLatin1Char(','))));
    return 1;
}

} // namespace

// Runs every registered test class. "-class NAME" (repeatable) picks classes; the other
// arguments go to QTest as usual. GUI test executables get a QApplication.
int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "-expect-classes") == 0)
        return checkRegisteredClasses(argv[2]);
    if (!IsolatedRun::dropPrivilegesIfAsked()) {
        std::fprintf(stderr, "cannot drop to an unprivileged user id\n");
        return 1;
    }

#ifdef AW_TEST_GUI
    std::unique_ptr<QCoreApplication> app(new QApplication(argc, argv));
#else
    std::unique_ptr<QCoreApplication> app(new QCoreApplication(argc, argv));
#endif

    QStringList wanted;
    QStringList rest;
    const QStringList args = app->arguments();
    for (int i = 0; i < args.size(); ++i) {
        if (i > 0 && args.at(i) == QLatin1String("-class") && i + 1 < args.size())
            wanted << args.at(++i);
        else
            rest << args.at(i);
    }

    // A class asked for by name must exist: a renamed class must not pass by running nothing.
    for (const QString &name : qAsConst(wanted)) {
        bool known = false;
        for (const auto &entry : testsupport::testRegistry())
            known = known || name == QLatin1String(entry.name);
        if (!known) {
            std::fprintf(stderr, "no test class named %s\n", qPrintable(name));
            return 1;
        }
    }

    int failures = 0;
    for (const auto &entry : testsupport::testRegistry()) {
        if (!wanted.isEmpty() && !wanted.contains(QLatin1String(entry.name)))
            continue;
        std::unique_ptr<QObject> test(entry.make());
        failures += QTest::qExec(test.get(), rest);
    }
    return failures == 0 ? 0 : 1;
}
