#pragma once

#include <QDialog>

namespace Ui {
class CommonDialog;
}

// The program's message box: an icon, a text and one or two of Reinstall, Cancel, OK. A long text
// wraps (long words too), so that the box fits the screen with its buttons.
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

    // Sizes the box for its text within the screen before it shows (the position is chosen then).
    void setVisible(bool visible) override;

private slots:
    void onReinstallBtnClicked();
    void onOkBtnClicked();
    void onCancelBtnClicked();

private:
    void fitToScreen();

    Ui::CommonDialog *ui;
};
