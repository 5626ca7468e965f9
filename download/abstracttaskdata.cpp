/*
 * Stores values by role in a hash.
 */
#include "download/abstracttaskdata.h"

namespace Payload {

// Derived destructors call this body although the declaration is pure virtual.
AbstractTaskData::~AbstractTaskData() = default;

QVariant AbstractTaskData::value(int role) const
{
    return m_data.value(role);
}

void AbstractTaskData::insert(int role, const QVariant &value)
{
    m_data.insert(role, value);
}

} // namespace Payload
