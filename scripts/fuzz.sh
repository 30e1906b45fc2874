#!/usr/bin/env bash
# Builds the libFuzzer targets of the game settings codec with clang and runs each briefly,
# seeded from fuzz/corpus/<target>. Fails on any crash, leak, timeout or failed property; the
# input that failed is left in build-fuzz/ (turn it into a case of tests/gamesettings).
#   FUZZ_SECONDS  run time of each target (default 25)
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=${FUZZ_CXX:-clang++-19}
seconds=${FUZZ_SECONDS:-25}
out=build-fuzz
targets=(gamesettings_decode gamesettings_roundtrip gamesettings_merge)

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found (scripts/install-deps.sh installs clang-19)" >&2
  exit 1
fi

flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I src -I fuzz)
mkdir -p "$out/obj"

# The library once, then one program per target.
objs=()
for src in src/gamesettings/*.cpp src/core/error.cpp; do
  obj="$out/obj/$(echo "$src" | tr / _).o"
  objs+=("$obj")
  "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj" &
done
wait
for t in "${targets[@]}"; do
  "$cxx" "${flags[@]}" "fuzz/$t.cpp" "${objs[@]}" -o "$out/$t" &
done
wait

for t in "${targets[@]}"; do
  work="$out/corpus/$t"
  mkdir -p "$work"
  echo "fuzz: $t for ${seconds}s"
  "$out/$t" "$work" "fuzz/corpus/$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$out/$t-" 2>"$out/$t.log" \
    || { tail -n 60 "$out/$t.log" >&2; echo "fuzz: $t failed; see $out/$t.log" >&2; exit 1; }
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$out/$t.log" | sed "s/^/fuzz: $t /"
done
echo "fuzz: all targets ran without a failure"
