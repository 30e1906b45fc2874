#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/clock.h"
#include "tools/local_warning/data.h"
#include "tools/local_warning/notifications.h"
#include "tools/local_warning/runtime.h"
#include "tools/local_warning/tabs_file.h"

// The recognition page's state: its tabs, each watching one game window, and every
// action on them: scheduling and starting scans and picture refreshes, applying their
// results and raising alarms, drawing regions on the picture, zoom and pan, and the
// alarm sound. The widgets in ui/local_warning show it and forward what the user does.
namespace tavrik::tools::local_warning {

struct PointF {
    float x = 0;
    float y = 0;
    bool operator==(const PointF&) const = default;
};

struct RectF {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const RectF&) const = default;
};

// Where a frame of `size` shows in the canvas bounds at `zoom`, shifted by `pan`.
struct CanvasPlacement {
    float scale = 0;
    PointF origin;
};
CanvasPlacement canvas_placement(const RectF& bounds, FrameSize size, float zoom, PointF pan);

struct OcrTab {
    std::string id;
    std::string title;
    std::vector<PersonRow> rows;
    std::optional<std::string> status;
    Clock::Instant next_due{};
    std::string interval_text = "10";
    std::string keyword_text;
    RectF canvas_bounds;
    std::unordered_set<std::string> previous_hostiles;
    std::unordered_set<std::string> confirmed_hostiles;
    std::uint64_t key = 0;
    std::optional<FrameImage> frame;
    PointF pan;
    std::optional<QDateTime> last_scan_at;
    std::uint64_t scan_seq = 0;
    std::optional<Region> roi;
    std::optional<Region> keyword_roi;
    std::optional<FrameSize> region_frame_size;
    std::optional<PointF> drag_start;
    std::optional<PointF> drag_current;
    std::optional<PointF> pan_anchor;
    float zoom = 1.0f;
    bool keyword_hit = false;
    bool selecting_keyword = false;
    bool monitoring = false;
    bool busy = false;
    // What the last scan read, for the next scan; replaced whenever the window or a
    // region changes.
    std::shared_ptr<RecognitionCache> recognition_cache = std::make_shared<RecognitionCache>();

    // The region target the tab can scan: a people region, or a keyword region with a
    // keyword that is not blank.
    bool has_region_target() const;
    // Drops what earlier scans read.
    void forget_readings() { recognition_cache = std::make_shared<RecognitionCache>(); }
};

inline constexpr const char* kIntervalInvalid = "间隔必须为 1–999 秒";
inline constexpr const char* kWindowGoneWaiting = "游戏窗口已关闭，等待重新打开";
inline constexpr const char* kWindowNotRunning = "所选游戏窗口未运行";
inline constexpr const char* kRegionTooSmall = "识别区域太小，请包含图标和人员姓名";
inline constexpr std::size_t kMaxTabs = 8;

// What the page needs from outside: the shared data, the desktop and the engine, the
// alarm services, the clock, and the pools its jobs run on.
struct PageServices {
    Data* data = nullptr;
    RecognitionContext recognition;
    AlarmServices alarms;
    const Clock* clock = &system_clock();
    QThreadPool* recognition_pool = nullptr;  // default: local_ocr_runtime()
    QThreadPool* sound_pool = nullptr;        // default: alarm_sound_pool()
    std::chrono::milliseconds schedule_period{1000};
};

class OcrPage final : public QObject {
    Q_OBJECT
public:
    // Reads ocr-tabs.json (one new tab when none loads) and starts the scheduler.
    explicit OcrPage(PageServices services, QObject* parent = nullptr);
    ~OcrPage() override;

