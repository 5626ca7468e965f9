#pragma once

#include <QProcess>
#include <QRect>
#include <QString>

// A private X server (Xvfb) on a free display, for running the real program in a window.
// The server picks the display itself (-displayfd), so parallel runs do not collide. It is
// stopped when the object goes.
class XvfbServer
{
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    bool start(QString *error);
    void stop();
    QString display() const { return m_display; } // ":N"

    // Saves the screen, or the part `crop` of it, as an image (ImageMagick's import); false
    // when that failed.
    bool screenshot(const QString &path, const QRect &crop = QRect()) const;

private:
    QProcess m_process;
    QString m_display;
};
