#pragma once

#include <QIcon>
#include <QPushButton>
#include <QTimer>

// A button with a loading state: while busy it draws a turning arc in place of its icon (a
// button without an icon makes room for the arc in front of its text). The state is also
// the button's "loading" property.
namespace tavrik::ui {

class BusyButton final : public QPushButton {
    Q_OBJECT
public:
    // `icon_path` may be null: a text-only button.
    BusyButton(const QString& element_id, const QString& text, const char* icon_path, QWidget* parent = nullptr);

    void set_busy(bool busy);
    bool busy() const { return busy_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon icon_;
    QTimer spin_;
    int angle_ = 0;
    bool busy_ = false;
};

}  // namespace tavrik::ui
