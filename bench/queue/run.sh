#!/usr/bin/env bash
# GET /queue (the finished orders) with 10, 1000 and 10,000 finished order folders, against nginx
# listing the same queue directory as JSON (autoindex), and the listing the queue does to find
# its next order against the listing of every folder with its modification time.
#
# Builds vela-service and the listing benchmark (Release, in their own build directory), starts
# the service in the foreground under a temporary home on a free loopback port with its queue in
# the temporary directory, fills the queue with finished orders and times RUNS requests (median,
# after one request that may fill caches) on each side.
#
# Environment: VELA_BENCH_BUILD_DIR (build directory, default /tmp/vela-bench-queue-build).
# Usage: bench/queue/run.sh [RUNS]
set -euo pipefail

runs=${1:-9}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELA_BENCH_BUILD_DIR:-${TMPDIR:-/tmp}/vela-bench-queue-build}

for tool in nginx curl python3; do
    command -v "$tool" >/dev/null || { echo "bench/queue: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELA_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vela-service vela-bench-queuelisting >/dev/null

source "$root/bench/servers.sh" queue

queue="$work/queue"
mkdir -p "$queue"

# ---- Our service -------------------------------------------------------------------------------
vela_port=$(free_port)
make_service_home "$vela_port" "queuePath=$queue"
start_service
vela_url="http://127.0.0.1:$vela_port/rova/2.3/api/queue"
wait_for "$vela_url"

# ---- nginx listing the same directory ------------------------------------------------------------
nginx_port=$(free_port)
start_nginx "server {
        listen 127.0.0.1:$nginx_port;
        location /queue/ { alias $queue/; autoindex on; autoindex_format json; }
    }"
nginx_url="http://127.0.0.1:$nginx_port/queue/"
wait_for "$nginx_url"

request_ms() {
    curl -s -o /dev/null -w '%{time_total}\n' "$1" | awk '{ printf "%.2f\n", $1 * 1000 }'
}

# Median time in milliseconds of RUNS requests, after one that is not counted.
median_request_ms() {
    local url=$1
    curl -s -o /dev/null "$url"
    for ((i = 0; i < runs; ++i)); do
        request_ms "$url"
    done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

echo "GET /queue against nginx's JSON listing of the same directory (median of $runs, milliseconds;"
echo "first: the first request after the folders were added, which reads the new ones):"
printf '%-10s %12s %10s %10s %10s %10s\n' folders "answer bytes" first ours nginx "ours/nginx"
for finished in 10 1000 10000; do
    python3 "$root/bench/queue/folders.py" "$queue" "$finished"
    first_ms=$(request_ms "$vela_url")
    listed=$(curl -s "$vela_url" | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')
    [ "$listed" = "$finished" ] || { echo "bench/queue: GET /queue lists $listed orders of $finished" >&2; exit 1; }
    bytes=$(curl -s "$vela_url" | wc -c)
    ours_ms=$(median_request_ms "$vela_url")
    nginx_ms=$(median_request_ms "$nginx_url")
    printf '%-10s %12d %10.2f %10.2f %10.2f %10.2f\n' "$finished" "$bytes" "$first_ms" "$ours_ms" "$nginx_ms" \
        "$(awk -v a="$ours_ms" -v b="$nginx_ms" 'BEGIN { print a / b }')"
done

# ---- The queue's own listing ---------------------------------------------------------------------
echo
echo "Finding the next pending order among N finished ones (3 pending), median of $runs, milliseconds:"
listing="$work/listing"
mkdir -p "$listing"
for finished in 10 1000 10000; do
    python3 "$root/bench/queue/folders.py" "$listing" "$finished" 3
    "$build/bin/vela-bench-queuelisting" "$listing" "$runs"
done
