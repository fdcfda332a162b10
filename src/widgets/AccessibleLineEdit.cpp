#include "AccessibleLineEdit.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QValidator>
#include <algorithm>

namespace nerit {

namespace {

// An edit handles the focus before the toolkit tells a screen reader of it: taking the focus
// it moves the caret or selects its text, and giving it up it drops the selection. A reader
// then hears a caret move or a selection from an edit it has not been told has the focus
// (the edit's value and "selected" before its name, or no name at all: the caret move makes
// the edit the reader's focus without a word, and the focus that follows is old news), and
// "unselected" from the edit the user is leaving. What the edit does with the focus is
// told with the focus itself, which the reader then reads whole: caret, value, selection.
class FocusOrder : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
            return false;
        if (!QAccessible::isActive())
            return false;
        // The edit handles the event here, untold; the toolkit tells of the focus after.
        const QAccessible::UpdateHandler told =
            QAccessible::installUpdateHandler([](QAccessibleEvent *) {});
        watched->event(event);
        QAccessible::installUpdateHandler(told);
        return true;
    }
};

QAccessibleInterface *LineEditFactory(const QString &className, QObject *object)
{
    // The class chain is offered from the most derived class up, so a line edit of any
    // kind reaches this name; Qt's own factory is asked after ours.
    if (className != QLatin1String("QLineEdit"))
        return nullptr;
    auto *edit = qobject_cast<QLineEdit *>(object);
    if (edit == nullptr)
        return nullptr;
    // Made only once a screen reader asks, so an edit costs nothing more without one.
    static auto *focusOrder = new FocusOrder(QCoreApplication::instance());
    edit->installEventFilter(focusOrder);
    return new AccessibleLineEdit(edit);
}

} // namespace

void UseAccessibleLineEdits()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(LineEditFactory);
}

AccessibleLineEdit::AccessibleLineEdit(QLineEdit *edit)
    : QAccessibleWidget(edit, QAccessible::EditableText)
{
    addControllingSignal(QStringLiteral("textChanged(const QString&)"));
    addControllingSignal(QStringLiteral("returnPressed()"));
}

QLineEdit *AccessibleLineEdit::Edit() const
{
    return static_cast<QLineEdit *>(widget());
}

bool AccessibleLineEdit::Hidden() const
{
    return Edit()->echoMode() != QLineEdit::Normal;
}

QString AccessibleLineEdit::Shown() const
{
    return Hidden() ? QString() : Edit()->displayText();
}

QString AccessibleLineEdit::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value) {
        if (Edit()->echoMode() == QLineEdit::NoEcho)
            return {};
        if (Hidden())
            return QString(Edit()->text().size(), QLatin1Char('*'));
        return Shown();
    }
    return QAccessibleWidget::text(t);
}

void AccessibleLineEdit::setText(QAccessible::Text t, const QString &text)
{
    if (t != QAccessible::Value) {
        QAccessibleWidget::setText(t, text);
        return;
    }
    QString checked = text;
    if (const QValidator *validator = Edit()->validator()) {
        int position = 0;
        if (validator->validate(checked, position) != QValidator::Acceptable)
            return;
    }
    Edit()->setText(checked);
}

QAccessible::State AccessibleLineEdit::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    if (Edit()->isReadOnly())
        state.readOnly = true;
    else
        state.editable = true;
    if (Hidden())
        state.passwordEdit = true;
    state.selectableText = true;
    return state;
}

void *AccessibleLineEdit::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (t == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

void AccessibleLineEdit::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !Edit()->hasSelectedText())
        return;
    *startOffset = Edit()->selectionStart();
    *endOffset = Edit()->selectionEnd();
}

int AccessibleLineEdit::selectionCount() const
{
    return Edit()->hasSelectedText() ? 1 : 0;
}

void AccessibleLineEdit::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void AccessibleLineEdit::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        Edit()->deselect();
}

