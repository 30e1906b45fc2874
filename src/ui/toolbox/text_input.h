#pragma once

#include <QObject>
#include <QString>

class QLineEdit;

namespace tavrik::ui::toolbox {

// One shared single-line text input: its text lives here, and every line edit that
// shows it is bound to it (typing changes the text, a changed text shows in each).
class TextInput final : public QObject {
    Q_OBJECT
public:
    TextInput(QString name, QString placeholder, bool masked, QObject* parent = nullptr);

    const QString& name() const { return name_; }
    const QString& text() const { return text_; }
    const QString& placeholder() const { return placeholder_; }
    bool masked() const { return masked_; }

    void set_text(const QString& text);
    void clear() { set_text({}); }

signals:
    void text_changed(const QString& text);

private:
    QString name_;
    QString text_;
    QString placeholder_;
    bool masked_;
};

// Shows the input in the line edit (placeholder, password echo when masked) and keeps
// both in step for as long as both exist.
void bind_line_edit(TextInput& input, QLineEdit& edit);

}  // namespace tavrik::ui::toolbox
