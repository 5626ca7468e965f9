#pragma once

#include "download/abstracttaskdata.h"

#include <QAuthenticator>
#include <QMetaType>
#include <QString>

namespace Payload {

// One file to transfer: source URL, target path (empty for a temporary file), and optionally
// the expected checksum and credentials.
class FileTaskItem : public AbstractTaskData
{
public:
    FileTaskItem() = default;
    FileTaskItem(const QString &source, const QString &target);

    QString source() const;
    QString target() const;
};

} // namespace Payload

Q_DECLARE_METATYPE(Payload::FileTaskItem)
// The Authenticator role holds one.
Q_DECLARE_METATYPE(QAuthenticator)
