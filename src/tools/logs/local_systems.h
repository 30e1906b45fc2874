#pragma once

#include <cstdint>
#include <filesystem>

#include "tools/logs/chat_message.h"

// Where each character is: the system named by the newest "Channel changed to Local"
// message of its Local chat logs. The toolbox's chat-log poll and the local warning's
// Local-systems loop each call this with a cache of their own.
namespace tavrik::tools::logs {

inline constexpr std::uint64_t kMaxLocalLogBytes = 67'108'864;  // 64 MiB

// Reads the Local logs of `dir` ("local_*.txt" or "本地_*.txt", regular files of at most
// 64 MiB) and returns character name to system name. A file is read again only when its
// size or last-write time changed; only its complete lines count, so a line the game is
// still writing is read at a later call. For a character with fixes in several files the
// strictly newest wins, then the file first in name order. Never fails: a folder that
// cannot be listed gives an empty map and leaves the cache as it was.
LocalSystems track_local_systems(LocalLogCache& cache, const std::filesystem::path& dir);

}  // namespace tavrik::tools::logs
