/*
 * Turns release notes in JSON into typed entries and into a history ordered by version, ending at
 * the running program's own version. Text is parsed as an array, each entry is validated field by
 * field, and the first error rejects the whole text. The notes built into the program take the
 * same path as any other text, except that a fault in them ends the process.
 */
#include "updates/release_notes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/version.h"

namespace tavrik::updates {

namespace {

// Has to pass every check in read_release_notes(): a bad date or version here makes
// bundled_release_notes() abort. The order of entries is free, as the history is sorted later.
constexpr std::string_view kBundledText =
    "[\r\n"
    "  {\r\n"
    "    \"version\": \"1.0.0\",\r\n"
    "    \"date\": \"2026-12-12\",\r\n"
    "    \"changes\": [\r\n"
    "      \"工具箱正式更名为Vessik百宝箱，新增关于页面和分区设置。\",\r\n"
    "      \"聊天翻译支持下载英译中模型，在本机离线翻译。\",\r\n"
    "      \"多开视窗首次识别角色时恢复布局，切换角色时保留小窗位置和尺寸。\",\r\n"
    "      \"频道预警的日志目录、星系定位和语音播报统一在设置中管理。\",\r\n"
    "      \"精简配置同步页面，优化配置组和目标角色的选择。\",\r\n"
    "      \"支持手动检查更新、查看版本历史和按发布策略自动更新。\"\r\n"
    "    ],\r\n"
    "    \"force_update\": false\r\n"
    "  },\r\n"
    "  {\r\n"
    "    \"version\": \"0.3.4\",\r\n"
    "    \"date\": \"2026-12-12\",\r\n"
    "    \"changes\": [\r\n"
    "      \"发布独立工具箱，提供本地预警、频道预警、多开视窗、聊天翻译和配置同步。\",\r\n"
    "      \"多开视窗可恢复角色顺序、小窗位置和尺寸。\",\r\n"
    "      \"Windows 版通过 R2 提供自动更新，支持后台下载、退出安装和启动失败回滚。\"\r\n"
    "    ],\r\n"
    "    \"force_update\": false\r\n"
    "  }\r\n"
    "]\r\n";

// 2024 and 2000 are leap years, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "year-month-day" with numbers; whitespace after each number is tolerated.
Result<CalendarDate> parse_date(std::string_view text) {
    const Error invalid("invalid calendar date \"" + std::string(text) + "\"");
    // Filled in the order year, month, day; each pass of the loop reads one number and, except
    // after the last, the '-' behind it.
    int parts[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t start = pos;
        long value = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            value = value * 10 + (text[pos] - '0');
            // Checked after each digit, so `value` cannot overflow however long the input is:
            // 123456 is refused at its sixth digit.
            if (value > 99999) return fail(invalid);
            ++pos;
        }
        // No digit was read, as in "2026--01", in an empty text or where a space comes before a
        // number.
        if (pos == start) return fail(invalid);
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        parts[i] = static_cast<int>(value);
        if (i < 2) {
            if (pos >= text.size() || text[pos] != '-') return fail(invalid);
            ++pos;
        }
    }
    // Anything after the day is refused, for example a time of day in "2026-01-05T10:00".
    if (pos != text.size()) return fail(invalid);
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int y = parts[0], m = parts[1], d = parts[2];
    if (m < 1 || m > 12 || d < 1) return fail(invalid);
    // The month was checked first, so the index stays within 0 to 11. February gets its 29th day
    // here: 2024-02-29 passes and 2023-02-29 fails.
    const int max_day = days[m - 1] + (m == 2 && leap(y) ? 1 : 0);
    if (d > max_day) return fail(invalid);
    return CalendarDate{y, m, d};
}

}  // namespace

// Pads with zeros, so 2026, 3, 5 gives "2026-03-05" even if the text read was "2026-3-5". A
// five-digit year is written in full.
std::string CalendarDate::to_string() const {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

// Fields are checked one after another, and the error returned is that of the first one that
// fails.
Result<ReleaseNotes> read_release_notes(const json::Value& value) {
    auto reader = json::ObjectReader::of(value, "ReleaseNotes");
    if (!reader) return fail(reader.error());
    auto version_text = reader->string("version");
    if (!version_text) return fail(version_text.error());
    auto version = SemVer::parse(*version_text);
    if (!version) return fail(version.error());
    auto date_text = reader->string("date");
    if (!date_text) return fail(date_text.error());
    auto date = parse_date(*date_text);
    if (!date) return fail(date.error());
    auto changes_value = reader->required("changes");
    if (!changes_value) return fail(changes_value.error());
    if (!(*changes_value)->is_array()) return fail(json::type_error(**changes_value, "a sequence"));
    std::vector<std::string> changes;
    // An empty list is accepted; a single element that is no string rejects the entry.
    for (const auto& change : **changes_value) {
        if (!change.is_string()) return fail(json::type_error(change, "a string"));
        changes.push_back(change.get<std::string>());
    }
    auto force = reader->boolean("force_update", false);
    if (!force) return fail(force.error());
    return ReleaseNotes{std::move(*version), *date, std::move(changes), *force};
}

// All or nothing: one invalid entry fails the call, and the entries read before it are dropped.
Result<std::vector<ReleaseNotes>> read_release_notes_array(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return fail(value.error());
    if (!value->is_array()) return fail(json::type_error(*value, "a sequence"));
    std::vector<ReleaseNotes> entries;
    for (const auto& entry : *value) {
        auto notes = read_release_notes(entry);
        if (!notes) return fail(notes.error());
        entries.push_back(std::move(*notes));
    }
    return entries;
}

// An unreadable `program_version` is an error too, since without it there is no telling which
// entries are too new.
Result<ReleaseHistory> release_history_from_text(std::string_view text, std::string_view program_version) {
    auto entries = read_release_notes_array(text);
    if (!entries) return fail(entries.error());
    auto running = SemVer::parse(program_version);
    if (!running) return fail(running.error());
    std::vector<ReleaseNotes> kept;
    for (auto& entry : *entries) {
        // Keeps the running version itself: for 0.3.4, an entry for 1.0.0 is dropped and the one
        // for 0.3.4 stays.
        if (!(entry.version > *running)) kept.push_back(std::move(entry));
    }
    // Stable, so entries of equal version keep their order in the text. insert_or_assign() below
    // then lets the later one replace the earlier.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ReleaseNotes& a, const ReleaseNotes& b) { return a.version < b.version; });
    ReleaseHistory history;
    for (auto& entry : kept) history.insert_or_assign(entry.version, std::move(entry));
    return history;
}

std::string_view bundled_release_notes_text() { return kBundledText; }

// Parses the text anew on each call. A failure here can only come from what was built into the
// program, not from user input, so it is printed and the process aborts instead of returning an
// error.
ReleaseHistory bundled_release_notes() {
    auto history = release_history_from_text(kBundledText, kProgramVersion);
    if (!history) {
        std::fprintf(stderr, "invalid bundled release notes: %s\n", history.error().full_text().c_str());
        std::abort();
    }
    return std::move(*history);
}

}  // namespace tavrik::updates
