/*
 * Loads the style sheet from the Qt resource path and sets it application-wide; an unreadable file
 * yields an empty sheet, not an error.
 */
#include "ui/stylesheet.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>

namespace stylesheet {

const char *const kPath = ":/setupdeck/Resources/ui.css";

QString load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    // Without a NUL this is -1 and everything is kept.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromLatin1(bytes);
}

void apply()
{
    qApp->setStyleSheet(load(QString::fromLatin1(kPath)));
}

} // namespace stylesheet
