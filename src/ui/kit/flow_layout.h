#pragma once

#include <QLayout>
#include <QList>

// A row that wraps: items keep their size hints and go on to a further line when the width
// runs out. An expanding spacer (add_stretch) takes the free width of its line, so a row
// like "A B <stretch> C" pushes C to the right end while it fits on one line.
namespace tavrik::ui {

class FlowLayout final : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    void add_stretch();
    // Puts a widget at a place in the order (the tab bar's tabs go before its other buttons).
    void insert_widget(int index, QWidget* widget);
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
};

}  // namespace tavrik::ui
