#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (X11 tests start their own Xvfb), then
# the fuzz targets briefly and every test once more under the sanitizers. Prints the time of each
# stage as it ends and all of them at the end.
#   TAVRIK_DEBUG_INFO  debug information of the test build: lines (default), none, or full
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/stage.sh
export TAVRIK_STAGE_LOG
TAVRIK_STAGE_LOG=$(mktemp)
trap 'echo "stage times:"; cat "$TAVRIK_STAGE_LOG"; rm -f "$TAVRIK_STAGE_LOG"' EXIT
debug_info=${TAVRIK_DEBUG_INFO:-lines}
[ "$debug_info" = full ] && debug_info=

# Every include between the source folders points down.
stage includes scripts/check-includes.sh
stage install-deps scripts/install-deps.sh
# The benchmarks are compiled in the sanitizer stage, where they compile fastest (their figures
# come from the program's own build, scripts/run.sh).
stage build scripts/build.sh -DTAVRIK_DEBUG_INFO="$debug_info" -DTAVRIK_BUILD_BENCH=OFF
build_dir=${TAVRIK_BUILD_DIR:-build}
stage ctest ctest --test-dir "$build_dir" --output-on-failure --timeout 600 -j "$(nproc)"
# Brief runs of the fuzz targets, when the project has them.
if [ -x scripts/fuzz.sh ]; then
  stage fuzz scripts/fuzz.sh
fi
# Every test once more under AddressSanitizer and UndefinedBehaviorSanitizer (it prints the
# times of its build and its test run).
scripts/sanitize.sh
