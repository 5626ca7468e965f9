#pragma once

namespace Archive7z {

// Holds one reference to a RefCounted object for the lifetime of the pointer.
template <typename T>
class RefPtr
{
public:
    RefPtr() = default;
    explicit RefPtr(T *object) : m_object(object) { if (m_object) m_object->AddRef(); }
    RefPtr(const RefPtr &other) : RefPtr(other.m_object) {}
    ~RefPtr() { reset(); }

    RefPtr &operator=(const RefPtr &other) { RefPtr copy(other); swap(copy); return *this; }

    void reset() { T *old = m_object; m_object = nullptr; if (old) old->Release(); }
    void swap(RefPtr &other) { T *t = m_object; m_object = other.m_object; other.m_object = t; }
    // Takes over a reference the caller already holds (as handed out through an out parameter).
    void adopt(T *object) { reset(); m_object = object; }

    T *get() const { return m_object; }
    T *operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T *m_object = nullptr;
};

} // namespace Archive7z
