/*
 * Runs a list of recognition tabs, each bound to a game window by title, and answers the user's
 * actions on them. A timer looks for monitored tabs that are due and starts scans on a thread
 * pool; results come back to the page, which updates rows, confirms hostiles over two scans and
 * raises alarms. Jobs carry a tab's key and scan_seq instead of its index, and raising scan_seq
 * makes the results of running jobs void. The list always holds at least one tab and selected_
 * always points into it, which the handlers rely on. Changes worth keeping go through
 * save_ocr_tabs(), which may rebuild the list.
 */
#include "tools/local_warning/page.h"

#include <fmt/format.h>

#include <QString>
#include <algorithm>
#include <cfenv>
#include <cmath>

#include "core/error_text.h"
#include "core/jobs.h"
#include "core/log.h"
#include "core/uuid.h"
#include "tools/local_warning/stored_file.h"

namespace tavrik::tools::local_warning {

namespace {

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// What the page shows of a failed sound import or alarm-settings save: the Chinese text of
// the failure; the system's own English goes to the log.
std::string sound_status(const Error& error) {
    // Only an error with causes is logged, since one without them has nothing beyond what the page
    // shows.
    if (!error.causes().empty()) {
        log::warn(kLogTarget, "could not store the alarm sound", {{"error", error.full_text()}});
    }
    std::string text = chinese_text(error);
    return text.empty() ? error.message() : text;
}

// A frame coordinate from a canvas coordinate: at least 0 (NaN counts as 0), at most
// the frame's side, truncated.
std::uint32_t frame_coordinate(float value, std::uint32_t side) {
    // Negative values and NaN are caught before the conversion, which is undefined for them.
    if (!(value > 0.0f)) return 0;
    if (value >= float(side)) return side;
    return std::uint32_t(value);
}

}  // namespace

// Fits the frame into the bounds, centres it and then applies zoom and pan. A 1600 x 900 frame in
// 800 x 600 bounds has ratios 0.5 and 0.667, so the scale is 0.5 and the origin (0, 75) at zoom 1
// without pan. Drawing a region and zooming both convert through this function, so they agree on
// where a pixel lies.
CanvasPlacement canvas_placement(const RectF& bounds, FrameSize size, float zoom, PointF pan) {
    const float width_ratio = bounds.width / float(size.width);
    const float height_ratio = bounds.height / float(size.height);
    const float fit = std::isnan(height_ratio) ? width_ratio : std::min(width_ratio, height_ratio);
    CanvasPlacement placement;
    placement.scale = fit * zoom;
    placement.origin.x = bounds.x + (bounds.width - float(size.width) * placement.scale) * 0.5f + pan.x;
    placement.origin.y = bounds.y + (bounds.height - float(size.height) * placement.scale) * 0.5f + pan.y;
    return placement;
}

bool OcrTab::has_region_target() const {
    // A keyword region counts only with a keyword that is not blank; start_ocr_scan() applies the
    // same rule.
    return roi.has_value() || (keyword_roi.has_value() && !trimmed(keyword_text).empty());
}

OcrPage::OcrPage(PageServices services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    connect(services_.data, &Data::changed, this, &OcrPage::notify);
    scheduler_.setInterval(int(services_.schedule_period.count()));
    connect(&scheduler_, &QTimer::timeout, this, &OcrPage::run_due_ocr_tabs);
    scheduler_.start();
    std::uint64_t key = 1;
    stored_tabs_ = load_tabs(data().data_dir(), &tabs_load_error_, &tabs_state_);
    for (const SavedTab& saved : stored_tabs_) tabs_.push_back(tab_from(saved, key++));
    // Guarantees the one tab that the handlers index without checking.
    if (tabs_.empty()) tabs_.push_back(make_tab(key++));
    // Keys go on counting from here and are not reused, so a late result cannot reach a newer tab
    // by mistake.
    next_key_ = key;
}

OcrTab OcrPage::tab_from(const SavedTab& saved, std::uint64_t key) const {
    // Takes a fresh tab and overwrites only what the file keeps, so frames, rows and monitoring
    // start anew. The random id is replaced by the saved one, by which later saves match the tab.
    OcrTab tab = make_tab(key);
    tab.id = saved.id;
    tab.title = saved.title;
    tab.roi = saved.roi;
    tab.keyword_roi = saved.keyword_roi;
    tab.region_frame_size = saved.region_frame_size;
    tab.interval_text = std::to_string(saved.interval);
    tab.keyword_text = saved.keyword;
    return tab;
}

OcrPage::~OcrPage() = default;

OcrTab OcrPage::make_tab(std::uint64_t key) const {
    OcrTab tab;
    tab.id = new_uuid_v4();
    tab.key = key;
    tab.next_due = services_.clock->monotonic();
    return tab;
}

QThreadPool* OcrPage::recognition_pool() const {
    return services_.recognition_pool != nullptr ? services_.recognition_pool : local_ocr_runtime();
}

QThreadPool* OcrPage::sound_pool() const {
    return services_.sound_pool != nullptr ? services_.sound_pool : alarm_sound_pool();
}

void OcrPage::notify() {
    if (notice_pending_) return;
    notice_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so a change made by a slot still schedules its own notice.
        notice_pending_ = false;
        emit changed();
    });
}

