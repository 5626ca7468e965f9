#pragma once

#include <QDialog>

namespace Ui {
class CommonDialog;
}

// The program's message box: an icon, one line of text and one or two of Reinstall, Cancel, OK.
class CommonDialog : public QDialog
{
    Q_OBJECT

public:
    enum MessageType {
        Prompt = 0,
        Success = 1,
        ReinstallOrCancel = 2,
        OkOrCancel = 3,
    };

    // Values of exec(). Esc and the close box give 0 as well.
    enum Result {
        ResultReinstall = 0,
        ResultCancel = 1,
        ResultOk = 2,
    };

    explicit CommonDialog(const QString &title, QWidget *parent = nullptr);
    ~CommonDialog() override;

    // Picks icon and buttons by `type` (any other value keeps every button and shows no icon)
    // and sets the text. Only hides buttons, never shows one again.
    void setMessage(const QString &text, int type);

private slots:
    void onReinstallBtnClicked();
    void onOkBtnClicked();
    void onCancelBtnClicked();

private:
    Ui::CommonDialog *ui;
};
