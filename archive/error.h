#pragma once

#include <QString>
#include <exception>

namespace Payload {

// Base of the archive errors: the text lives in the message, what() carries none.
class Error : public std::exception
{
public:
    explicit Error(const QString &message);
    ~Error() override;

    QString message() const;

private:
    QString m_message;
};

} // namespace Payload
