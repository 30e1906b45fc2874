#!/usr/bin/env bash
# Builds the logic tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TAVRIK_SANITIZE_DIR:-build-asan}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIK_SANITIZE=ON -DTAVRIK_BUILD_BENCH=OFF >/dev/null
targets=()
for t in tavrik_core_tests tavrik_updates_tests tavrik_gamesettings_tests; do
  if cmake --build "$build_dir" --target help | grep -q "^$t:"; then targets+=("$t"); fi
done
cmake --build "$build_dir" --parallel "$(nproc)" --target "${targets[@]}"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir "$build_dir" --output-on-failure -R '^(core|updates|gamesettings)$' -j "$(nproc)"