// --- Scheduling ------------------------------------------------------------------------

void OcrPage::run_due_ocr_tabs() {
    // Indexes are collected first; start_ocr_scan() neither adds nor removes tabs, so they stay
    // valid in the second loop.
    std::vector<std::size_t> due;
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        const OcrTab& tab = tabs_[i];
        if (tab.monitoring && !tab.busy && services_.clock->monotonic() >= tab.next_due) due.push_back(i);
    }
    for (std::size_t index : due) start_ocr_scan(index);
}

// Starts one scan of a tab, for the scheduler, the start button and the single scan alike. Without
// a usable region, or while a job runs, it returns and leaves the status alone.
void OcrPage::start_ocr_scan(std::size_t index) {
    OcrTab& tab = tabs_[index];
    const std::string keyword = trimmed(tab.keyword_text);
    if (!tab.roi && (keyword.empty() || !tab.keyword_roi)) return;
    if (tab.busy) return;
    if (!interval_valid(tab.interval_text)) {
        // Monitoring goes off, or the scheduler would come back to the same invalid text on every
        // tick.
        tab.monitoring = false;
        tab.status = kIntervalInvalid;
        notify();
        return;
    }
    const auto interval = std::chrono::seconds(*parse_interval(tab.interval_text));
    const auto window = data().window_for(tab.title);
    if (!window) {
        tab.status = kWindowGoneWaiting;
        // A gap breaks the run of consecutive scans, so a hostile seen afterwards needs two new
        // scans to be confirmed. Monitoring stays on and tries again after one interval.
        tab.previous_hostiles.clear();
        tab.next_due = services_.clock->monotonic() + interval;
        notify();
        return;
    }
    tab.busy = true;
    tab.status.reset();
    // Counted from the start of the scan, not its end. A scan longer than the interval is followed
    // by the next one at the first tick after it finishes, because busy holds the tab back until
    // then.
    tab.next_due = services_.clock->monotonic() + interval;
    ScanRequest request;
    request.roi = tab.roi;
    request.keyword_roi = tab.keyword_roi;
    if (tab.frame) request.frame_size = FrameSize{tab.frame->width, tab.frame->height};
    request.window = *window;
    request.cache = tab.recognition_cache;
    // The title and keyword are those of the moment the scan started; the user may edit the tab
    // while it runs.
    ScanContext context{tab.title, keyword, tab.key, tab.scan_seq};
    run_job(
        recognition_pool(), this,
        [recognition = services_.recognition, request]() { return ocr_scan_job(recognition, request); },
        [this, context](Result<ScanOutcome> outcome) { apply_ocr_result(context, std::move(outcome)); });
    notify();
}

