/*
 * Replaces the label's own measuring and drawing with a temporary text document, so that a long
 * word can be broken anywhere. The size hints, the height for a width and the paint all go through
 * the same layout routine; they must keep doing so, or the height reserved would not fit the text
 * drawn. Each call builds its document anew from the current text, font and alignment, so no
 * cached layout can go stale.
 */
#include "ui/messagelabel.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>
#include <QTextOption>

#include <cmath>

namespace {

constexpr int PreferredColumns = 60;
constexpr int MinimumColumns = 8;

} // namespace

MessageLabel::MessageLabel(QWidget *parent)
    : QLabel(parent)
{
    setWordWrap(true);
}

void MessageLabel::layOut(QTextDocument &document, qreal width) const
{
    document.setDefaultFont(font());
    document.setDocumentMargin(0);
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    const bool rich = textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
    if (rich)
        document.setHtml(text());
    else
        document.setPlainText(text());
    document.setTextWidth(width);
}

QSize MessageLabel::extra() const
{
    const QMargins margins = contentsMargins();
    return QSize(margins.left() + margins.right() + 2 * margin(), margins.top() + margins.bottom() + 2 * margin());
}

QSize MessageLabel::sizeHint() const
{
    QTextDocument document;
    layOut(document, -1);
    // Without wrapping, the ideal width is that of the longest line; rounding up keeps its last
    // word from wrapping for a fraction of a pixel.
    const int natural = int(std::ceil(document.idealWidth()));
    const int width = qMin(natural, fontMetrics().averageCharWidth() * PreferredColumns) + extra().width();
    return QSize(width, heightForWidth(width));
}

QSize MessageLabel::minimumSizeHint() const
{
    QTextDocument document;
    layOut(document, -1);
    const int natural = int(std::ceil(document.idealWidth()));
    const int width = qMin(natural, fontMetrics().averageCharWidth() * MinimumColumns);
    return QSize(width, fontMetrics().height()) + extra();
}

bool MessageLabel::hasHeightForWidth() const
{
    return true;
}

int MessageLabel::heightForWidth(int width) const
{
    QTextDocument document;
    // At least 1, because a negative text width would switch wrapping off.
    layOut(document, qMax(1, width - extra().width()));
    return int(std::ceil(document.size().height())) + extra().height();
}

void MessageLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);

    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    QTextDocument document;
    layOut(document, area.width());
    const int height = int(std::ceil(document.size().height()));
    int top = area.top();
    if (alignment() & Qt::AlignVCenter)
        top += (area.height() - height) / 2;
    else if (alignment() & Qt::AlignBottom)
        top += area.height() - height;

    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
    // The clip is in document coordinates: text 100 high, centred in an area 60 high at 0, starts
    // at -20, so its visible part begins at 20.
    context.clip = QRectF(0, area.top() - top, area.width(), area.height());
    painter.setClipRect(area);
    painter.translate(area.left(), top);
    document.documentLayout()->draw(&painter, context);
}