    const std::vector<OcrTab>& tabs() const { return tabs_; }
    std::size_t selected() const { return selected_; }
    std::uint64_t next_key() const { return next_key_; }
    // Why ocr-tabs.json could not be read at start (one new tab is shown and the file stays
    // as it is); nothing when it loaded, was missing or did not parse.
    const std::optional<Error>& tabs_load_error() const { return tabs_load_error_; }
    const OcrTab& tab() const { return tabs_[selected_]; }
    OcrTab& tab_at(std::size_t index) { return tabs_[index]; }
    Data& data() const { return *services_.data; }
    const PageServices& services() const { return services_; }

    // Schedules one redraw of the observers.
    void notify();

    // --- Scheduling --------------------------------------------------------------
    void run_due_ocr_tabs();
    void start_ocr_scan(std::size_t index);
    void start_frame_capture(std::size_t index);

    // --- Completions ---------------------------------------------------------------
    struct ScanContext {
        std::string title;
        std::string keyword;
        std::uint64_t key = 0;
        std::uint64_t scan_seq = 0;
    };
    void apply_ocr_result(const ScanContext& context, Result<ScanOutcome> outcome);
    void apply_frame_capture(std::uint64_t key, std::uint64_t scan_seq, Result<FrameImage> outcome);
    void apply_sound_import(Result<std::string> outcome);
    void apply_sound_preview(Result<> outcome);

    // --- What the user does ----------------------------------------------------------
    void on_select_tab(std::size_t index);
    void on_add_tab();
    void on_delete_tab();
    void on_role_selected(const std::string& name);
    void on_toggle_monitoring();
    void on_scan_once();
    void on_pick_people_region();
    void on_pick_keyword_region();
    void on_capture_frame();
    void on_choose_alarm_sound(const std::string& path);  // the path the prompt gave
    void on_preview_alarm();
    void on_reset_alarm();
    void on_tab_input_changed(std::size_t index, std::optional<std::string> interval,
                              std::optional<std::string> keyword);
    // Canvas gestures, in window coordinates of the canvas.
    void on_canvas_mouse_down(PointF point, bool alt);
    void on_canvas_mouse_move(PointF point);
    void on_canvas_mouse_up();
    void on_canvas_right_down();
    // True when the wheel zoomed (the event is taken).
    bool on_canvas_wheel(PointF point, float delta_pixels);
    void store_canvas_bounds(RectF bounds);
    // The rows as "name\tdetail\tlabel" lines.
    std::string people_text() const;

    // Writes the tabs. Where the start did not load ocr-tabs.json, the first save reads it
    // again and keeps its tabs after the page's (save_tabs_change()): the page shows them
    // from then on.
    void save_ocr_tabs();

    // --- What the view shows -----------------------------------------------------------
    struct Controls {
        bool add = false, remove = false, start = false, once = false, regions = false, capture = false, copy = false,
             role = false;
    };
    Controls controls() const;

signals:
    void changed();

private:
    OcrTab make_tab(std::uint64_t key) const;
    // A new tab holding what the file keeps of one.
    OcrTab tab_from(const SavedTab& saved, std::uint64_t key) const;
    OcrTab* find_tab(std::uint64_t key, std::uint64_t scan_seq);
    void raise_alarm(const std::string& key, const std::string& system, std::uint64_t count);
    void finish_region_drag();
    QThreadPool* recognition_pool() const;
    QThreadPool* sound_pool() const;

    PageServices services_;
    std::vector<OcrTab> tabs_;
    std::size_t selected_ = 0;
    std::uint64_t next_key_ = 1;
    std::optional<Error> tabs_load_error_;
    // The tabs held as the file's, and what the start found of it.
    std::vector<SavedTab> stored_tabs_;
    settings_file::FileState tabs_state_ = settings_file::FileState::Loaded;
    QTimer scheduler_;
    bool notice_pending_ = false;
};

// Texts the page shows.
std::string monitoring_text(bool monitoring, bool busy);
std::string region_text(const OcrTab& tab);
std::string zoom_text(float zoom);
std::string sound_text(const std::string& path);
std::string tab_label(const OcrTab& tab, std::size_t position);

}  // namespace tavrik::tools::local_warning
