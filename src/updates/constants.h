#pragma once

#include <cstdint>
#include <string_view>

// What the updater and its release packages agree on.
namespace tavrik::updates {

// The log target of the updater.
inline constexpr const char* kLogTarget = "tavrik::updates";

inline constexpr std::string_view UPDATE_PRODUCT = "tavrik-tools";
inline constexpr std::string_view UPDATE_TARGET = "x86_64-unknown-linux-gnu";

// The program file of an installation: one of two names.
inline constexpr std::string_view kEntryNames[] = {"Tavrik-Tools", "Vessik百宝箱"};
// The single root folder of a bundle zip.
inline constexpr std::string_view kBundleRoot = "Tavrik-Tools";

// Size limits, in bytes.
inline constexpr std::uint64_t kManifestLimit = 1'048'576;        // latest.json
inline constexpr std::uint64_t kBundleManifestLimit = 8'388'608;  // bundle.json
inline constexpr std::uint64_t kBundleZipLimit = 536'870'912;     // bundle.zip
inline constexpr std::uint64_t kBundleFileLimit = 2'147'483'648;  // one file of a bundle
inline constexpr std::uint64_t kUnpackedLimit = 2'147'483'648;    // all entries of a zip
inline constexpr std::size_t kMaxBundleFiles = 20'000;
inline constexpr std::size_t kMaxZipEntries = 20'000;

}  // namespace tavrik::updates
