/*
 * Counts atomically, so references may be dropped from several threads; counted objects must come
 * from plain new.
 */
#include "archive/refcounted.h"

namespace Archive7z {

RefCounted::RefCounted()
    : m_refCount(0)
{
}

RefCounted::~RefCounted() = default;

quint32 RefCounted::AddRef()
{
    return ++m_refCount;
}

quint32 RefCounted::Release()
{
    const quint32 left = --m_refCount;
    if (left == 0)
        delete this;
    return left;
}

} // namespace Archive7z
