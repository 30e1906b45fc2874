#!/usr/bin/env bash
# Builds every test program with AddressSanitizer and UndefinedBehaviorSanitizer and runs them;
# the benchmarks are compiled here too, not run. Line tables (-g1) are enough for the sanitizers'
# reports. It is built with clang, which compiles it in half the time GCC takes (the fuzz stage
# installs clang anyway), so the code is also compiled by both compilers; TAVRIK_SANITIZE_CXX=c++
# uses GCC.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/stage.sh
build_dir=${TAVRIK_SANITIZE_DIR:-build-asan}
cxx=${TAVRIK_SANITIZE_CXX:-clang++-19}
command -v "$cxx" >/dev/null || { echo "sanitize: $cxx not found (scripts/install-deps.sh installs clang-19)" >&2; exit 1; }
cc=${cxx/clang++/clang}
cc=${cc/c++/cc}
build() {  # (run under ||, where set -e does not act: hence the &&)
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIK_SANITIZE=ON -DTAVRIK_BUILD_BENCH=ON \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DTAVRIK_DEBUG_INFO=lines >/dev/null &&
    cmake --build "$build_dir" --parallel "$(nproc)"
}
stage sanitizer-build build
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
stage sanitizer-ctest ctest --test-dir "$build_dir" --output-on-failure --timeout 600 -j "$(nproc)"