void AccessibleLineEdit::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        Edit()->setSelection(startOffset, endOffset - startOffset);
}

int AccessibleLineEdit::cursorPosition() const
{
    return Edit()->cursorPosition();
}

void AccessibleLineEdit::setCursorPosition(int position)
{
    Edit()->setCursorPosition(position);
}

QString AccessibleLineEdit::text(int startOffset, int endOffset) const
{
    const QString shown = Shown();
    if (endOffset < 0)
        endOffset = static_cast<int>(shown.size());
    if (startOffset < 0 || startOffset > endOffset)
        return {};
    return shown.mid(startOffset, endOffset - startOffset);
}

QString AccessibleLineEdit::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                             int *startOffset, int *endOffset) const
{
    if (Hidden()) {
        *startOffset = *endOffset = -1;
        return {};
    }
    if (offset == -2)
        offset = cursorPosition();
    return QAccessibleTextInterface::textBeforeOffset(offset, boundaryType, startOffset,
                                                      endOffset);
}

QString AccessibleLineEdit::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int *startOffset, int *endOffset) const
{
    if (Hidden()) {
        *startOffset = *endOffset = -1;
        return {};
    }
    if (offset == -2)
        offset = cursorPosition();
    return QAccessibleTextInterface::textAfterOffset(offset, boundaryType, startOffset,
                                                     endOffset);
}

QString AccessibleLineEdit::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int *startOffset, int *endOffset) const
{
    if (Hidden()) {
        *startOffset = *endOffset = -1;
        return {};
    }
    if (offset == -2)
        offset = cursorPosition();
    return QAccessibleTextInterface::textAtOffset(offset, boundaryType, startOffset, endOffset);
}

int AccessibleLineEdit::characterCount() const
{
    return static_cast<int>(Shown().size());
}

QRect AccessibleLineEdit::characterRect(int offset) const
{
    const QString shown = Shown();
    if (offset < 0 || offset >= shown.size())
        return {};
    // The caret's rectangle is the one place the edit tells, scrolling included; a
    // character's place is measured from it.
    const QRect caret = Edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QFontMetrics metrics(Edit()->font());
    const int caretAt = Edit()->cursorPosition();
    const int first = std::min(caretAt, offset);
    const int last = std::max(caretAt, offset);
    const int between = metrics.horizontalAdvance(shown.mid(first, last - first));
    const int x = caret.x() + (offset >= caretAt ? between : -between);
    const QRect rect(x, caret.y(), metrics.horizontalAdvance(shown.at(offset)), caret.height());
    return rect.translated(Edit()->mapToGlobal(QPoint(0, 0)));
}

int AccessibleLineEdit::offsetAtPoint(const QPoint &point) const
{
    return Edit()->cursorPositionAt(Edit()->mapFromGlobal(point));
}

void AccessibleLineEdit::scrollToSubstring(int startIndex, int endIndex)
{
    Edit()->setCursorPosition(endIndex);
    Edit()->setCursorPosition(startIndex);
}

QString AccessibleLineEdit::attributes(int offset, int *startOffset, int *endOffset) const
{
    // A line edit's text has one look throughout, so its one run is the whole text. Qt
    // answers with an empty run at the offset, and a screen reader that walks the runs to
    // gather the text then leaves out the last character.
    const int count = characterCount();
    if (offset < 0 || offset > count) {
        *startOffset = *endOffset = -1;
        return {};
    }
    *startOffset = 0;
    *endOffset = count;
    return {};
}

void AccessibleLineEdit::deleteText(int startOffset, int endOffset)
{
    Edit()->setText(Shown().remove(startOffset, endOffset - startOffset));
}

void AccessibleLineEdit::insertText(int offset, const QString &text)
{
    Edit()->setText(Shown().insert(offset, text));
}

void AccessibleLineEdit::replaceText(int startOffset, int endOffset, const QString &text)
{
    Edit()->setText(Shown().replace(startOffset, endOffset - startOffset, text));
}

} // namespace nerit
