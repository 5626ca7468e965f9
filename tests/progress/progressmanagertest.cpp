/*
 * Exercises ProgressManager through real widgets: values go in with setProgress, texts with
 * appendLog, and the tests look at what the bar, label and log view show. Delivery is
 * asynchronous, so most checks first call Fixture::settle() or poll with QTRY_COMPARE; checks made
 * without waiting are there to show that something acts at once. DebugCapture replaces Qt's
 * message handler for a while, either to silence the traces or to look for one of them.
 */
#include "progress/progressmanager.h"
#include "tools/log/ilogbookmanager.h"
#include "tools/log/logcall.h"
#include "tests/support/testregistry.h"

#include <QLabel>
#include <QProgressBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// A manager with its three views attached, as the progress dialog sets it up.
struct Fixture {
    ProgressManager manager;
    QProgressBar bar;
    QLabel label;
    QTextEdit log;

    Fixture()
    {
        bar.setRange(0, 100);
        manager.setProgressBar(&bar);
        manager.setStateLabel(&label);
        manager.setLogView(&log);
        manager.start();
    }

    QStringList lines() const
    {
        return log.toPlainText().split('\n', Qt::SkipEmptyParts);
    }

    // Posts a marker text and waits until it has been shown: everything posted before it
    // from this thread has been delivered then. The wait is long because a sanitizer build
    // on a busy machine can take seconds to show a thousand texts.
    bool settle()
    {
        // The serial makes each marker unique, so a second settle() cannot be satisfied by the
        // marker that the first one left in the last block.
        static int serial = 0;
        const QString marker = QStringLiteral("settled %1").arg(++serial);
        manager.appendLog(marker);
        // qWaitFor keeps this thread's event loop running between checks, which the widgets need
        // in order to receive their updates.
        return QTest::qWaitFor([&] { return log.document()->lastBlock().text() == marker; }, 60000);
    }
};

// Collects what goes to Qt's debug output while it exists.
class DebugCapture
{
public:
    // `forward`: also pass the messages on to the previous handler.
    explicit DebugCapture(bool forward = true)
    {
        // The state is set before the handler is installed, because messages can arrive from any
        // thread from then on. It is static because Qt takes a plain function as handler, so only
        // one capture may exist at a time.
        s_forward = forward;
        s_lines.clear();
        s_previous = qInstallMessageHandler(&DebugCapture::handle);
    }
    ~DebugCapture() { qInstallMessageHandler(s_previous); }

    QStringList lines() const
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            QMutexLocker lock(&s_mutex);
            s_lines << message;
        }
        // The lock has been released here, so other threads can add their messages while the
        // previous handler is still writing this one.
        if (s_forward && s_previous)
            s_previous(type, context, message);
    }

    static QtMessageHandler s_previous;
    static bool s_forward;
    static QMutex s_mutex;
    static QStringList s_lines;
};

QtMessageHandler DebugCapture::s_previous = nullptr;
bool DebugCapture::s_forward = true;
QMutex DebugCapture::s_mutex;
QStringList DebugCapture::s_lines;

} // namespace

class ProgressManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void textsAndValuesKeepTheirOrderAcrossThreads()
    {
        // Keeps the traces of 1200 texts out of the test output. Declared before the fixture, it
        // is destroyed after it and also catches what is logged during teardown.
        DebugCapture quiet(false);
        Fixture f;
        // QProgressBar ignores values outside its range, and the producers go up to 300299, far
        // beyond the fixture's 0 to 100.
        f.bar.setRange(0, 1000000);
        // Each text is posted right after its value, so when it reaches the log view the bar
        // must already show at least that value.
        QStringList mismatches;
        connect(&f.log, &QTextEdit::textChanged, &f.log, [&] {
            const QString last = f.log.document()->lastBlock().text();
            if (!last.startsWith(QLatin1String("t")))
                return;
            const int value = last.section(' ', 1, 1).toInt();
            // Only a lower bar is wrong. Another producer may have pushed it further already: "t0
            // 5" can arrive while the bar shows 300007.
            if (f.bar.value() < value)
                mismatches << QStringLiteral("%1 arrived with the bar at %2").arg(last).arg(f.bar.value());
        });

        const int threads = 4;
        const int perThread = 300;
        std::vector<std::unique_ptr<QThread>> producers;
        for (int t = 0; t < threads; ++t) {
            producers.emplace_back(QThread::create([&f, t] {
                for (int i = 0; i < perThread; ++i) {
                    // Each producer has its own block of numbers, so a value also identifies its
                    // thread: thread 2 at step 7 sends 200007 and the text "t2 200007".
                    const int value = t * 100000 + i;
                    f.manager.setProgress(value, 1000000);
                    f.manager.appendLog(QStringLiteral("t%1 %2").arg(t).arg(value));
                }
            }));
        }
        for (auto &producer : producers)
            producer->start();
        for (auto &producer : producers)
            QVERIFY(producer->wait(10000));
        QVERIFY(f.settle());

        const QStringList lines = f.lines();
        // 4 * 300 texts and the marker from settle() make 1201 lines.
        QCOMPARE(lines.size(), threads * perThread + 1);
        QVector<int> next(threads, 0);
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("settled")))
                continue;
            // A single character is enough for the thread number while there are fewer than ten
            // producers. Texts of different threads may interleave freely, but next[t] demands
            // that those of one thread come without gap, repeat or swap.
            const int t = line.mid(1, 1).toInt();
            QCOMPARE(line, QStringLiteral("t%1 %2").arg(t).arg(t * 100000 + next[t]));
            ++next[t];
        }
        QCOMPARE(mismatches, QStringList());
        // The highest value sent, 3 * 100000 + 299 = 300299, must remain whichever producer
        // finished last, as the bar does not move back.
        QCOMPARE(f.bar.value(), (threads - 1) * 100000 + perThread - 1);
    }

    void barNeverMovesBack()
    {
        Fixture f;
        f.manager.setProgress(50, 100);
        f.manager.setProgress(40, 100);
        QVERIFY(f.settle());
        QCOMPARE(f.bar.value(), 50);
        // currentProgress() gives the last value passed in, even though the bar refused to go down
        // to it.
        QCOMPARE(f.manager.currentProgress(), 40);

        // Zero total: nothing moves, but the value is remembered.
        f.manager.setProgress(70, 0);
        QVERIFY(f.settle());
        QCOMPARE(f.bar.value(), 50);
        QCOMPARE(f.manager.currentProgress(), 70);

        // Outside the bar's own range: the bar keeps its value; the total is no range.
        f.manager.setProgress(150, 200);
        QVERIFY(f.settle());
        QCOMPARE(f.bar.value(), 50);
        QCOMPARE(f.bar.maximum(), 100);

        // 80 is below the remembered 150 but above the 50 on the bar, so this shows that the bar's
        // own value decides whether it moves.
        f.manager.setProgress(80, 100);
        QVERIFY(f.settle());
        QCOMPARE(f.bar.value(), 80);
    }

    void resetActsAtOnce()
    {
        Fixture f;
        f.manager.setProgress(60, 100);
        QVERIFY(f.settle());
        f.manager.resetProgress();
        // Checked without settle(): the reset has to be visible as soon as the call returns.
        QCOMPARE(f.bar.value(), 0);
        QCOMPARE(f.manager.currentProgress(), 0);
        // 10 is less than the 60 shown before, so it can only appear if the reset also lowered the
        // point below which the bar refuses values.
        f.manager.setProgress(10, 100);
        QVERIFY(f.settle());
        QCOMPARE(f.bar.value(), 10);
    }

    void longTextIsElidedInTheLabelOnly()
    {
        Fixture f;
        const QString text = QStringLiteral("Copying ") + QString(300, QLatin1Char('w')) + QStringLiteral(" done");
        f.manager.appendLog(text);
        // value(0) gives an empty string while the log has no line yet, so polling can begin
        // before the text arrives.
        QTRY_COMPARE(f.lines().value(0), text);

        const QString shown = f.label.text();
        QVERIFY(shown.startsWith(QLatin1String("Copying w")));
        // U+2026 is the single ellipsis character that Qt puts where it cuts an elided text.
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(QFontMetrics(f.label.font()).horizontalAdvance(shown) <= 400);

        f.manager.appendLog(QStringLiteral("short"));
        QTRY_COMPARE(f.label.text(), QStringLiteral("short"));
    }

    void textsBeforeAttachingAreNotShown()
    {
        ProgressManager manager;
        manager.start();
        DebugCapture capture;
        manager.appendLog(QStringLiteral("early"));
        manager.setProgress(30, 100);
        // Traced, though no view shows it.
        QTRY_VERIFY(capture.lines().contains(QStringLiteral("ProgressManager::onUpdateLog => log : early")));

        QTextEdit log;
        QLabel label;
        manager.setLogView(&log);
        manager.setStateLabel(&label);
        manager.appendLog(QStringLiteral("late"));
        // Comparing the whole content, not just looking for "late", proves that "early" is not
        // replayed once a view is attached.
        QTRY_COMPARE(log.toPlainText(), QStringLiteral("late"));
        QCOMPARE(label.text(), QStringLiteral("late"));
    }

    void logLinesAreIgnored()
    {
        Fixture f;
        auto *log = vireo::logbook::ILogbookManager::instance();
        log->setConsoleEcho(0, false);
        log->setFileOutput(0, false);
        log->startWriter();
        // Taken before the line is logged, so that a higher count later shows that the writer has
        // dealt with a line while the sink was set.
        const auto written = log->linesWrittenCount();
        log->setLogCallbackSink(&f.manager);
        LOGBOOK_INFO("[ProgressManagerTest::logLinesAreIgnored] %s", "hidden");
        const bool delivered = QTest::qWaitFor([&] { return log->linesWrittenCount() > written; }, 5000);
        // The sink is removed before the QVERIFY below, since a failing QVERIFY returns at once
        // and would leave the logbook with a pointer to the destroyed fixture.
        log->setLogCallbackSink(nullptr);
        QVERIFY(delivered);

        QVERIFY(f.settle());
        QVERIFY(!f.log.toPlainText().contains(QLatin1String("hidden")));
        QVERIFY(!f.label.text().contains(QLatin1String("hidden")));
    }

    void stopRefusesAndDeliversNothing()
    {
        Fixture f;
        QVERIFY(f.settle());
        f.manager.stop();
        QVERIFY(!f.manager.appendLog(QStringLiteral("after stop")));
        QVERIFY(!f.manager.setProgress(90, 100));
        // A refused value is still remembered, although the bar never gets it.
        QCOMPARE(f.manager.currentProgress(), 90);
        // Runs the event loop for a moment, so that a text or value queued in spite of the refusal
        // would have a chance to show up.
        QTest::qWait(50);
        QVERIFY(!f.log.toPlainText().contains(QLatin1String("after stop")));
        QVERIFY(f.bar.value() != 90);
    }

    void castsToItsInterfaces()
    {
        ProgressManager manager;
        // An interface that is not the first base lies at another address than the object itself.
        // Comparing with static_cast checks that qt_metacast adjusts the pointer accordingly.
        QCOMPARE(manager.qt_metacast("LogCallbackSink"), static_cast<void *>(static_cast<LogCallbackSink *>(&manager)));
        ProgressQueue queue;
        QCOMPARE(queue.qt_metacast("IQueueSink<ProgressPacket>"),
                 static_cast<void *>(static_cast<IQueueSink<ProgressPacket> *>(&queue)));
    }
};

AW_TEST_CLASS(ProgressManagerTest)
#include "progressmanagertest.moc"
