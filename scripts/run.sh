#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DTAVRIK_BUILD_BENCH=ON
exec "${TAVRIK_BUILD_DIR:-build}/src/tavrik" "$@"
