#pragma once

#include <filesystem>

#include "core/error.h"
#include "pulse/sound.h"

namespace tavrik::test {

// Writes the tones as a compressed sound file with FFmpeg's encoders, the kind chosen by
// the extension: .mp3 (LAME) or .wma (Windows Media Audio 2 in ASF), at 128 kbit/s.
Result<> encode_sound(const std::filesystem::path& path, const ToneSequence& tones);

// Puts an ID3v2.3 tag with a front cover picture (`picture`, of the MIME type given) before
// the file's bytes, as a tagging program does to an MP3.
void add_cover_picture(const std::filesystem::path& path, const std::string& mime, const std::string& picture);

}  // namespace tavrik::test
