#pragma once

#include <QAbstractButton>

namespace tavrik::ui::toolbox {

// An on/off switch: a checkable button drawn as a pill with a knob (accent when on).
class SwitchButton final : public QAbstractButton {
    Q_OBJECT
public:
    SwitchButton(const QString& id, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tavrik::ui::toolbox
