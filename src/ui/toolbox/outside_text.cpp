/*
 * Prepares strings for literal display by doubling ampersands in labels and escaping tooltips that
 * Qt would read as markup.
 */
#include "ui/toolbox/outside_text.h"

#include <QTextDocument>

namespace tavrik::ui::toolbox {

QString label_text(const QString& text) {
    QString out = text;
    return out.replace('&', QStringLiteral("&&"));
}

QString label_text(const std::string& text) { return label_text(QString::fromStdString(text)); }

QString plain_tooltip(const QString& text) {
    // Escaping plain text would make its entities visible.
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace tavrik::ui::toolbox
