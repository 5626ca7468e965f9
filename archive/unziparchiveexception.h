#pragma once

#include <QException>
#include <QString>

namespace Payload {

// The failure an extraction run stores in its future; waiting on the future rethrows it.
class UnzipArchiveException : public QException
{
public:
    explicit UnzipArchiveException(const QString &message);
    ~UnzipArchiveException() noexcept override;

    void raise() const override;
    UnzipArchiveException *clone() const override;

    QString message() const;

private:
    QString m_message;
};

} // namespace Payload
