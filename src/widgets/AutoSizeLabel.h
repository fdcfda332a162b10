#pragma once

#include <QLabel>
#include <QTextLayout>
#include <memory>

namespace nerit {

// A label sized to its text. The size follows the text once per turn of the event loop,
// not on every change: measuring text costs far more than the change itself when a burst
// of replies rewrites the caption thousands of times. A plain one-line caption is laid out
// once per change, and that one layout gives both the size and the drawing: shaping the
// text is most of what a caption that changes every frame costs.
class AutoSizeLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    ~AutoSizeLabel() override;
    void SetCaption(const QString &text);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Whether the caption is a single left-aligned line of plain text with no frame, margin
    // or indent: the only kind this label lays out on its own, QLabel the others.
    [[nodiscard]] bool PlainLine() const;
    // The caption's one line, laid out again when the text or the font has changed.
    [[nodiscard]] const QTextLayout &Layout() const;

    bool resizePending_ = false;
    mutable std::unique_ptr<QTextLayout> layout_;
};

} // namespace nerit
