/*
 * Keeps a table of thumbnails by id and works out what each would show from two things: the
 * properties last stored for it and the current state of its source window in the fake desktop.
 * Registration comes first, since updates and overlays fail for an unknown id, while the getters
 * answer with an empty value. The table has no lock of its own.
 */
#include "platform/fake/fake_thumbnails.h"

namespace tavrik::platform::fake {

Result<ThumbnailId> FakeThumbnailHost::register_thumbnail(WindowHandle destination, WindowHandle source) {
    if (!desktop_->window_exists(source)) return fail("游戏窗口已不存在");
    // Ids start at 1 and are not reused after a thumbnail is unregistered.
    const ThumbnailId id = next_id_++;
    thumbnails_.emplace(id, Thumbnail{destination, source, std::nullopt, 0, {}, 0});
    return id;
}

Result<> FakeThumbnailHost::update_thumbnail(ThumbnailId id, const ThumbnailProperties& properties) {
    auto it = thumbnails_.find(id);
    if (it == thumbnails_.end()) return fail("游戏预览不存在");
    // Checked after the id lookup, so an update of an unknown id leaves the planned error in place
    // for the next valid one. Moving the text out does not empty the optional, hence the reset.
    if (next_update_error_) {
        std::string text = std::move(*next_update_error_);
        next_update_error_.reset();
        return fail(std::move(text));
    }
    it->second.properties = properties;
    // The state is taken after the new properties are stored, so the very update that makes a
    // thumbnail visible already counts as a frame, and one that hides it does not.
    if (state(id) == ThumbnailState::Showing) ++it->second.frames;
    return {};
}

void FakeThumbnailHost::unregister_thumbnail(ThumbnailId id) {
    thumbnails_.erase(id);
}

ThumbnailState FakeThumbnailHost::state(ThumbnailId id) {
    auto it = thumbnails_.find(id);
    if (it == thumbnails_.end()) return ThumbnailState::Unavailable;
    const auto window = desktop_->window(it->second.source);
    // The source window is judged before the properties: a minimized source gives Unavailable even
    // when the thumbnail itself is hidden.
    if (!window || window->minimized || !window->visible) return ThumbnailState::Unavailable;
    const auto& p = it->second.properties;
    if (!p || !p->visible || p->destination.width <= 0 || p->destination.height <= 0) return ThumbnailState::Hidden;
    return ThumbnailState::Showing;
}

std::uint64_t FakeThumbnailHost::frames_drawn(ThumbnailId id) {
    auto it = thumbnails_.find(id);
    return it == thumbnails_.end() ? 0 : it->second.frames;
}

std::optional<ThumbnailProperties> FakeThumbnailHost::properties(ThumbnailId id) const {
    auto it = thumbnails_.find(id);
    return it == thumbnails_.end() ? std::nullopt : it->second.properties;
}

std::optional<WindowHandle> FakeThumbnailHost::source(ThumbnailId id) const {
    auto it = thumbnails_.find(id);
    return it == thumbnails_.end() ? std::nullopt : std::optional(it->second.source);
}

Result<> FakeThumbnailHost::set_overlay(ThumbnailId id, const ThumbnailOverlay& overlay) {
    auto it = thumbnails_.find(id);
    if (it == thumbnails_.end()) return fail("游戏预览不存在");
    it->second.overlay = overlay;
    // Counts every accepted call, also one that hands over the same overlay again.
    ++it->second.overlay_uploads;
    return {};
}

ThumbnailOverlay FakeThumbnailHost::overlay(ThumbnailId id) const {
    auto it = thumbnails_.find(id);
    return it == thumbnails_.end() ? ThumbnailOverlay{} : it->second.overlay;
}

int FakeThumbnailHost::overlay_uploads(ThumbnailId id) const {
    auto it = thumbnails_.find(id);
    return it == thumbnails_.end() ? 0 : it->second.overlay_uploads;
}

std::optional<ThumbnailId> FakeThumbnailHost::thumbnail_of(WindowHandle destination) const {
    // The map is ordered by id, so with several thumbnails on one destination the oldest is
    // returned.
    for (const auto& [id, t] : thumbnails_) {
        if (t.destination == destination) return id;
    }
    return std::nullopt;
}

}  // namespace tavrik::platform::fake
