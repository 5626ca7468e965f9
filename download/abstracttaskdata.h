#pragma once

#include <QHash>
#include <QVariant>

namespace Payload {

// Role numbers of the values a file task record can hold.
enum TaskRole {
    Checksum = 0,          // QByteArray: expected SHA-1 as lower-case hex (item), SHA-1 raw bytes (result)
    TaskItem = 1,          // Payload::FileTaskItem: the item that was transferred (result)
    SourceFile = 2,        // QString: source URL (item)
    TargetFile = 3,        // QString: target path, empty for a temporary file (item); file written (result)
    ChecksumMismatch = 5,  // bool: an expected checksum was given and differs (result)
    Authenticator = 13     // QAuthenticator: credentials, used once (item)
};

// A role -> value map shared implicitly between copies; the first write to a copy detaches it.
class AbstractTaskData
{
public:
    virtual ~AbstractTaskData() = 0;

    QVariant value(int role) const;
    void insert(int role, const QVariant &value);

protected:
    AbstractTaskData() = default;
    AbstractTaskData(const AbstractTaskData &) = default;
    AbstractTaskData &operator=(const AbstractTaskData &) = default;

private:
    QHash<int, QVariant> m_data;
};

} // namespace Payload
