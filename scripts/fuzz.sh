#!/usr/bin/env bash
# Builds the fuzz targets (clang 16, libFuzzer, ASan and UBSan) in build/fuzz
# and runs them.
#
#   scripts/fuzz.sh NAME SECONDS  fuzzes one target; what it learns is kept in
#                                 build/fuzz/corpus/NAME for the next run
#   scripts/fuzz.sh --check       every target over its seeds and past findings,
#                                 then a fixed number of new inputs (the test
#                                 command's step); fails on any report
#   scripts/fuzz.sh --list        the target names
#
# A finding is saved under build/fuzz/artifacts/NAME/; once it is fixed, it
# goes to fuzz/regressions/NAME/ so that every later check runs it.
# fuzz/NAME/options, when present, holds libFuzzer flags for every run of
# the target, and may set -check_runs=N, the count of new inputs in a check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
jobs=${FUZZ_JOBS:-$(nproc)}
# New inputs per target in a check, unless its options say otherwise: about
# 10 to 20 s for the slower targets.
default_check_runs=20000

targets() {
  for dir in "$root"/fuzz/*/; do
    local name
    name=$(basename "$dir")
    [ -f "$dir/$name.cpp" ] && echo "$name"
  done
}

# Several runs may start at once; one builds while the others wait.
build_targets() {
  mkdir -p "$build"
  (
    flock 9
    CXX=clang++-16 cmake -S "$root/fuzz" -B "$build" -G Ninja -DTOVRA_WERROR=ON >/dev/null
    cmake --build "$build" -j "$jobs"
  ) 9>"$build/.build-lock"
}

# The target's options, one per output line; -check_runs is ours, not libFuzzer's.
options_of() {
  [ -f "$root/fuzz/$1/options" ] && tr ' ' '\n' <"$root/fuzz/$1/options" | grep . || true
}

# run_target NAME CORPUS_DIR LIBFUZZER_FLAGS...: the target's own options,
# seeds and regressions are added; the corpus folder comes first, so new
# inputs go there and never into the source tree.
run_target() {
  local name=$1 corpus=$2
  shift 2
  local options=() inputs=("$root/fuzz/$name/seeds")
  mapfile -t options < <(options_of "$name" | grep -v '^-check_runs=')
  [ -d "$root/fuzz/regressions/$name" ] && inputs+=("$root/fuzz/regressions/$name")
  mkdir -p "$corpus" "$build/artifacts/$name"
  # Targets that write files do it in a private folder; memory is faster than disk.
  TMPDIR=$( [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}" ) \
    "$build/fuzz_$name" "$corpus" "${inputs[@]}" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name/" "${options[@]}" "$@"
}

check_one() {
  local name=$1 scratch log runs
  scratch=$(mktemp -d)
  log="$build/logs/$name.log"
  runs=$(options_of "$name" | sed -n 's/^-check_runs=//p')
  mkdir -p "$build/logs"
  if run_target "$name" "$scratch" -runs="${runs:-$default_check_runs}" -seed=1 >"$log" 2>&1; then
    echo "fuzz $name: ok, $(grep -o 'cov: [0-9]*' "$log" | tail -1)"
    rm -rf "$scratch"
  else
    rm -rf "$scratch"
    echo "fuzz $name: FAILED (input in $build/artifacts/$name/)"
    tail -n 40 "$log"
    return 1
  fi
}

case "${1:-}" in
  --list)
    targets
    ;;
  --check)
    build_targets
    export -f options_of run_target check_one
    export root build default_check_runs
    targets | xargs -P "$jobs" -I{} bash -c 'check_one {}'
    ;;
  *)
    [ $# -eq 2 ] || { echo "usage: $0 NAME SECONDS | --check | --list" >&2; exit 2; }
    [ -f "$root/fuzz/$1/$1.cpp" ] || { echo "no fuzz target named $1 (see --list)" >&2; exit 2; }
    build_targets
    run_target "$1" "$build/corpus/$1" -max_total_time="$2"
    ;;
esac
