/*
 * Turns log calls into lines on standard output, choosing them by directives matched against each
 * event's target. install() builds the filter and the spdlog logger in one shared State, then
 * routes Qt's messages into write(). write() copies the event to the live captures first,
 * installed or not, and only afterwards applies the filter and builds the line. spdlog adds just
 * the timestamp and the output. One mutex guards the State, so events from several threads are
 * recorded and printed one at a time.
 */
#include "core/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace tavrik::log {

namespace {

std::optional<Level> parse_level(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "trace") return Level::Trace;
    if (lower == "debug") return Level::Debug;
    if (lower == "info") return Level::Info;
    if (lower == "warn") return Level::Warn;
    if (lower == "error") return Level::Error;
    if (lower == "off") return Level::Off;
    return std::nullopt;
}

bool valid_target(std::string_view target) {
    if (target.empty()) return false;
    return std::all_of(target.begin(), target.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.'; });
}

// The result is a view into the caller's text, so it lives no longer than that text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// A directive covers its own target and those nested below it: "tavrik" matches "tavrik",
// "tavrik::ui" and "tavrik.ui", but not "tavrikx".
bool target_matches(std::string_view directive, std::string_view target) {
    if (directive.empty()) return true;
    if (!target.starts_with(directive)) return false;
    // Past the size test the target is longer than the directive, so indexing at the directive's
    // size stays in range.
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::") ||
           target[directive.size()] == '.';
}

// Decoding replaces malformed bytes with U+FFFD, so encoding the result again gives different
// bytes exactly when something was malformed.
bool valid_utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8() ==
           QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The mutex guards every other member. The captures are borrowed pointers, each valid until its
// ScopedCapture removes it.
struct State {
    std::mutex mutex;
    bool installed = false;
    Filter filter = Filter::fallback();
    bool colour = false;  // allowed (NO_COLOR); written only while the output is a terminal
    std::shared_ptr<spdlog::logger> logger;
    std::vector<std::vector<Record>*> captures;
};

// Never destroyed: detached alarm threads, exit handlers and Qt's messages at exit
// may still log after main() has returned and the static objects are gone.
State& state() {
    static auto* s = new State;
    return *s;
}

// Follows the size of State::captures, so that enabled() can notice a capture without taking the
// lock.
std::atomic<int> capture_count{0};

const char* colour_of(Level level) {
    switch (level) {
        case Level::Trace:
            return "\x1b[35m";
        case Level::Debug:
            return "\x1b[34m";
        case Level::Info:
            return "\x1b[32m";
        case Level::Warn:
            return "\x1b[33m";
        case Level::Error:
            return "\x1b[31m";
        case Level::Off:
            break;
    }
    return "";
}

// Goes through write(), which takes the State mutex. That mutex is not recursive, so code holding
// it must not cause a Qt message once this handler is installed.
void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    Level level = Level::Debug;
    switch (type) {
        case QtDebugMsg:
            level = Level::Debug;
            break;
        case QtInfoMsg:
            level = Level::Info;
            break;
        case QtWarningMsg:
            level = Level::Warn;
            break;
        case QtCriticalMsg:
        case QtFatalMsg:
            level = Level::Error;
            break;
    }
    std::string target = "qt";
    // Qt names the category of plain qDebug() calls "default"; those messages stay under "qt",
    // while named categories become targets that directives can select.
    if (context.category && std::string_view(context.category) != "default") target = context.category;
    write(level, target, text.toStdString());
}

}  // namespace

// Names are padded to five characters so that the targets line up in the output.
std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace:
            return "TRACE";
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return " INFO";
        case Level::Warn:
            return " WARN";
        case Level::Error:
            return "ERROR";
        case Level::Off:
            break;
    }
    return "  OFF";
}