// Fetches a picture without recognising anything, so it needs no region. It shares the busy flag
// with scans, so a tab has one tracked job at a time, and it leaves next_due untouched.
void OcrPage::start_frame_capture(std::size_t index) {
    OcrTab& tab = tabs_[index];
    if (tab.busy) return;
    const auto window = data().window_for(tab.title);
    if (!window) {
        tab.status = kWindowNotRunning;
        notify();
        return;
    }
    tab.busy = true;
    tab.status.reset();
    run_job(
        recognition_pool(), this,
        [recognition = services_.recognition, hwnd = *window]() { return frame_image_job(recognition, hwnd); },
        [this, key = tab.key, seq = tab.scan_seq](Result<FrameImage> outcome) {
            apply_frame_capture(key, seq, std::move(outcome));
        });
    notify();
}

// --- Completions -------------------------------------------------------------------------

OcrTab* OcrPage::find_tab(std::uint64_t key, std::uint64_t scan_seq) {
    for (OcrTab& tab : tabs_) {
        // Keys are unique, so the search ends at the first match; a different scan_seq there means
        // the tab has moved on and the result is stale.
        if (tab.key == key) return tab.scan_seq == scan_seq ? &tab : nullptr;
    }
    return nullptr;
}

void OcrPage::raise_alarm(const std::string& key, const std::string& system, std::uint64_t count) {
    raise_local_alarm(services_.alarms, key, system, count, data().settings());
}

// A hostile must appear in two scans in a row. Scan 1 sees X: the row turns pending and nothing is
// confirmed. Scan 2 sees X again: X is confirmed and, being new, raises the alarm. Scan 3 sees X:
// already confirmed, so no alarm. Once a scan misses X, the confirmation lapses and the count
// starts over.
void OcrPage::apply_ocr_result(const ScanContext& context, Result<ScanOutcome> outcome) {
    notify();
    OcrTab* tab = find_tab(context.key, context.scan_seq);
    // A stale result leaves busy alone, since the flag may by now belong to a newer job.
    if (tab == nullptr) return;
    tab->busy = false;
    if (!outcome) {
        tab->status = outcome.error().full_text();
        // A failed scan counts as a gap, so names seen before it must be seen twice more.
        tab->previous_hostiles.clear();
        return;
    }
    bool has_new_confirmed = false;
    if (outcome->personnel) {
        tab->rows = std::move(outcome->personnel->rows);
        tab->last_scan_at = QDateTime::currentDateTime();
        std::unordered_set<std::string> hostiles;
        for (PersonRow& row : tab->rows) {
            if (row.kind != "hostile") continue;
            if (!tab->previous_hostiles.contains(row.name)) {
                // Only the displayed row is downgraded; the name still enters the set below, which
                // lets the next scan confirm it.
                row.kind = "pending";
                row.label = "待确认";
            }
            hostiles.insert(row.name);
        }
        std::unordered_set<std::string> confirmed;
        // The intersection is the same either way; walking the smaller set takes fewer lookups.
        const auto& smaller = hostiles.size() <= tab->previous_hostiles.size() ? hostiles : tab->previous_hostiles;
        const auto& larger = &smaller == &hostiles ? tab->previous_hostiles : hostiles;
        for (const std::string& name : smaller) {
            if (larger.contains(name)) confirmed.insert(name);
        }
        // Must run before the two moves below, which replace the old confirmed set it compares
        // with.
        has_new_confirmed = std::any_of(confirmed.begin(), confirmed.end(), [&](const std::string& name) {
            return !tab->confirmed_hostiles.contains(name);
        });
        tab->previous_hostiles = std::move(hostiles);
        tab->confirmed_hostiles = std::move(confirmed);
    }
    // A single scan without monitoring updates the rows and sets but raises no alarm and leaves
    // keyword_hit as it was.
    if (!tab->monitoring) return;
    const std::string character = character_of(context.title);
    if (has_new_confirmed) {
        // The key names who is confirmed, so a pilot who replaces another within the
        // minute is announced too.
        std::vector<std::string> names(tab->confirmed_hostiles.begin(), tab->confirmed_hostiles.end());
        // The set has no fixed order, so the names are sorted to give the same group the same key
        // each time, for example "local:A:S:2:X,Y". Otherwise the once-a-minute limit could miss a
        // repeat.
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
        const std::string system = data().system_for(character);
        const std::uint64_t count = names.size();
        raise_alarm("local:" + character + ":" + system + ":" + std::to_string(count) + ":" + joined, system, count);
    }
    const std::string keyword = trimmed(context.keyword);
    if (outcome->keyword_text && !keyword.empty()) {
        const bool hit = outcome->keyword_text->find(keyword) != std::string::npos;
        // The alarm goes off when the keyword appears, not while it stays: results no, yes, yes,
        // no, yes raise it twice, subject to the minute per key. The match is byte for byte, so
        // letter case counts.
        if (hit && !tab->keyword_hit) {
            const std::string system = data().system_for(character);
            raise_alarm("keyword:" + character + ":" + system + ":" + keyword, system, 1);
        }
        tab->keyword_hit = hit;
    }
}

