#pragma once

#include <functional>
#include <memory>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

// Structured logging: one line per event with time, level, target, message and
// key=value fields, filtered by directives such as "tavrik=info,tavrik::ui=debug".
namespace tavrik::log {

enum class Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

std::string_view level_name(Level level);

struct Field {
    std::string key;
    std::string value;
};

// A parsed set of filter directives. Each directive is "level", "target" or
// "target=level"; the longest matching target decides.
class Filter final {
public:
    static Result<Filter> parse(std::string_view text);
    static Filter fallback();  // "tavrik=info"

    bool enabled(Level level, std::string_view target) const;
    // The most verbose level any directive enables (Off when none does).
    Level max_level() const;

private:
    struct Directive {
        std::string target;  // empty: every target
        Level level;
    };
    std::vector<Directive> directives_;
};

// The environment variable holding the directives.
inline constexpr const char* kFilterVariable = "TAVRIK_LOG";
inline constexpr std::string_view kDefaultDirective = "tavrik=info";

// Installs the process-wide logger: filter from TAVRIK_LOG (the default directive
// when unset, not UTF-8 or invalid), lines on standard output, each line coloured only
// when standard output is a terminal as it is written and NO_COLOR is unset or empty, Qt's
// own messages forwarded. Fails when a logger was already installed.
Result<> install();

// The filter chosen from a raw environment value (nullptr when unset).
Filter filter_from_env(const char* value);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Debug, target, message, fields);
}

// One recorded event, as seen by a capture.
struct Record {
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;

    std::string field(std::string_view key) const;  // empty when absent
};

// Collects every event written while it lives, whatever the filter (for tests).
class ScopedCapture final {
public:
    ScopedCapture();
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    std::vector<Record> records() const;
    bool contains(Level level, std::string_view message) const;

private:
    std::shared_ptr<std::vector<Record>> records_;
};

}  // namespace tavrik::log
