#!/usr/bin/env bash
# What serving "/metrics" costs against serving the status ("/status?elements=basic"), on the same
# service, connection and load: both answers are prepared as things happen, so a scrape should cost
# no more than a status request.
#
# Builds vela-service (Release, in its own build directory), starts it in the foreground under a
# temporary home on a free loopback port (no devices attached: the status and the metrics show
# what a service waiting for its devices shows), and loads both paths with wrk over keep-alive
# connections, 1 and then 50 of them, alternating the paths. Prints requests per second and
# latency percentiles of each, and the ratios metrics / status.
#
# Environment: VELA_BENCH_BUILD_DIR (build directory, default /tmp/vela-bench-http-build),
# VELA_BENCH_SECONDS (duration of each wrk run, default 5).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELA_BENCH_BUILD_DIR:-${TMPDIR:-/tmp}/vela-bench-http-build}
seconds=${VELA_BENCH_SECONDS:-5}
status_path="/rova/2.3/api/status?elements=basic"
metrics_path="/metrics"

for tool in wrk curl python3; do
    command -v "$tool" >/dev/null || { echo "bench/http: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target vela-service >/dev/null

source "$root/bench/servers.sh" http

port=$(free_port)
make_service_home "$port"
start_service
status_url="http://127.0.0.1:$port$status_path"
metrics_url="http://127.0.0.1:$port$metrics_path"
wait_for "$status_url"
wait_for "$metrics_url"
status_bytes=$(curl -s "$status_url" | wc -c)
metrics_bytes=$(curl -s "$metrics_url" | wc -c)
metrics_type=$(curl -s -o /dev/null -w '%{content_type}' "$metrics_url")

source "$root/bench/http/wrk.sh"

echo "GET $metrics_path ($metrics_bytes bytes, $metrics_type) against GET $status_path ($status_bytes bytes),"
echo "keep-alive, ${seconds}s per run"
printf '%-12s %-8s %12s %9s %9s\n' connections path "requests/s" "p50 ms" "p99 ms"
for connections in 1 50; do
    threads=$([ "$connections" -eq 1 ] && echo 1 || echo 2)
    read -r status_rps status_p50 _ _ status_p99 < <(measure "$status_url" "$connections" "$threads")
    read -r metrics_rps metrics_p50 _ _ metrics_p99 < <(measure "$metrics_url" "$connections" "$threads")
    printf '%-12s %-8s %12.0f %9.3f %9.3f\n' "$connections" status "$status_rps" "$status_p50" "$status_p99"
    printf '%-12s %-8s %12.0f %9.3f %9.3f\n' "$connections" metrics "$metrics_rps" "$metrics_p50" "$metrics_p99"
    awk -v c="$connections" -v m="$metrics_rps" -v s="$status_rps" -v p50m="$metrics_p50" -v p50s="$status_p50" \
        -v p99m="$metrics_p99" -v p99s="$status_p99" 'BEGIN {
            printf "%-12s ratio metrics/status: requests/s %.3f, p50 latency %.2f, p99 latency %.2f\n",
                c, m / s, (p50s > 0 ? p50m / p50s : 0), (p99s > 0 ? p99m / p99s : 0)
        }'
done
