#!/usr/bin/env bash
# HTTP throughput of the status endpoint against nginx serving the same answer as a static file,
# and what heavy work and big uploads do to the service.
#
# Builds vela-service and vela-accounts (Release, in their own build directory), starts the service
# in the foreground under a temporary home on a free loopback port, fetches one answer of
# GET /rova/2.3/api/status?elements=basic, and lets nginx (one worker, configuration in the same
# temporary directory) serve a file of exactly that content. wrk then loads both over keep-alive
# connections, first with 1 and then with 50 connections, and the script prints requests per
# second, latency percentiles and the ratio ours / nginx.
#
# Then, against the service alone:
# - the peak resident memory of the service while 48 clients upload a 31 MiB PNG each at once;
# - the status p99 at 1 connection, once on its own and once while 8 clients fetch full-size
#   previews of a 12-megapixel photo back to back, with the difference.
#
# Environment: VELA_BENCH_BUILD_DIR (build directory, default /tmp/vela-bench-http-build),
# VELA_BENCH_SECONDS (duration of each wrk run, default 5).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELA_BENCH_BUILD_DIR:-${TMPDIR:-/tmp}/vela-bench-http-build}
seconds=${VELA_BENCH_SECONDS:-5}
status_path="/rova/2.3/api/status?elements=basic"

for tool in wrk nginx curl python3 /usr/bin/convert; do
    command -v "$tool" >/dev/null || { echo "bench/http: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target vela-service vela-accounts >/dev/null

source "$root/bench/servers.sh" http

# ---- Our service -------------------------------------------------------------------------------
vela_port=$(free_port)
make_service_home "$vela_port"
printf 'bench password\n' | env "${home_env[@]}" "$build/bin/vela-accounts" add-account bench >/dev/null
access_key=$(env "${home_env[@]}" "$build/bin/vela-accounts" add-client "bench/http" 2>/dev/null)
# Its memory is read below.
start_service
vela_url="http://127.0.0.1:$vela_port$status_path"
wait_for "$vela_url"

# ---- nginx with a static copy of the answer ----------------------------------------------------
nginx_port=$(free_port)
mkdir -p "$work/www/rova/2.3/api"
curl -s "$vela_url" >"$work/www/rova/2.3/api/status"
chmod -R a+rX "$work/www"
answer_bytes=$(wc -c <"$work/www/rova/2.3/api/status")
start_nginx "server { listen 127.0.0.1:$nginx_port; root $work/www; }"
nginx_url="http://127.0.0.1:$nginx_port$status_path"
wait_for "$nginx_url"
nginx_bytes=$(curl -s "$nginx_url" | wc -c)
if [ "$nginx_bytes" != "$answer_bytes" ]; then
    echo "bench/http: nginx serves $nginx_bytes bytes, the service $answer_bytes" >&2
    exit 1
fi

# ---- Load -----------------------------------------------------------------------------------------
source "$root/bench/http/wrk.sh"

echo "GET $status_path, $answer_bytes bytes per answer, keep-alive, ${seconds}s per run"
printf '%-12s %-8s %12s %9s %9s %9s %9s\n' connections server "requests/s" "p50 ms" "p75 ms" "p90 ms" "p99 ms"
for connections in 1 50; do
    threads=$([ "$connections" -eq 1 ] && echo 1 || echo 2)
    read -r vela_rps vela_p50 vela_p75 vela_p90 vela_p99 < <(measure "$vela_url" "$connections" "$threads")
    read -r nginx_rps nginx_p50 nginx_p75 nginx_p90 nginx_p99 < <(measure "$nginx_url" "$connections" "$threads")
    printf '%-12s %-8s %12.0f %9.3f %9.3f %9.3f %9.3f\n' "$connections" vela "$vela_rps" \
        "$vela_p50" "$vela_p75" "$vela_p90" "$vela_p99"
    printf '%-12s %-8s %12.0f %9.3f %9.3f %9.3f %9.3f\n' "$connections" nginx "$nginx_rps" \
        "$nginx_p50" "$nginx_p75" "$nginx_p90" "$nginx_p99"
    awk -v c="$connections" -v ours="$vela_rps" -v theirs="$nginx_rps" -v p50a="$vela_p50" -v p50b="$nginx_p50" \
        -v p99a="$vela_p99" -v p99b="$nginx_p99" 'BEGIN {
            printf "%-12s ratio ours/nginx: requests/s %.3f, p50 latency %.2f, p99 latency %.2f\n",
                c, ours / theirs, (p50b > 0 ? p50a / p50b : 0), (p99b > 0 ? p99a / p99b : 0)
        }'
done

