#include "core/semver.h"

#include <algorithm>
#include <cctype>

namespace tavrik {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
    if (part.empty()) return fail("unexpected end of input while parsing " + std::string(what) + " version number");
    if (!is_digits(part)) return fail("unexpected character in " + std::string(what) + " version number");
    if (part.size() > 1 && part[0] == '0') return fail("invalid leading zero in " + std::string(what) + " version number");
    if (part.size() > 19) return fail("value of " + std::string(what) + " version number exceeds u64::MAX");
    return std::stoull(std::string(part));
}

Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_rules, std::string_view what) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!is_identifier(part)) return fail("empty identifier segment in " + std::string(what));
        if (numeric_rules && is_digits(part) && part.size() > 1 && part[0] == '0') {
            return fail("invalid leading zero in " + std::string(what) + " identifier");
        }
        parts.emplace_back(part);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const auto n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const bool an = is_digits(a[i]);
        const bool bn = is_digits(b[i]);
        if (an && bn) {
            if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
            if (auto c = a[i] <=> b[i]; c != 0) return c;
        } else if (an != bn) {
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a[i] <=> b[i]; c != 0) {
            return c;
        }
    }
    return a.size() <=> b.size();
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
    if (text.empty()) return fail("empty string, expected a semver version");
    SemVer v;
    std::string_view core = text;
    const auto plus = core.find('+');
    std::string_view build;
    if (plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
    }
    const auto dash = core.find('-');
    std::string_view pre;
    if (dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
    }
    const auto d1 = core.find('.');
    if (d1 == std::string_view::npos) return fail("unexpected end of input while parsing minor version number");
    const auto d2 = core.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return fail("unexpected end of input while parsing patch version number");
    auto major = parse_number(core.substr(0, d1), "major");
    if (!major) return fail(major.error());
    auto minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), "minor");
    if (!minor) return fail(minor.error());
    auto patch = parse_number(core.substr(d2 + 1), "patch");
    if (!patch) return fail(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (dash != std::string_view::npos) {
        auto ids = parse_identifiers(pre, true, "pre-release");
        if (!ids) return fail(ids.error());
        v.pre = std::move(*ids);
    }
    if (plus != std::string_view::npos) {
        auto ids = parse_identifiers(build, false, "build metadata");
        if (!ids) return fail(ids.error());
        v.build = std::move(*ids);
    }
    return v;
}

std::string SemVer::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i) text += (i == 0 ? "-" : ".") + pre[i];
    for (std::size_t i = 0; i < build.size(); ++i) text += (i == 0 ? "+" : ".") + build[i];
    return text;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    if (pre.empty() != other.pre.empty()) {
        return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto c = compare_identifiers(pre, other.pre); c != 0) return c;
    return compare_identifiers(build, other.build);
}

}  // namespace tavrik
