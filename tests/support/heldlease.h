#pragma once

#include <QString>

#include <csignal>

// A write lease on a file: whoever opens the file waits until the lease is let go (or the kernel
// breaks it after its lease-break time). The signal that tells the holder of a break is ignored
// while the lease is held.
class HeldLease
{
public:
    explicit HeldLease(const QString &path);
    ~HeldLease();
    HeldLease(const HeldLease &) = delete;
    HeldLease &operator=(const HeldLease &) = delete;

    bool isHeld() const { return held; }
    const char *errorText() const { return error; }
    void letGo();

private:
    struct sigaction before = {};
    int fd = -1;
    bool held = false;
    const char *error = "";
};
