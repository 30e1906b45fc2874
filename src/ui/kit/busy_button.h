#pragma once

#include <QPushButton>
#include <QTimer>

// A button with a loading state: while busy it draws a turning arc in place of its icon.
namespace tavrik::ui::settings_sync {

class BusyButton final : public QPushButton {
    Q_OBJECT
public:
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

}  // namespace tavrik::ui::settings_sync
