#pragma once

#include <QLabel>

class QTextDocument;

// The text of a message box: wraps within the width it is given and breaks a word that is too
// long for a line (a URL, a path) anywhere, so that no text makes its dialog wider than the
// screen. Plain and rich text as QLabel tells them apart; text() is the text as it was set.
class MessageLabel : public QLabel
{
    Q_OBJECT

public:
    explicit MessageLabel(QWidget *parent = nullptr);

    // About 60 average characters wide at most, fewer for a shorter text.
    QSize sizeHint() const override;
    // A few characters wide and one line high: the text wraps into whatever width it gets.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Lays the text out in `document` for a text width of `width` (-1: no wrapping).
    void layOut(QTextDocument &document, qreal width) const;
    // Width and height that frame, contents margins and margin add to the text.
    QSize extra() const;
};
