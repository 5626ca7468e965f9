#pragma once

class QDialog;
class QWidget;

// The frame every dialog of the program shares, applied in its constructor after setupUi:
// a native title bar with only the close box, the product icon, and the form's own title bar
// (`widgetTitle`, when the form has one) hidden, and no part of the click that opened the
// dialog acting on it (OpeningClickGuard).
namespace dialogframe {

extern const char *const kWindowIcon;

void apply(QDialog *dialog, QWidget *widgetTitle);

} // namespace dialogframe
