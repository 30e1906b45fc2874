/*
 * Holds one text value and ties line edits to it: typing writes through set_text, whose signal
 * then updates the bound edits.
 */
#include "ui/toolbox/text_input.h"

#include <QLineEdit>

namespace tavrik::ui::toolbox {

TextInput::TextInput(QString name, QString placeholder, bool masked, QObject* parent)
    : QObject(parent), name_(std::move(name)), placeholder_(std::move(placeholder)), masked_(masked) {
    setObjectName("input-" + name_);
}

void TextInput::set_text(const QString& text) {
    // Ends the echo between input and edits: an equal text emits nothing.
    if (text == text_) return;
    text_ = text;
    emit text_changed(text_);
}

void bind_line_edit(TextInput& input, QLineEdit& edit) {
    edit.setPlaceholderText(input.placeholder());
    edit.setEchoMode(input.masked() ? QLineEdit::Password : QLineEdit::Normal);
    edit.setText(input.text());
    QObject::connect(&edit, &QLineEdit::textEdited, &input, [&input](const QString& text) { input.set_text(text); });
    QObject::connect(&input, &TextInput::text_changed, &edit, [&edit](const QString& text) {
        // The edit being typed in already holds this text; calling setText on it would move its
        // cursor to the end.
        if (edit.text() != text) edit.setText(text);
    });
}

}  // namespace tavrik::ui::toolbox
