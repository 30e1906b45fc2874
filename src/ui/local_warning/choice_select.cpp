/*
 * Stops input on the closed select from reaching the QComboBox code that would change the entry.
 * Refused events are ignored, not accepted, so Qt can offer them to the parent.
 */
#include "ui/local_warning/choice_select.h"

#include <QAbstractItemView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QWheelEvent>

namespace tavrik::ui::local_warning {

void ChoiceSelect::showPopup() {
    // Set before the base call, which sizes the popup from the view's limits.
    view()->setMinimumWidth(220);
    view()->setMaximumHeight(240);
    QComboBox::showPopup();
}

void ChoiceSelect::wheelEvent(QWheelEvent* event) { event->ignore(); }

void ChoiceSelect::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            showPopup();
            event->accept();
            return;
        default:
            break;
    }
    // A letter would jump to the first entry it begins; only the open list searches.
    if (!event->text().isEmpty() && event->text().at(0).isPrint() && event->key() != Qt::Key_Space) {
        event->ignore();
        return;
    }
    // Space gets here although it is printable, because the base class opens the list with it.
    QComboBox::keyPressEvent(event);
}

void ChoiceSelect::inputMethodEvent(QInputMethodEvent* event) { event->ignore(); }

}  // namespace tavrik::ui::local_warning