// One bad directive rejects the whole text, while blank parts are skipped:
// "info,,tavrik::ui=debug" gives two directives, and "," alone fails as empty.
Result<Filter> Filter::parse(std::string_view text) {
    Filter filter;
    std::string_view rest = text;
    bool any = false;
    while (true) {
        const auto comma = rest.find(',');
        // Without a comma the position is npos, and substr then takes all that is left as the last
        // part.
        std::string_view part = trim(rest.substr(0, comma));
        if (!part.empty()) {
            any = true;
            const auto eq = part.find('=');
            if (eq == std::string_view::npos) {
                // Levels are tried before targets, so "debug" sets the level for all targets and
                // can't name a target by itself.
                if (auto level = parse_level(part)) {
                    filter.directives_.push_back({"", *level});
                } else if (valid_target(part)) {
                    // A bare word that is no level is a target with everything enabled:
                    // "tavrik::ui" acts like "tavrik::ui=trace".
                    filter.directives_.push_back({std::string(part), Level::Trace});
                } else {
                    return fail("invalid filter directive \"" + std::string(part) + "\"");
                }
            } else {
                const auto target = trim(part.substr(0, eq));
                const auto level = parse_level(trim(part.substr(eq + 1)));
                // Both sides of the sign are required, so "=debug" and "tavrik=" are refused.
                if (!valid_target(target) || !level) {
                    return fail("invalid filter directive \"" + std::string(part) + "\"");
                }
                filter.directives_.push_back({std::string(target), *level});
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (!any) return fail("empty filter");
    return filter;
}

// Dereferenced unchecked, so kDefaultDirective must remain text that parse() accepts.
Filter Filter::fallback() { return *parse(kDefaultDirective); }

bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& directive : directives_) {
        if (!target_matches(directive.target, target)) continue;
        // With equal lengths the later directive wins: "tavrik=info,tavrik=debug" enables Debug.
        if (!best || directive.target.size() >= best->target.size()) best = &directive;
    }
    // A target that no directive covers is disabled, so "tavrik=info" drops messages under "qt".
    if (!best) return false;
    // Levels rise with severity: Info (2) passes a Debug (1) directive. Off needs its own test,
    // because an event at level Off (5) would otherwise pass it.
    return best->level != Level::Off && level >= best->level;
}

Level Filter::max_level() const {
    Level most = Level::Off;
    // A lower number is more verbose, hence the minimum; "info,tavrik::ui=debug" gives Debug.
    for (const auto& directive : directives_) most = std::min(most, directive.level);
    return most;
}

Filter filter_from_env(const char* value) {
    if (value == nullptr) return Filter::fallback();
    const std::string_view text(value);
    if (!valid_utf8(text)) return Filter::fallback();
    auto parsed = Filter::parse(text);
    return parsed ? *parsed : Filter::fallback();
}

Result<> install() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.installed) {
        return fail(Error("a global default logger has already been set"));
    }
    s.filter = filter_from_env(std::getenv(kFilterVariable));
    // Colour only where a person reads the lines: a terminal, and NO_COLOR unset or empty.
    // A file or a pipe gets plain lines. Where the output goes is looked at for each line
    // (write()): the program may move its standard output to a file after this.
    const char* no_colour = std::getenv("NO_COLOR");
    s.colour = no_colour == nullptr || *no_colour == '\0';
    try {
        auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        s.logger = std::make_shared<spdlog::logger>("tavrik", sink);
        // The pattern holds no level because write() has already put it in the text. The Z is
        // literal and is true only with the UTC time type.
        s.logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc);
        // Filtering is finished before spdlog is called, so its own level must let everything
        // through.
        s.logger->set_level(spdlog::level::trace);
        // Flushing after each line keeps lines from waiting in a buffer if the process dies.
        s.logger->flush_on(spdlog::level::trace);
    } catch (const std::exception& e) {
        s.logger.reset();
        return fail(Error("failed to create the log output").caused_by(e.what()));
    }
    // Set only after the logger exists, so a failed attempt leaves install() free to be called
    // again.
    s.installed = true;
    qInstallMessageHandler(qt_message_handler);
    return {};
}

bool enabled(Level level, std::string_view target) {
    // A capture wants events whatever the filter, so callers that ask first must be told yes.
    if (capture_count.load(std::memory_order_relaxed) > 0) return true;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.installed && s.filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.captures.empty()) {
        // Captures get the event before the filter is consulted, and each receives its own copy.
        Record record{level, std::string(target), std::string(message), {fields.begin(), fields.end()}};
        for (auto* capture : s.captures) capture->push_back(record);
    }
    if (!s.installed || !s.logger || !s.filter.enabled(level, target)) return;
    const bool colour = s.colour && ::isatty(STDOUT_FILENO) == 1;
    std::string line;
    if (colour) line += colour_of(level);
    line += level_name(level);
    if (colour) line += "\x1b[0m";
    line += ' ';
    line += target;
    line += ": ";
    line += message;
    for (const auto& field : fields) {
        line += ' ';
        line += field.key;
        line += '=';
        line += field.value;
    }
    // The line goes out at info whatever the event's level. It is passed as finished text, so
    // braces in a message are not read as format placeholders.
    s.logger->info(line);
}

// With duplicate keys the first field wins; an empty result can also mean a field whose value is
// empty.
std::string Record::field(std::string_view key) const {
    for (const auto& f : fields) {
        if (f.key == key) return f.value;
    }
    return {};
}

ScopedCapture::ScopedCapture() : records_(std::make_shared<std::vector<Record>>()) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The registered address is that of the heap vector, which stays put for the life of this
    // object.
    s.captures.push_back(records_.get());
    capture_count.fetch_add(1);
}

ScopedCapture::~ScopedCapture() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Unregistering under the lock ensures that no write() still holds the pointer when the vector
    // is freed.
    s.captures.erase(std::remove(s.captures.begin(), s.captures.end(), records_.get()), s.captures.end());
    capture_count.fetch_sub(1);
}

std::vector<Record> ScopedCapture::records() const {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Copied under the lock, because other threads may be appending.
    return *records_;
}

bool ScopedCapture::contains(Level level, std::string_view message) const {
    // records() takes the lock itself, so it must not be held here. The message has to match in
    // full.
    const auto all = records();
    return std::any_of(all.begin(), all.end(),
                       [&](const Record& r) { return r.level == level && r.message == message; });
}

}  // namespace tavrik::log