void OcrPage::apply_frame_capture(std::uint64_t key, std::uint64_t scan_seq, Result<FrameImage> outcome) {
    notify();
    OcrTab* tab = find_tab(key, scan_seq);
    if (tab == nullptr) return;
    tab->busy = false;
    if (!outcome) {
        tab->status = outcome.error().full_text();
        return;
    }
    const std::uint32_t w = outcome->width;
    const std::uint32_t h = outcome->height;
    // Regions are kept only if the new picture has the size they were drawn on and still contains
    // them. After a change from 1920 x 1080 to 1280 x 720 both are dropped, even a small one that
    // would fit, because its content has probably moved.
    const bool fits = (!tab->region_frame_size || *tab->region_frame_size == FrameSize{w, h}) &&
                      (!tab->roi || region_fits(*tab->roi, w, h)) &&
                      (!tab->keyword_roi || region_fits(*tab->keyword_roi, w, h));
    tab->frame = std::move(*outcome);
    // Set after the comparison above, which needs the former size.
    tab->region_frame_size = FrameSize{w, h};
    if (!fits) {
        tab->roi.reset();
        tab->keyword_roi.reset();
        tab->forget_readings();
        tab->rows.clear();
        tab->previous_hostiles.clear();
        tab->confirmed_hostiles.clear();
        tab->last_scan_at.reset();
        tab->zoom = 1.0f;
        tab->pan = {};
    }
    // The frame size is stored with the tab, so it is saved even when the regions survived.
    save_ocr_tabs();
}

void OcrPage::apply_sound_import(Result<std::string> outcome) {
    Result<> stored = outcome ? data().set_alarm_sound(*outcome) : Result<>(fail(outcome.error()));
    // A copy whose settings could not be saved is named nowhere: it goes, unless the file
    // names it all the same (a save that failed after its rename).
    if (outcome && !stored && load_settings(data().data_dir()).local_alarm_sound != *outcome) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::path(*outcome), ec);
        if (ec)
            log::warn(kLogTarget, "could not remove unused sound copy", {{"path", *outcome}, {"error", ec.message()}});
    }
    // The sound belongs to the whole page, so its outcome shows on the tab selected when the job
    // ends.
    tabs_[selected_].status = stored ? std::nullopt : std::optional(sound_status(stored.error()));
    notify();
}

void OcrPage::apply_sound_preview(Result<> outcome) {
    tabs_[selected_].status = outcome ? std::nullopt : std::optional(outcome.error().full_text());
    notify();
}

// --- What the user does ------------------------------------------------------------------

void OcrPage::on_select_tab(std::size_t index) {
    if (index >= tabs_.size()) return;
    selected_ = index;
    notify();
}

void OcrPage::on_add_tab() {
    if (tabs_.size() >= kMaxTabs) return;
    tabs_.push_back(make_tab(next_key_++));
    selected_ = tabs_.size() - 1;
    save_ocr_tabs();
    notify();
}

