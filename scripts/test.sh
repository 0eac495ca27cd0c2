#!/usr/bin/env bash
# Builds the shell and runs every test: all of them in a warnings-as-errors
# build under a private Xvfb, the display-free ones again under ASan and UBSan,
# and every fuzz target briefly over its seeds and past findings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/setup-deps.sh"

build() { # folder, extra cmake options...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVRA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build "$root/build/ci"
build "$root/build/asan" -DTOVRA_SANITIZE=ON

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
"$root/scripts/check-layers.py" || status=1
(cd "$root/build/ci" && ctest --output-on-failure -j "$jobs" -L pure) || status=1
# A window test may be starved by its neighbours' first WebKit start; one retry
# tells that apart from a real failure, which fails both times.
(cd "$root/build/ci" && ctest --output-on-failure -j "$jobs" -L gui --repeat until-pass:2) || status=1
(cd "$root/build/asan" && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs" -L pure) || status=1
"$root/scripts/fuzz.sh" --check || status=1
exit $status
