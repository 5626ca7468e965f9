#pragma once

#include <QtGlobal>
#include <atomic>

namespace Archive7z {

// Intrusive reference count shared by the callback and the stream adapters: an object starts
// with no reference and deletes itself when the last one is released.
class RefCounted
{
public:
    RefCounted();
    virtual ~RefCounted();

    quint32 AddRef();
    quint32 Release();

    RefCounted(const RefCounted &) = delete;
    RefCounted &operator=(const RefCounted &) = delete;

private:
    std::atomic<quint32> m_refCount;
};

} // namespace Archive7z
