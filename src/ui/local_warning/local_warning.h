#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/local_warning/page.h"

class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tavrik::ui {
class FlowLayout;
}  // namespace tavrik::ui

// The recognition page's view ("ocr-page"): tab bar, toolbar, the capture canvas and
// the side column with the keyword, sound and people panels. It builds its children
// once, shows the page's state in refresh() and hands what the user does to the page.
namespace tavrik::ui::local_warning {

namespace lw = tools::local_warning;
class CaptureCanvas;

// The platform's file prompt for the alarm sound: calls back with the chosen file, or
// nothing when the prompt was cancelled.
using SoundPicker = std::function<void(QWidget* parent, std::function<void(std::optional<std::string>)> done)>;
SoundPicker dialog_sound_picker();

// The layout values of a viewport.
struct PageLayout {
    bool wide = false;
    int frame_height = 250;
    int people_height = 180;
};
PageLayout page_layout(double viewport_width, double viewport_height);

class OcrPageView final : public QWidget {
    Q_OBJECT
public:
    OcrPageView(lw::OcrPage& page, SoundPicker picker, QWidget* parent = nullptr);

    // Shows the state; may refresh the character select and fetch the shown tab's picture.
    void refresh();

    // The character names given to the select last, and its choice.
    const std::vector<std::string>& window_names() const { return window_names_; }
    const std::string& selected_name() const { return selected_name_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void build();
    void sync_role_select();
    void apply_layout();
    void rebuild_tab_bar();
    void rebuild_people();
    void return_focus();
    QSize viewport() const;

    lw::OcrPage& page_;
    SoundPicker picker_;
    std::vector<std::string> window_names_;
    std::string selected_name_;
    bool refreshing_ = false;
    QPointer<QWidget> watched_window_;
    // The control that had the focus when a refresh disabled or hid it.
    QPointer<QWidget> focus_owner_;

    QWidget* tab_bar_ = nullptr;
    FlowLayout* tab_bar_layout_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* delete_ = nullptr;
    QLabel* status_ = nullptr;
    QBoxLayout* toolbar_row_ = nullptr;
    QComboBox* role_select_ = nullptr;
    QWidget* monitor_dot_ = nullptr;
    QLabel* monitor_text_ = nullptr;
    QLabel* system_text_ = nullptr;
    QLineEdit* interval_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* once_ = nullptr;
    QBoxLayout* workspace_ = nullptr;
    QWidget* canvas_panel_ = nullptr;
    QPushButton* select_people_ = nullptr;
    QPushButton* select_keyword_ = nullptr;
    QPushButton* capture_ = nullptr;
    CaptureCanvas* canvas_ = nullptr;
    QLabel* region_text_ = nullptr;
    QLabel* zoom_text_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QBoxLayout* side_panels_ = nullptr;
    QLabel* keyword_state_ = nullptr;
    QLineEdit* keyword_ = nullptr;
    QLabel* sound_text_ = nullptr;
    QPushButton* alarm_file_ = nullptr;
    QPushButton* alarm_preview_ = nullptr;
    QPushButton* alarm_reset_ = nullptr;
    QPushButton* copy_people_ = nullptr;
    std::vector<QLabel*> chips_;
    QLabel* last_scan_ = nullptr;
    QScrollArea* people_scroll_ = nullptr;
    QWidget* people_list_ = nullptr;
    std::vector<std::uint64_t> shown_tab_keys_;
    std::vector<std::string> shown_tab_labels_;
    std::size_t shown_selected_ = std::size_t(-1);
    std::optional<std::pair<std::vector<lw::PersonRow>, bool>> shown_people_;
};

// The colour of a row's dot by its detail.
std::uint32_t detail_color(const std::string& detail);

}  // namespace tavrik::ui::local_warning
