#!/usr/bin/env bash
# Builds the shell and the dev engine with the dev preset (build/dev) and
# runs the shell against that engine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
cd "$root"
cmake --preset dev >/dev/null
cmake --build --preset dev --target tovra dev-engine
exec "$root/build/dev/tovra" "$@"
