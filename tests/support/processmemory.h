#pragma once

#include <QtGlobal>

// This process's memory as the system counts it (/proc/self/status), for tests that bound what
// a large input may cost.
class ProcessMemory
{
public:
    // A value in KiB ("VmRSS:", "VmHWM:"); -1 when missing.
    static qint64 statusKiB(const char *key);
    // The peak of the resident memory ("VmHWM:").
    static qint64 peakKiB() { return statusKiB("VmHWM:"); }
    // Whether a peak tells what the code keeps: not under AddressSanitizer, whose quarantine
    // holds hundreds of megabytes of freed memory.
    static bool peaksAreMeaningful();
    // Starts the peak again at what is held now (through /proc/self/clear_refs) and returns
    // that ("VmRSS:"); -1 when it cannot.
    static qint64 resetPeak();
};
