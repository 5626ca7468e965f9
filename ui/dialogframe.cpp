#include "ui/dialogframe.h"

#include "ui/openingclickguard.h"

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
    // Pages open where the last one was: the click that opened one never acts on it.
    OpeningClickGuard::guard(dialog);
}

} // namespace dialogframe
