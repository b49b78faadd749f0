#!/usr/bin/env bash
# What the syncs that make an order durable before its answer cost: one order stored as the API
# stores it (a picture upload, "order.json", the folder moved into the queue), with the syncs and
# without, alternating, for a small and a phone-sized picture. The directory must lie on the disk
# the service uses (not a tmpfs, where a sync costs nothing).
#
# Environment: VELA_BENCH_BUILD_DIR (build directory, default /tmp/vela-bench-durability-build),
# VELA_BENCH_DIR (where the orders are written, default a new directory below $HOME).
# Usage: bench/durability/run.sh [ORDERS]
set -euo pipefail

orders=${1:-25}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELA_BENCH_BUILD_DIR:-${TMPDIR:-/tmp}/vela-bench-durability-build}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELA_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vela-bench-ordersync >/dev/null

work=$(mktemp -d "${VELA_BENCH_DIR:-$HOME}/vela-bench-durability.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "One order stored on $(df -T "$work" | awk 'NR == 2 { print $2 }') ($work), median of $orders:"
for bytes in 200000 4000000; do
    rm -rf "${work:?}"/*
    "$build/bin/vela-bench-ordersync" "$work" "$orders" "$bytes"
done
