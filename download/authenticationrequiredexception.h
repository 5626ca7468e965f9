#pragma once

#include "download/filetaskitem.h"
#include "download/taskexception.h"

#include <QNetworkProxy>

namespace Payload {

// A proxy or a download's server asked for credentials that the run could not give.
class AuthenticationRequiredException : public TaskException
{
public:
    enum Type {
        Proxy = 0,
        Server = 1
    };

    AuthenticationRequiredException(Type type, const QString &message);
    ~AuthenticationRequiredException() noexcept override;

    void raise() const override;
    AuthenticationRequiredException *clone() const override;

    Type type() const;
    QNetworkProxy proxy() const;
    void setProxy(const QNetworkProxy &proxy);
    FileTaskItem taskItem() const;
    void setTaskItem(const FileTaskItem &item);

private:
    Type m_type;
    QNetworkProxy m_proxy;
    FileTaskItem m_item;
};

} // namespace Payload