void OcrPage::on_delete_tab() {
    const OcrTab& tab = tabs_[selected_];
    // A tab with a job or with monitoring on cannot go, and neither can the last one.
    if (tab.monitoring || tab.busy || tabs_.size() <= 1) return;
    tabs_.erase(tabs_.begin() + std::ptrdiff_t(selected_));
    // Deleting the last of three tabs (index 2) selects index 1; deleting an earlier one selects
    // the tab that moved into its place.
    selected_ = std::min(selected_, tabs_.size() - 1);
    save_ocr_tabs();
    notify();
}

void OcrPage::on_role_selected(const std::string& name) {
    OcrTab& tab = tabs_[selected_];
    if (tab.monitoring || tab.busy) return;
    const auto& windows = data().windows();
    const auto found = std::find_if(windows.begin(), windows.end(),
                                    [&](const WarningWindow& w) { return character_of(w.title) == name; });
    if (found == windows.end()) return;
    if (tab.title == found->title) {
        notify();
        return;
    }
    // Comes before the capture below, which takes the new number along; results for the former
    // window no longer match.
    ++tab.scan_seq;
    tab.title = found->title;
    tab.roi.reset();
    tab.keyword_roi.reset();
    tab.forget_readings();
    tab.region_frame_size.reset();
    tab.keyword_hit = false;
    tab.frame.reset();
    tab.zoom = 1.0f;
    tab.pan = {};
    tab.rows.clear();
    tab.previous_hostiles.clear();
    tab.confirmed_hostiles.clear();
    tab.last_scan_at.reset();
    tab.status.reset();
    // Follows the resets: it reads the new title and may set a status of its own, which a later
    // reset would wipe out.
    start_frame_capture(selected_);
    save_ocr_tabs();
    notify();
}

void OcrPage::on_toggle_monitoring() {
    OcrTab& tab = tabs_[selected_];
    tab.monitoring = !tab.monitoring;
    // Abandons a running job: its result no longer matches, and clearing busy lets the tab scan
    // again at once without waiting for it.
    ++tab.scan_seq;
    tab.busy = false;
    tab.previous_hostiles.clear();
    // Forgotten so that hostiles already present are announced again once two scans confirm them,
    // if their key is not within its minute.
    tab.confirmed_hostiles.clear();
    tab.keyword_hit = false;
    tab.next_due = services_.clock->monotonic();
    // Scans now instead of at the next tick. An invalid interval turns monitoring off again inside
    // this call, before the tabs are saved.
    if (tab.monitoring) start_ocr_scan(selected_);
    save_ocr_tabs();
    notify();
}

void OcrPage::on_scan_once() { start_ocr_scan(selected_); }

void OcrPage::on_pick_people_region() {
    tabs_[selected_].selecting_keyword = false;
    notify();
}

void OcrPage::on_pick_keyword_region() {
    tabs_[selected_].selecting_keyword = true;
    notify();
}

void OcrPage::on_capture_frame() { start_frame_capture(selected_); }

void OcrPage::on_choose_alarm_sound(const std::string& path) {
    if (path.empty()) return;
    // The job gets copies of the output pointer, folder and path, so it does not touch the page
    // while it runs on the sound pool.
    run_job(
        sound_pool(), this,
        [audio = services_.alarms.audio, dir = data().data_dir(), path]() -> Result<std::string> {
            if (!audio) return fail(kSoundQueueUnavailable);
            return import_alarm_sound(*audio, dir, path);
        },
        [this](Result<std::string> outcome) { apply_sound_import(std::move(outcome)); });
}

void OcrPage::on_preview_alarm() {
    const Settings& settings = data().settings();
    run_job(
        sound_pool(), this,
        [audio = services_.alarms.audio, path = settings.local_alarm_sound,
         volume = alarm_volume(settings.volume)]() -> Result<> {
            if (!audio) return fail(kSoundQueueUnavailable);
            return play_alarm_sound(*audio, path, volume);
        },
        [this](Result<> outcome) { apply_sound_preview(std::move(outcome)); });
}

