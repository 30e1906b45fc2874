#pragma once

// What the preparation tests set up: a tiny model trained by Debian's Python, archives of
// it, the fake `uv` in a pretend home folder, and a loopback server for the downloads.

#include <gtest/gtest.h>
#include <sodium.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/process.h"
#include "support/temp_dir.h"

namespace tavrik::test {

namespace fs = std::filesystem;

inline std::string sha256_of_file(const fs::path& path) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Trains the tiny model into `folder` (make_tiny_model.py).
inline void make_tiny_model(const fs::path& folder) {
    process::Command command{"/usr/bin/python3", {TAVRIK_OFFLINE_TOOLS "/make_tiny_model.py", folder.string()}, {}, {}};
    auto run = process::run(command);
    ASSERT_TRUE(run && run->status.success()) << (run ? run->err : run.error().full_text());
}

struct ArchiveEntry {
    std::string name;
    fs::path file;      // content from this file, or
    std::string bytes;  // these bytes
};

// Writes a zip of the entries, stored without compression; with `exact_size` a stored
// padding entry (which the installation skips) makes the file exactly that long.
inline void write_model_archive(const fs::path& path, const std::vector<ArchiveEntry>& entries,
                                std::uint64_t exact_size = 0) {
    auto write = [&](std::uint64_t padding) {
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(archive, nullptr);
        auto add = [&](const std::string& name, zip_source_t* source) {
            const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW);
            ASSERT_GE(index, 0);
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        };
        for (const auto& entry : entries) {
            if (!entry.file.empty()) {
                add(entry.name, zip_source_file(archive, entry.file.c_str(), 0, 0));
            } else {
                add(entry.name, zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0));
            }
        }
        std::string pad;
        if (exact_size != 0) {
            pad.assign(padding, '\0');
            add("translate-en_zh-1_9/padding.bin", zip_source_buffer(archive, pad.data(), pad.size(), 0));
        }
        ASSERT_EQ(zip_close(archive), 0);
    };
    write(0);
    if (exact_size == 0) return;
    const std::uint64_t bare = fs::file_size(path);
    ASSERT_LT(bare, exact_size);
    write(exact_size - bare);
    ASSERT_EQ(fs::file_size(path), exact_size);
}

// The entries of a model folder made by make_tiny_model, below the archive's top folder.
inline std::vector<ArchiveEntry> model_entries(const fs::path& folder) {
    std::vector<ArchiveEntry> entries;
    for (const char* name : {"metadata.json", "sentencepiece.model", "README.md", "model/model.bin",
                             "model/config.json", "model/shared_vocabulary.json"}) {
        entries.push_back({std::string("translate-en_zh-1_9/") + name, folder / name, {}});
    }
    return entries;
}

// Puts the fake uv at <home>/.local/bin/uv with its configuration.
inline void install_fake_uv(const fs::path& home, const std::string& mode = "") {
    const fs::path bin = home / ".local/bin";
    fs::create_directories(bin);
    fs::copy_file(TAVRIK_OFFLINE_TOOLS "/fake_uv.py", bin / "uv", fs::copy_options::overwrite_existing);
    write_text(bin / "uv.json", nlohmann::json{{"mode", mode}, {"standin", TAVRIK_OFFLINE_TOOLS "/standin"}}.dump());
}

inline std::vector<nlohmann::json> fake_uv_calls(const fs::path& home) {
    std::vector<nlohmann::json> calls;
    std::ifstream in(home / ".local/bin/uv.log");
    for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::json::parse(line));
    return calls;
}

}  // namespace tavrik::test
