#include "tests/support/testregistry.h"

#include <QCoreApplication>
#ifdef AW_TEST_GUI
#include <QApplication>
#endif
#include <QStringList>
#include <QtTest>
#include <memory>

// Runs every registered test class. "-class NAME" (repeatable) picks classes; the other
// arguments go to QTest as usual. GUI test executables get a QApplication.
int main(int argc, char **argv)
{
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

    int failures = 0;
    for (const auto &entry : testsupport::testRegistry()) {
        if (!wanted.isEmpty() && !wanted.contains(QLatin1String(entry.name)))
            continue;
        std::unique_ptr<QObject> test(entry.make());
        failures += QTest::qExec(test.get(), rest);
    }
    return failures == 0 ? 0 : 1;
}
