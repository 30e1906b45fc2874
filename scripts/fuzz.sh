#!/usr/bin/env bash
# Builds the libFuzzer targets listed in fuzz/targets with clang and runs them briefly, each
# seeded from fuzz/corpus/<target>. Fails on any crash, leak, timeout or failed property; the
# input that failed is left in build-fuzz/ (turn it into a case of the area's tests).
#   FUZZ_TOTAL_SECONDS  run time of the whole stage, shared by the targets, which run one per core
#                       at a time (default 45)
#   FUZZ_TARGETS        run only these targets (space-separated names)
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=${FUZZ_CXX:-clang++-19}
total=${FUZZ_TOTAL_SECONDS:-45}
out=build-fuzz

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found (scripts/install-deps.sh installs clang-19)" >&2
  exit 1
fi

declare -A sources=()
targets=()
while read -r name srcs; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
  targets+=("$name")
  sources[$name]=$srcs
done < fuzz/targets
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets" >&2; exit 1; }
cores=$(nproc)
seconds=$(( total * cores / ${#targets[@]} ))
[ "$seconds" -ge 5 ] || seconds=5

# Line tables (-g1) are all the crash reports need.
flags=(-std=c++2b -O1 -g1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I src -I fuzz)
link_flags=()
if command -v mold >/dev/null; then link_flags+=(-fuse-ld=mold); fi
mkdir -p "$out/obj"

# Each project source once, then one program per target.
declare -A objs=()
for t in "${targets[@]}"; do
  for src in ${sources[$t]}; do
    [[ "$src" == -l* ]] && continue  # a system library, linked below
    obj="$out/obj/$(echo "$src" | tr / _).o"
    if [ -z "${objs[$src]:-}" ]; then
      objs[$src]=$obj
      "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj" &
    fi
  done
done
wait
for t in "${targets[@]}"; do
  linked=()
  for src in ${sources[$t]}; do
    if [[ "$src" == -l* ]]; then linked+=("$src"); else linked+=("${objs[$src]}"); fi
  done
  "$cxx" "${flags[@]}" "${link_flags[@]}" "fuzz/$t.cpp" "${linked[@]}" -o "$out/$t" &
done
wait

# The targets run side by side, one per core.
run_target() {
  local t=$1 work="$out/corpus/$1"
  mkdir -p "$work" "fuzz/corpus/$t"
  "$out/$t" "$work" "fuzz/corpus/$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$out/$t-" 2>"$out/$t.log"
}
declare -A pids=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do wait -n || true; done
  echo "fuzz: $t for ${seconds}s"
  run_target "$t" &
  pids[$t]=$!
done
failed=0
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$out/$t.log" | sed "s/^/fuzz: $t /"
  else
    tail -n 60 "$out/$t.log" >&2
    echo "fuzz: $t failed; see $out/$t.log" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz: all targets ran without a failure"