# ---- A login for the API ----------------------------------------------------------------------
api="http://127.0.0.1:$vela_port/rova/2.3/api"
log_in() {
    curl -s -X POST "$api/account/session" -H 'Content-Type: application/json' \
        -d "{\"login\":\"bench\",\"password\":\"bench password\",\"apiAccessKey\":\"$access_key\"}" \
        | python3 -c 'import json, sys; print(json.load(sys.stdin)["session"]["rovaId"])'
}

# ---- Memory while 48 clients upload 31 MiB each (first, while the service is fresh) --------------
# Noise in 8 bits per channel, stored without compression: 3300 x 3300 pixels make 31 MiB.
/usr/bin/convert -size 3300x3300 xc: +noise Random -depth 8 -define png:compression-level=0 "$work/big.png"
upload_bytes=$(wc -c <"$work/big.png")
rova_id=$(log_in)
echo 5 >"/proc/$service_pid/clear_refs" 2>/dev/null || true
rss_before=$(awk '/VmRSS/ { print $2 }' "/proc/$service_pid/status")
uploaders=()
for i in $(seq 48); do
    curl -s -o "$work/upload-$i.out" -w '%{http_code}\n' -X POST "$api/photos/big-$i.png" -H "rovaId: $rova_id" \
        -H 'Content-Type: image/png' --data-binary @"$work/big.png" >"$work/upload-$i.status" &
    uploaders+=($!)
done
wait "${uploaders[@]}"
stored=$(cat "$work"/upload-*.status | grep -c '^200$' || true)
peak=$(awk '/VmHWM/ { print $2 }' "/proc/$service_pid/status")
echo
awk -v n=48 -v bytes="$upload_bytes" -v ok="$stored" -v before="$rss_before" -v peak="$peak" 'BEGIN {
    printf "48 parallel uploads of a %.1f MiB PNG: %d stored, resident memory %.0f MiB before, peak %.0f MiB\n",
        bytes / 1048576, ok, before / 1024, peak / 1024
}'

# ---- Status while previews are rendered ------------------------------------------------------------
rova_id=$(log_in)
/usr/bin/convert -size 4000x3000 plasma:fractal -quality 90 "$work/photo.jpg"
upload_status=$(curl -s -o /dev/null -w '%{http_code}' -X POST "$api/photos/photo.jpg" -H "rovaId: $rova_id" \
    -H 'Content-Type: image/jpeg' --data-binary @"$work/photo.jpg")
[ "$upload_status" = 200 ] || { echo "bench/http: the photo upload answered $upload_status" >&2; exit 1; }

preview_url="$api/photos/photo.jpg?rovaId=$rova_id&cutMode=circle.svg"
first_preview=$(curl -s -o "$work/preview.png" -w '%{http_code} %{time_total}' "$preview_url")
read -r _ _ _ _ alone_p99 < <(measure "$vela_url" 1 1)
# Each previewer fetches full-size previews back to back until the run is over (bounded by time).
previewers=()
for _ in $(seq 8); do
    (
        end=$((SECONDS + seconds + 2))
        while [ $SECONDS -lt $end ]; do curl -s -o /dev/null "$preview_url"; done
    ) &
    previewers+=($!)
done
sleep 1
read -r _ _ _ _ busy_p99 < <(measure "$vela_url" 1 1)
wait "${previewers[@]}"
echo
echo "GET status at 1 connection while 8 clients fetch full-size previews of a 4000x3000 JPEG"
echo "(one preview alone: ${first_preview#* } s):"
awk -v a="$alone_p99" -v b="$busy_p99" 'BEGIN {
    printf "status p99 without previews %.3f ms, with 8 previews %.3f ms, difference %.3f ms\n", a, b, b - a
}'

# ---- A wrong password against an unknown login ----------------------------------------------------
# Each attempt from an address of its own, so that the login throttle does not step in.
login_time() {
    local login=$1 password=$2 address=$3
    curl -s -o /dev/null -w '%{time_total}\n' --interface "$address" -X POST "$api/account/session" \
        -H 'Content-Type: application/json' \
        -d "{\"login\":\"$login\",\"password\":\"$password\",\"apiAccessKey\":\"$access_key\"}"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] * 1000 }'; }
wrong_ms=$(for i in $(seq 9); do login_time bench "not the password" "127.0.0.$((20 + i))"; done | median)
unknown_ms=$(for i in $(seq 9); do login_time nobody "not the password" "127.0.0.$((40 + i))"; done | median)
echo
awk -v a="$wrong_ms" -v b="$unknown_ms" 'BEGIN {
    printf "failed login, median of 9: wrong password %.1f ms, unknown login %.1f ms, ratio %.2f\n", a, b, a / b
}'
