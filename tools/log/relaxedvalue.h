#pragma once

#include <atomic>

namespace vireo {
namespace logbook {

// A value that one thread may change while others read it, where a late view is acceptable.
// Copyable, unlike std::atomic, so records holding it stay plain values.
template <typename T>
class RelaxedValue
{
public:
    RelaxedValue(T value = T()) : m_value(value) {}
    RelaxedValue(const RelaxedValue &other) : m_value(other.load()) {}
    RelaxedValue &operator=(const RelaxedValue &other)
    {
        store(other.load());
        return *this;
    }
    RelaxedValue &operator=(T value)
    {
        store(value);
        return *this;
    }
    operator T() const { return load(); }

    T load() const { return m_value.load(std::memory_order_relaxed); }
    void store(T value) { m_value.store(value, std::memory_order_relaxed); }

private:
    std::atomic<T> m_value;
};

} // namespace logbook
} // namespace vireo
