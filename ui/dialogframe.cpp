#include "ui/dialogframe.h"

#include <QDialog>
#include <QIcon>
#include <QString>

namespace dialogframe {

const char *const kWindowIcon = ":/setupdeck/Resources/image/setup.png";

void apply(QDialog *dialog, QWidget *widgetTitle)
{
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    dialog->setWindowIcon(QIcon(QString::fromLatin1(kWindowIcon)));
    if (widgetTitle)
        widgetTitle->hide();
}

} // namespace dialogframe
