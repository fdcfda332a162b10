/*
 * Sets the caption and resizes the label to it at most once per event-loop turn, through one
 * queued adjustSize call. When PlainLine holds, sizeHint, minimumSizeHint and paintEvent all use
 * one cached single-line QTextLayout, which Layout builds again only when the text or font
 * changes; otherwise each defers to QLabel.
 */
#include "AutoSizeLabel.h"

#include <QMetaObject>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextOption>
#include <cmath>

namespace nerit {

AutoSizeLabel::~AutoSizeLabel() = default;

void AutoSizeLabel::SetCaption(const QString &text)
{
    setText(text);
    // A resize already queued reads the newest text when it runs, so later calls in the same turn
    // only set the text.
    if (resizePending_)
        return;
    resizePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before adjustSize, so a caption set from here on queues a fresh resize.
            resizePending_ = false;
            adjustSize();
        },
        Qt::QueuedConnection);
}

bool AutoSizeLabel::PlainLine() const
{
    const QString caption = text();
    const bool plain = textFormat() == Qt::PlainText ||
                       (textFormat() == Qt::AutoText && !Qt::mightBeRichText(caption));
    // Right, centred or justified captions go to QLabel; vertical alignment is handled in
    // paintEvent.
    const bool left = !(alignment() & (Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify));
    return plain && left && !caption.isEmpty() && !wordWrap() && frameWidth() == 0 &&
           margin() == 0 && indent() <= 0 && isEnabled() && buddy() == nullptr &&
           layoutDirection() == Qt::LeftToRight && !caption.contains(QLatin1Char('\n')) &&
           !caption.contains(QLatin1Char('\t'));
}

const QTextLayout &AutoSizeLabel::Layout() const
{
    const QString caption = text();
    // The layout is reused only while both the text and the font compare equal to the current
    // ones.
    if (layout_ == nullptr || layout_->text() != caption || layout_->font() != font()) {
        // As QPainter::drawText lays out one line of a label's text.
        layout_ = std::make_unique<QTextLayout>(caption, font());
        QTextOption option;
        option.setWrapMode(QTextOption::ManualWrap);
        option.setTextDirection(Qt::LeftToRight);
        layout_->setTextOption(option);
        layout_->setCacheEnabled(true);
        layout_->beginLayout();
        QTextLine line = layout_->createLine();
        // Wide enough that the ManualWrap line never breaks, so naturalTextWidth gives the text's
        // real width.
        line.setLineWidth(1e6);
        line.setPosition({0, 0});
        layout_->endLayout();
    }
    return *layout_;
}

QSize AutoSizeLabel::sizeHint() const
{
    if (!PlainLine())
        return QLabel::sizeHint();
    const QTextLine line = Layout().lineAt(0);
    // Rounded up so a partial pixel still fits: a width of 40.2 gives 41.
    const QSize text(static_cast<int>(std::ceil(line.naturalTextWidth())),
                     static_cast<int>(std::ceil(line.height())));
    return text.expandedTo(minimumSize());
}

QSize AutoSizeLabel::minimumSizeHint() const
{
    // For a plain line the minimum is the whole text, so a layout cannot squeeze the caption.
    return PlainLine() ? sizeHint() : QLabel::minimumSizeHint();
}

void AutoSizeLabel::paintEvent(QPaintEvent *event)
{
    if (!PlainLine()) {
        QLabel::paintEvent(event);
        return;
    }
    const QTextLine line = Layout().lineAt(0);
    const QRect area = contentsRect();
    const Qt::Alignment align = alignment();
    const qreal height = line.height();
    qreal y = area.y();
    // Example: area height 20 and line height 14 give an offset of 6 for bottom alignment, 3 for
    // vertical centring, and 0 otherwise.
    if (align & Qt::AlignBottom)
        y += area.height() - height;
    else if (align & Qt::AlignVCenter)
        y += (area.height() - height) / 2;
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    Layout().draw(&painter, {qreal(area.x()), y});
}

} // namespace nerit