void OcrPage::on_reset_alarm() {
    auto reset = data().reset_alarm_sound();
    tabs_[selected_].status = reset ? std::nullopt : std::optional(sound_status(reset.error()));
    notify();
}

// An absent value leaves its field as it is. The text is kept exactly as typed, even if invalid;
// scans and controls() check it when they need it.
void OcrPage::on_tab_input_changed(std::size_t index, std::optional<std::string> interval,
                                   std::optional<std::string> keyword) {
    if (index >= tabs_.size()) return;
    if (interval) tabs_[index].interval_text = std::move(*interval);
    if (keyword) tabs_[index].keyword_text = std::move(*keyword);
    save_ocr_tabs();
    notify();
}

void OcrPage::on_canvas_mouse_down(PointF point, bool alt) {
    OcrTab& tab = tabs_[selected_];
    // Regions cannot change under a running scan, and without a picture there is nothing to draw
    // on.
    if (tab.monitoring || tab.busy || !tab.frame) return;
    if (alt) {
        tab.pan_anchor = point;
        return;
    }
    tab.drag_start = point;
    tab.drag_current = point;
    notify();
}

void OcrPage::on_canvas_mouse_move(PointF point) {
    OcrTab& tab = tabs_[selected_];
    if (tab.pan_anchor) {
        tab.pan.x += point.x - tab.pan_anchor->x;
        tab.pan.y += point.y - tab.pan_anchor->y;
        // The anchor follows the pointer, so each event adds only its own step: from 10 to 14 adds
        // 4, then from 14 to 15 adds 1.
        tab.pan_anchor = point;
        notify();
    }
    if (tab.drag_start) {
        tab.drag_current = point;
        notify();
    }
}

void OcrPage::on_canvas_mouse_up() {
    tabs_[selected_].pan_anchor.reset();
    finish_region_drag();
}

// Turns the drag into a region in frame pixels. At scale 0.5 and origin (0, 75), a drag from (100,
// 125) to (300, 225) gives the corners (200, 100) and (600, 300), so a region of 400 x 200 at
// (200, 100).
void OcrPage::finish_region_drag() {
    OcrTab& tab = tabs_[selected_];
    // Both ends are taken and cleared first, so the drag is over whichever way the function
    // returns.
    const auto start = std::exchange(tab.drag_start, std::nullopt);
    const auto current = std::exchange(tab.drag_current, std::nullopt);
    if (start && current && tab.frame) {
        const FrameSize size{tab.frame->width, tab.frame->height};
        const CanvasPlacement placement = canvas_placement(tab.canvas_bounds, size, tab.zoom, tab.pan);
        // Refuses a zero, negative or NaN scale, as with a canvas that has no size yet, before
        // dividing by it.
        if (!(placement.scale > 0.0f)) return;
        auto to_frame = [&](PointF p) {
            return std::pair{frame_coordinate((p.x - placement.origin.x) / placement.scale, size.width),
                             frame_coordinate((p.y - placement.origin.y) / placement.scale, size.height)};
        };
        const auto [x1, y1] = to_frame(*start);
        const auto [x2, y2] = to_frame(*current);
        // The drag may go in any direction, and points outside the picture were already pulled to
        // its edge, so the region always fits the frame.
        const Region region{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2) - std::min(x1, x2),
                            std::max(y1, y2) - std::min(y1, y2)};
        // Measured in frame pixels, not on screen: at scale 0.5 a drag of 8 canvas pixels is 16
        // here and too small. The region drawn earlier stays in place.
        if (region.width < 20 || region.height < 20) {
            tab.status = kRegionTooSmall;
        } else if (tab.selecting_keyword) {
            tab.keyword_roi = region;
            tab.forget_readings();
            // A hit in the old region says nothing about the new one; clearing it lets the next
            // hit raise an alarm.
            tab.keyword_hit = false;
            tab.status.reset();
        } else {
            tab.roi = region;
            tab.forget_readings();
            tab.rows.clear();
            // Names read in the old region must not help confirm those in the new one. The
            // keyword's state is left alone.
            tab.previous_hostiles.clear();
            tab.confirmed_hostiles.clear();
            tab.last_scan_at.reset();
            tab.status.reset();
        }
    }
    save_ocr_tabs();
    notify();
}

