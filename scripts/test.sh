#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (X11 tests start their own Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
# Every include between the source folders points down.
scripts/check-includes.sh
scripts/install-deps.sh
scripts/build.sh
build_dir=${TAVRIK_BUILD_DIR:-build}
ctest --test-dir "$build_dir" --output-on-failure --timeout 600 -j "$(nproc)"
# Brief runs of the fuzz targets, when the project has them.
if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh
fi
# Every test once more under AddressSanitizer and UndefinedBehaviorSanitizer.
scripts/sanitize.sh
