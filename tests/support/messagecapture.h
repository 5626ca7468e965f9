#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects Qt's debug, warning and other messages from every thread while it lives, in place
// of printing them; the previous handler comes back on destruction. One at a time.
class MessageCapture
{
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    QStringList messages() const;
    bool contains(const QString &text) const; // some message contains `text`
    void clear();

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);
    QtMessageHandler m_previous;
};