void OcrPage::on_canvas_right_down() {
    OcrTab& tab = tabs_[selected_];
    tab.zoom = 1.0f;
    tab.pan = {};
    // A gesture in progress is cancelled, so the following button release creates no region.
    tab.drag_start.reset();
    tab.drag_current.reset();
    tab.pan_anchor.reset();
    notify();
}

// Zooms around the pointer, so the frame pixel under it stays put. From zoom 1 to 2 with the
// pointer at x = 100 and the origin at 40, the new origin is 100 - 2 * 60 = -20: the point was 60
// from the origin and is now 120, at twice the scale. Gives false when the wheel was ignored.
bool OcrPage::on_canvas_wheel(PointF point, float delta_pixels) {
    OcrTab& tab = tabs_[selected_];
    if (!tab.frame || tab.drag_start || tab.pan_anchor) return false;
    const FrameSize size{tab.frame->width, tab.frame->height};
    // The exponential makes equal turns back and forth cancel out, short of the limits. A delta of
    // 100 multiplies the zoom by about 1.65.
    const float zoom = std::clamp(tab.zoom * std::exp(0.005f * delta_pixels), 0.5f, 12.0f);
    const PointF old_origin = canvas_placement(tab.canvas_bounds, size, tab.zoom, tab.pan).origin;
    // Uses the clamped zoom, so at a limit the ratio is 1 and the picture does not drift.
    const float ratio = zoom / tab.zoom;
    const PointF origin{point.x - ratio * (point.x - old_origin.x), point.y - ratio * (point.y - old_origin.y)};
    const PointF centred = canvas_placement(tab.canvas_bounds, size, zoom, {}).origin;
    tab.zoom = zoom;
    // canvas_placement() adds the pan to the centred origin, so the pan is the wanted origin less
    // the centred one.
    tab.pan = {origin.x - centred.x, origin.y - centred.y};
    notify();
    return true;
}

void OcrPage::store_canvas_bounds(RectF bounds) {
    OcrTab& tab = tabs_[selected_];
    // Reporting the same bounds again must not raise a notice, or a redraw that reports its layout
    // could trigger the next redraw without end.
    if (tab.canvas_bounds == bounds) return;
    tab.canvas_bounds = bounds;
    notify();
}

std::string OcrPage::people_text() const {
    std::string text;
    // One line per person with tab-separated columns and no line break at the end, ready to paste
    // into a table.
    for (const PersonRow& row : tab().rows) {
        if (!text.empty()) text += '\n';
        text += row.name + '\t' + row.detail + '\t' + row.label;
    }
    return text;
}

// Writes the tabs relative to stored_tabs_, the content last known to be in the file. The call may
// replace tabs_, so a reference to a tab taken before it must not be used afterwards; the callers
// finish with theirs first.
void OcrPage::save_ocr_tabs() {
    std::vector<SavedTab> saved;
    for (const OcrTab& tab : tabs_) {
        saved.push_back({tab.id, tab.title, stored_interval(tab.interval_text), tab.roi, tab.keyword_text,
                         tab.keyword_roi, tab.region_frame_size});
    }
    auto written = save_tabs_change(data().data_dir(), tabs_state_, stored_tabs_, saved, *services_.clock);
    if (!written) {
        log::warn(kLogTarget, "could not save recognition tabs", {{"error", written.error().full_text()}});
        // stored_tabs_ stays as it was, so the next save still starts from the last known content.
        return;
    }
    stored_tabs_ = std::move(*written);
    // The usual case: the file now holds just what the page has, and the list needs no rebuilding.
    if (stored_tabs_ == saved) return;
    // The file was read again and kept its own tabs: the page shows them after its own,
    // which stay as they are (found by their id; scans find them by their key).
    const std::uint64_t selected_key = tabs_[selected_].key;
    std::vector<OcrTab> tabs;
    // Marks tabs already moved out, so a repeated id in the file cannot match the same one twice;
    // the repeat becomes a tab of its own.
    std::vector<bool> taken(tabs_.size(), false);
    for (const SavedTab& stored : stored_tabs_) {
        std::size_t own = 0;
        while (own < tabs_.size() && (taken[own] || tabs_[own].id != stored.id)) ++own;
        if (own == tabs_.size()) {
            tabs.push_back(tab_from(stored, next_key_++));
        } else {
            taken[own] = true;
            tabs.push_back(std::move(tabs_[own]));
        }
    }
    tabs_ = std::move(tabs);
    selected_ = 0;
    // Positions may have changed, so the selection is found again by key; the first tab is the
    // fallback.
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        if (tabs_[i].key == selected_key) selected_ = i;
    }
    notify();
}

