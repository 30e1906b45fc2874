#pragma once

#include <QComboBox>

// A select whose value changes only by a choice from its open list. Over the closed select
// a wheel turn goes on to the page (which scrolls), an arrow key opens the list, and typed
// letters do nothing: none of them picks another entry, so `activated` means "chosen".
namespace tavrik::ui::local_warning {

class ChoiceSelect final : public QComboBox {
public:
    using QComboBox::QComboBox;

    // The list opens 220 px wide and at most 240 px high (made when first opened).
    void showPopup() override;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
};

}  // namespace tavrik::ui::local_warning
