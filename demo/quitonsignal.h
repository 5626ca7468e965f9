#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

// Quits the application's event loop on SIGINT or SIGTERM (through a self-pipe, so the
// handler itself does nothing but note the signal and write one byte). A signal that comes
// before the event loop runs is kept: see received(). One instance per process.
class QuitOnSignal : public QObject
{
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject *parent = nullptr);
    ~QuitOnSignal() override;

    static bool received() { return s_received != 0; }

private:
    static void handle(int signal);
    void onSignal();

    static int s_fds[2];
    static volatile sig_atomic_t s_received;
    QSocketNotifier *m_notifier = nullptr;
};
