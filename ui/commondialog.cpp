#include "ui/commondialog.h"

#include "ui/dialogframe.h"
#include "ui_commondialog.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>

namespace {

const char kPromptIcon[] = "border-image: url(:/setupdeck/Resources/image/icon-prompt.png);";
const char kSuccessIcon[] = "border-image: url(:/setupdeck/Resources/image/icon-success.png);";

// Room left on the screen for the window frame, which is not known before the window shows.
constexpr int FrameAllowance = 40;

} // namespace

CommonDialog::CommonDialog(const QString &title, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::CommonDialog)
{
    ui->setupUi(this);
    dialogframe::apply(this, ui->widgetTitle);
    setWindowTitle(title);

    connect(ui->btn_ok, &QPushButton::clicked, this, &CommonDialog::onOkBtnClicked);
    connect(ui->btn_cancel, &QPushButton::clicked, this, &CommonDialog::onCancelBtnClicked);
    connect(ui->btn_reinstall, &QPushButton::clicked, this, &CommonDialog::onReinstallBtnClicked);
}

CommonDialog::~CommonDialog()
{
    delete ui;
}

void CommonDialog::setMessage(const QString &text, int type)
{
    switch (type) {
    case Prompt:
        ui->label_icon->setStyleSheet(QString::fromLatin1(kPromptIcon));
        ui->btn_reinstall->hide();
        ui->btn_cancel->hide();
        break;
    case Success:
        ui->label_icon->setStyleSheet(QString::fromLatin1(kSuccessIcon));
        ui->btn_reinstall->hide();
        ui->btn_cancel->hide();
        break;
    case ReinstallOrCancel:
        ui->label_icon->setStyleSheet(QString::fromLatin1(kPromptIcon));
        ui->btn_ok->hide();
        break;
    case OkOrCancel:
        ui->label_icon->setStyleSheet(QString::fromLatin1(kPromptIcon));
        ui->btn_reinstall->hide();
        break;
    default:
        break;
    }
    ui->label_msg->setText(text);
}

void CommonDialog::setVisible(bool visible)
{
    if (visible && !isVisible())
        fitToScreen();
    QDialog::setVisible(visible);
}

void CommonDialog::fitToScreen()
{
    // The style sheet's fonts and margins count.
    ensurePolished();
    // The screen a dialog without a parent is centred on.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen || !layout())
        return;
    const QRect available = screen->availableGeometry();
    layout()->activate();

    // Never narrower or lower than the form; as wide as the text likes, but within the screen.
    const QSize form(456, 164);
    const int width = qMin(qMax(form.width(), sizeHint().width()), available.width() - FrameAllowance);
    int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    // A text too long even for that is cut, the buttons stay.
    height = qMin(qMax(form.height(), height), available.height() - FrameAllowance);
    resize(width, height);
}

void CommonDialog::onReinstallBtnClicked()
{
    done(ResultReinstall);
}

void CommonDialog::onOkBtnClicked()
{
    done(ResultOk);
}

void CommonDialog::onCancelBtnClicked()
{
    done(ResultCancel);
}
