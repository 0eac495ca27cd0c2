#!/usr/bin/env bash
# Builds the shell and runs every test: all of them in a warnings-as-errors
# build under a private Xvfb, the display-free ones again under ASan and UBSan,
# and every fuzz target briefly over its seeds and past findings.
# TOVRA_JOBS sets how many compilers and tests run at once (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TOVRA_JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "TOVRA_JOBS must be a positive number, not '$jobs'" >&2; exit 2; }
"$root/scripts/setup-deps.sh"
cd "$root"

build() { # preset
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

build ci
build asan

# A display of our own so window tests never touch the user's session.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; rm -f "$display_file"' EXIT
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.05; done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$display_file")"
unset WAYLAND_DISPLAY

status=0
scripts/check-layers.py || status=1
ctest --preset ci -j "$jobs" -L pure || status=1
ctest --preset ci -j "$jobs" -L gui || status=1
ctest --preset asan -j "$jobs" || status=1
scripts/fuzz.sh --check || status=1
exit $status
