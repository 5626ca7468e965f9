#include "ui/commondialog.h"

#include "ui/dialogframe.h"
#include "ui_commondialog.h"

namespace {

const char kPromptIcon[] = "border-image: url(:/setupdeck/Resources/image/icon-prompt.png);";
const char kSuccessIcon[] = "border-image: url(:/setupdeck/Resources/image/icon-success.png);";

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
