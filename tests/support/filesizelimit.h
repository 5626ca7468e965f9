#pragma once

#include <sys/resource.h>

// While it exists, no file of this process can grow beyond `bytes`: a write past the limit
// fails (EFBIG) as it would on a full disk, instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isActive() const { return m_active; }

private:
    struct rlimit m_previous;
    void (*m_previousHandler)(int);
    bool m_active = false;
};
