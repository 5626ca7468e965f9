#pragma once

#include <QException>
#include <QMetaType>
#include <QString>

namespace Payload {

// The failure a file task stores in its future; the waiting side gets it rethrown.
class TaskException : public QException
{
public:
    explicit TaskException(const QString &message = QString());
    ~TaskException() noexcept override;

    void raise() const override;
    TaskException *clone() const override;

    QString message() const;

private:
    QString m_message;
};

} // namespace Payload

Q_DECLARE_METATYPE(Payload::TaskException)