// Works out which buttons are enabled, largely by the conditions the handlers check themselves, so
// the two should be changed together.
OcrPage::Controls OcrPage::controls() const {
    const OcrTab& t = tab();
    const bool idle = !t.monitoring && !t.busy;
    const bool interval_ok = interval_valid(t.interval_text);
    const bool target = t.has_region_target();
    Controls c;
    c.add = tabs_.size() < kMaxTabs;
    c.remove = idle && tabs_.size() > 1;
    // Monitoring a people region needs the picture its size is checked against.
    c.start = t.monitoring || (interval_ok && target && !t.busy && (!t.roi || t.frame.has_value()));
    // A single scan needs a picture even for a keyword region alone, whereas starting to monitor
    // needs one only with a people region.
    c.once = idle && target && t.frame.has_value() && interval_ok;
    c.regions = idle;
    c.capture = idle && !t.title.empty();
    c.copy = !t.rows.empty();
    c.role = idle;
    return c;
}

// --- Texts -----------------------------------------------------------------------------------

std::string monitoring_text(bool monitoring, bool busy) {
    if (monitoring) return busy ? "监听中 · 识别中" : "监听中";
    return busy ? "识别中…" : "未监听";
}

std::string region_text(const OcrTab& tab) {
    if (tab.selecting_keyword) {
        if (!tab.keyword_roi) return "拖动框选关键字区域";
        return fmt::format("关键字区域 {} × {}", tab.keyword_roi->width, tab.keyword_roi->height);
    }
    if (!tab.roi) return "拖动框选图标与姓名列";
    return fmt::format("人员区域 {} × {}", tab.roi->width, tab.roi->height);
}

std::string zoom_text(float zoom) {
    const int previous = std::fegetround();
    // nearbyint() follows the current rounding mode, so it is set to nearest-even for this one
    // call and then restored. A zoom of 1.125 shows as 112%, since 112.5 rounds to the even
    // number.
    std::fesetround(FE_TONEAREST);
    const double percent = std::nearbyint(double(zoom) * 100.0);
    std::fesetround(previous);
    return fmt::format("{:.0f}% · 滚轮缩放 · 中键拖动，或 Alt+拖动 · 右键复位", percent);
}

std::string sound_text(const std::string& path) {
    if (path.empty()) return "语音播报";
    const std::filesystem::path file(path);
    const std::string name = file.filename().string();
    const QString decoded = QString::fromUtf8(name.data(), qsizetype(name.size()));
    // A name that does not survive decoding as UTF-8 would show replacement characters, so a
    // general label stands in for it.
    if (name.empty() || name == "." || name == ".." || decoded.toUtf8().toStdString() != name) return "自定义声音";
    return name;
}

std::string tab_label(const OcrTab& tab, std::size_t position) {
    // Positions count from 0, so the first tab without a window is shown with the number 1.
    if (tab.title.empty()) return "本地 " + std::to_string(position + 1);
    return character_of(tab.title);
}

}  // namespace tavrik::tools::local_warning
