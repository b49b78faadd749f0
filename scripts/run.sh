#!/usr/bin/env bash
# Builds Vela Service and runs it in the foreground.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELA_BUILD_DIR:-$root/build/release}
"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target vela-service vela-accounts

exec "$build/bin/vela-service" -exec "$@"
