/*
 * Carries paths of arbitrary bytes through JSON and into messages. put_path() and path_field() are
 * a pair that must return the same bytes, and check_recordable() runs that round trip ahead of
 * time for a given folder. The text made for display is one-way and must not be read back as a
 * path.
 */
#include "updates/path_text.h"

#include <cstdio>

#include "core/text_trim.h"
#include "updates/manifest.h"

namespace tavrik::updates {

namespace fs = std::filesystem;

namespace {

// Takes lower-case digits only: 'c' gives 12, 'C' gives -1.
int hex_value_of(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// The bytes C4 E3 form no UTF-8 sequence and come out as "\xC4\xE3"; the scan resumes one byte
// after each bad one.
std::string shown_text(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = text::utf8_sequence_at(text, at);
        if (length == 0) {
            char escaped[5];
            // Without the unsigned cast a negative char would print as FFFFFFC4 and be cut off.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at]));
            shown += escaped;
            ++at;
            continue;
        }
        shown.append(text.substr(at, length));
        at += length;
    }
    return shown;
}

std::string shown_path(const fs::path& path) { return shown_text(path.native()); }

void put_path(json::Value& record, const std::string& key, const fs::path& path) {
    const std::string& bytes = path.native();
    if (text::is_valid_utf8(bytes)) {
        record[key] = bytes;
    } else {
        record[key + "_hex"] = to_hex(bytes);
    }
}

std::optional<fs::path> path_field(const json::Value& record, const std::string& key) {
    if (!record.is_object()) return std::nullopt;
    std::string bytes;
    const std::string hex_key = key + "_hex";
    // The hexadecimal field wins when both exist, and a malformed one doesn't fall back to the
    // text.
    if (record.contains(hex_key)) {
        if (!record[hex_key].is_string()) return std::nullopt;
        const std::string hex = record[hex_key].get<std::string>();
        if (hex.size() % 2 != 0) return std::nullopt;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            const int high = hex_value_of(hex[i]);
            const int low = hex_value_of(hex[i + 1]);
            if (high < 0 || low < 0) return std::nullopt;
            // "c4" gives 12 * 16 + 4 = 196.
            bytes.push_back(static_cast<char>(high * 16 + low));
        }
    } else {
        if (!record.contains(key) || !record[key].is_string()) return std::nullopt;
        bytes = record[key].get<std::string>();
    }
    if (bytes.empty() || bytes.find('\0') != std::string::npos) return std::nullopt;
    return fs::path(bytes);
}

Result<> check_recordable(const fs::path& install) {
    json::Value record = json::Value::object();
    put_path(record, "install", install);
    const std::string text = record_text(record);
    const auto named = path_field(json::Value::parse(text, nullptr, false), "install");
    // The rest of a record (versions, uuid, digest) takes far less than a kilobyte.
    if (!named || *named != install || text.size() + 1024 > kRecordLimit) {
        return fail("无法在更新记录中保存安装目录 " + shown_path(install));
    }
    return {};
}

std::string record_text(const json::Value& record) {
    // Unescaped UTF-8 on one line; `replace` keeps dump() from throwing on invalid bytes.
    return record.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

}  // namespace tavrik::updates
