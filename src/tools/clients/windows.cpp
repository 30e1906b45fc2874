/*
 * Finds the windows of running EVE clients and focuses or captures one of them. list_game_windows
 * builds its list anew on each call, filtering top-level windows by visibility, title and
 * executable. focus_game_window and capture_client_window first pass the caller's target through
 * find_client_window, so they act on a window that was just listed, not on a remembered handle. A
 * ClientWindow is a snapshot whose title and minimised flag can go stale, and nothing is cached
 * here.
 */
#include "tools/clients/windows.h"

#include <QString>
#include <algorithm>
#include <array>
#include <tuple>

#include "core/error_text.h"
#include "core/log.h"
#include "tools/clients/picture.h"

namespace tavrik::tools::clients {

namespace {

constexpr std::string_view kTitlePrefix = "EVE - ";

// The part after the last '/' or '\'.
std::string_view last_path_piece(std::string_view path) {
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Folds only A to Z, so the result does not depend on the locale and other bytes must match
// exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c); };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string to_string(std::string_view text) { return std::string(text); }

}  // namespace

// Pid and hwnd break ties, so clients with equal titles keep a stable order whatever order the
// system lists them in.
bool client_order(const ClientWindow& a, const ClientWindow& b) {
    // std::string compares its bytes as unsigned char.
    return std::tie(a.title, a.pid, a.hwnd) < std::tie(b.title, b.pid, b.hwnd);
}

bool is_game_title(std::string_view title) {
    // The prefix must match exactly, with no leading space, while the two bare names below may
    // have white space around them. "EVE - " with nothing after it passes too; client_key deals
    // with that case.
    if (title.starts_with(kTitlePrefix)) return true;
    // QString::trimmed removes exactly the Unicode White_Space characters.
    const QString trimmed = QString::fromUtf8(title.data(), qsizetype(title.size())).trimmed();
    return trimmed == QLatin1String("EVE") || trimmed == QLatin1String("EVE Online");
}

// A title with a name after the prefix is itself the key, so it stays the same when the client
// restarts. Without a name, pid and hwnd tell the clients apart, and the key holds only for that
// window.
std::string client_key(const ClientWindow& client) {
    if (std::string_view(client.title).starts_with(kTitlePrefix)) {
        const std::string_view name = std::string_view(client.title).substr(kTitlePrefix.size());
        if (!QString::fromUtf8(name.data(), qsizetype(name.size())).trimmed().isEmpty()) return client.title;
    }
    return "EVE - 未选择角色 · " + std::to_string(client.pid) + ":" + std::to_string(client.hwnd);
}

bool is_game_process(WindowSystem& system, std::uint32_t pid) {
    if (pid == 0) return false;
    auto image = system.process_image(pid);
    if (!image) {
        // An unreadable process counts as not being the game, so its window drops out of the list
        // without failing the whole listing.
        const bool unopened = image.error().kind == ProcessImageError::Kind::CannotOpen;
        log::warn(kLogTarget, unopened ? "cannot verify EVE process" : "cannot read EVE executable path",
                  {{"pid", std::to_string(pid)}, {"error", image.error().text}});
        return false;
    }
    // The path arrives as bytes; a lossy conversion keeps its separators and ASCII.
    const QByteArray lossy = QString::fromUtf8(image->data(), qsizetype(image->size())).toUtf8();
    return ascii_iequals(last_path_piece(std::string_view(lossy.constData(), std::size_t(lossy.size()))),
                         "exefile.exe");
}

bool is_eve_executable(std::string_view name) {
    static constexpr std::array<std::string_view, 5> kNames = {"eve", "eve.exe", "exefile", "eve online",
                                                               "exefile.exe"};
    // Lower-casing comes before the comparison and a full path is accepted as well as a bare name,
    // so "C:\EVE\ExeFile.exe" is looked up as "exefile.exe".
    const QByteArray lower = QString::fromUtf8(name.data(), qsizetype(name.size())).toLower().toUtf8();
    const std::string_view piece = last_path_piece(std::string_view(lower.constData(), std::size_t(lower.size())));
    return std::ranges::find(kNames, piece) != kNames.end();
}

Result<std::vector<ClientWindow>> list_game_windows(WindowSystem& system) {
    auto windows = system.top_level_windows();
    if (!windows) return fail(user_error(kEnumerateFailed, windows.error()));

    std::vector<ClientWindow> clients;
    for (const WindowHandle window : *windows) {
        // The cheap tests come first, so a process is looked at only for qualifying titles.
        if (!system.is_visible(window)) continue;
        std::string title = system.window_title(window);
        if (!is_game_title(title)) continue;
        const std::uint32_t pid = system.window_process_id(window);
        if (!is_game_process(system, pid)) continue;
        // hwnd keeps the low 32 bits of the handle, so a later comparison with a WindowHandle has
        // to mask it the same way.
        clients.push_back(ClientWindow{
            .title = std::move(title),
            .hwnd = std::uint32_t(window & 0xFFFFFFFFu),
            .pid = pid,
            .minimized = system.is_minimized(window),
        });
    }
    std::ranges::sort(clients, client_order);
    return clients;
}

Result<ClientWindow> find_client_window(WindowSystem& system, const ClientWindow& target) {
    auto listed = list_game_windows(system);
    if (!listed) return fail(listed.error());

    // The first pass ignores the title, which may have changed since target was taken, for example
    // from "EVE" to "EVE - Name".
    for (const ClientWindow& client : *listed) {
        if (client.hwnd == target.hwnd && client.pid == target.pid) return client;
    }
    // The second pass covers a window that was replaced within the same process. Two windows with
    // the same pid and title cannot be told apart, so the call fails instead of picking one.
    const ClientWindow* found = nullptr;
    for (const ClientWindow& client : *listed) {
        if (client.pid != target.pid || client.title != target.title) continue;
        if (found != nullptr) return fail(to_string(kDuplicateTitle));
        found = &client;
    }
    if (found != nullptr) return *found;
    return fail(to_string(kClientGone));
}

Result<> focus_game_window(WindowSystem& system, const ClientWindow& target) {
    auto found = find_client_window(system, target);
    if (!found) return fail(found.error());
    const WindowHandle window = found->hwnd;
    if (system.is_minimized(window)) {
        // A refused restore still leaves the foreground request to decide.
        if (auto restored = system.restore_window(window); !restored) {
            log::debug(kLogTarget, "could not restore game window", {{"error", restored.error().full_text()}});
        }
    }
    if (!system.activate_window(window)) return fail(to_string(kFocusRefused));
    return {};
}

Result<QByteArray> capture_client_window(WindowSystem& system, const ClientWindow& target) {
    auto found = find_client_window(system, target);
    if (!found) return fail(found.error());
    // Tests the fresh entry, because the flag in target may be out of date.
    if (found->minimized) return fail(to_string(kClientMinimized));

    auto windows = system.capture_windows();
    if (!windows) return fail(windows.error());
    std::optional<WindowHandle> source;
    // Capture sources come from a separate list, so the client is looked up again by masked handle
    // and pid, and its title is tested once more. If nothing matches, the client is reported as
    // gone.
    for (const WindowHandle window : *windows) {
        if ((window & 0xFFFFFFFFu) != found->hwnd) continue;
        if (system.window_process_id(window) != found->pid) continue;
        auto title = system.capture_title(window);
        if (!title || !is_game_title(*title)) continue;
        source = window;
        break;
    }
    if (!source) return fail(to_string(kClientGone));

    auto image = system.capture(*source);
    if (!image) return fail(image.error().context(to_string(kCaptureFailed)));
    // QImage is given no buffer length and would read height rows of width * 4 bytes, so a short
    // buffer must be refused before it is wrapped. The cast makes the product a std::size_t
    // calculation.
    if (image->width == 0 || image->height == 0 ||
        image->pixels.size() < std::size_t(image->width) * image->height * 4) {
        return fail(Error(to_string(kCaptureFailed)).caused_by("窗口画面为空"));
    }

    // wrapped borrows image->pixels, and scale_picture returns it unscaled when the size already
    // fits. image must therefore stay alive until encode_png has produced its own bytes.
    const QImage wrapped(image->pixels.data(), int(image->width), int(image->height), int(image->width) * 4,
                         QImage::Format_RGBA8888);
    // A 1920 x 1080 window has the factors 640/1920 and 400/1080; the smaller, one third, gives
    // 640 x 360. Windows smaller than the box are enlarged.
    const QImage scaled = scale_picture(wrapped, fit_within(image->width, image->height, 640, 400));
    return encode_png(scaled);
}

}  // namespace tavrik::tools::clients
