#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/process.h"

namespace tavrik::test {

// The probe program the process tests start (probe.cpp).
inline const std::filesystem::path kProbe = TAVRIK_PROCESS_PROBE;

inline process::Command probe(std::vector<std::string> args) { return process::Command{kProbe, std::move(args), {}, {}}; }

}  // namespace tavrik::test
