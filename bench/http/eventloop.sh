#!/usr/bin/env bash
# Whether a request holds up every other client: GET /rova/2.3/api/status?elements=basic at one
# connection while other work goes on beside it.
#
# Builds vela-service and vela-accounts (Release, in their own build directory), fills a queue
# directory with 10,000 finished orders, starts the service in the foreground under a temporary
# home on a free loopback port with that queue, and lets nginx (one worker) serve a file of the
# status answer and take uploads by PUT (its DAV module writes each body into a file and renames
# it over the earlier one, as the service does with an upload of a name it has). Then:
# - the first GET /queue after the start, which reads every finished order, while wrk loads the
#   status: how long the listing took, and the status p99 and slowest request beside it, against
#   the status alone;
# - the status p99 on each server, alone and while four clients upload a 30 MB PNG back to back
#   (to the service as a session's photo, to nginx by PUT), the servers taking turns for ROUNDS
#   rounds, and the ratio ours / nginx of the medians;
# - the processor time the event loop (the service's main thread, nginx's one worker) spends per
#   30 MB upload, four clients uploading five each: unlike the latencies above it hardly depends on
#   what else the machine runs.
#
# Environment: VELA_BENCH_BUILD_DIR (build directory, default /tmp/vela-bench-http-build),
# VELA_BENCH_SECONDS (duration of each wrk run, default 5), VELA_BENCH_ROUNDS (default 3).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELA_BENCH_BUILD_DIR:-${TMPDIR:-/tmp}/vela-bench-http-build}
seconds=${VELA_BENCH_SECONDS:-5}
rounds=${VELA_BENCH_ROUNDS:-3}
status_path="/rova/2.3/api/status?elements=basic"
finished_orders=10000
uploaders=4

for tool in wrk nginx curl python3 /usr/bin/convert; do
    command -v "$tool" >/dev/null || { echo "bench/http: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 8 --target vela-service vela-accounts >/dev/null

source "$root/bench/servers.sh" http
source "$root/bench/http/wrk.sh"

# ---- Our service, with a queue of finished orders it has not read yet ----------------------------
queue="$work/queue"
mkdir -p "$queue"
python3 "$root/bench/queue/folders.py" "$queue" "$finished_orders"
vela_port=$(free_port)
make_service_home "$vela_port" "queuePath=$queue"
printf 'bench password\n' | env "${home_env[@]}" "$build/bin/vela-accounts" add-account bench >/dev/null
access_key=$(env "${home_env[@]}" "$build/bin/vela-accounts" add-client "bench/http" 2>/dev/null)
start_service
api="http://127.0.0.1:$vela_port/rova/2.3/api"
vela_url="http://127.0.0.1:$vela_port$status_path"
wait_for "$vela_url"

# ---- nginx with a static copy of the status and a folder that takes uploads ------------------------
nginx_port=$(free_port)
mkdir -p "$work/www/rova/2.3/api" "$work/www/uploads"
curl -s "$vela_url" >"$work/www/rova/2.3/api/status"
chmod -R a+rX "$work/www"
# Its worker may run as another user.
chmod a+rwx "$work/www/uploads"
start_nginx "server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
        location /uploads/ { dav_methods PUT; client_max_body_size 64m; }
    }"
nginx_url="http://127.0.0.1:$nginx_port$status_path"
wait_for "$nginx_url"

# ---- The first GET /queue beside the status ----------------------------------------------------------
read -r _ _ _ _ alone_p99 alone_max < <(measure_with_max "$vela_url" 1 1)
measure_with_max "$vela_url" 1 1 >"$work/beside-queue" &
loader=$!
sleep 1
queue_ms=$(curl -s -o "$work/queue.json" -w '%{time_total}' "$api/queue" | awk '{ printf "%.1f", $1 * 1000 }')
wait "$loader"
read -r _ _ _ _ beside_p99 beside_max <"$work/beside-queue"
listed=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))))' "$work/queue.json")
[ "$listed" = "$finished_orders" ] || { echo "bench/http: GET /queue lists $listed orders of $finished_orders" >&2; exit 1; }
second_ms=$(curl -s -o /dev/null -w '%{time_total}' "$api/queue" | awk '{ printf "%.1f", $1 * 1000 }')
echo "The first GET /queue after the start, $finished_orders finished orders: $queue_ms ms (the next one $second_ms ms)"
awk -v a="$alone_p99" -v am="$alone_max" -v b="$beside_p99" -v bm="$beside_max" -v q="$queue_ms" 'BEGIN {
    printf "status at 1 connection: alone p99 %.3f ms, slowest %.3f ms; beside it p99 %.3f ms, slowest %.3f ms\n",
        a, am, b, bm
    printf "slowest status beside it / the listing: %.3f (1: the listing held every client)\n", bm / q
}'

# ---- The status while four clients upload 30 MB each ---------------------------------------------------
# Noise in 8 bits per channel, stored without compression: 3160 x 3160 pixels make 30 MB.
/usr/bin/convert -size 3160x3160 xc: +noise Random -depth 8 -define png:compression-level=0 "$work/big.png"
upload_bytes=$(wc -c <"$work/big.png")
rova_id=$(curl -s -X POST "$api/account/session" -H 'Content-Type: application/json' \
    -d "{\"login\":\"bench\",\"password\":\"bench password\",\"apiAccessKey\":\"$access_key\"}" \
    | python3 -c 'import json, sys; print(json.load(sys.stdin)["session"]["rovaId"])')

# Each uploader sends the picture under one name again and again until the run is over.
upload_vela() {
    curl -s -o /dev/null -w '%{http_code}\n' -X POST "$api/photos/big-$1.png" -H "rovaId: $rova_id" \
        -H 'Content-Type: image/png' --data-binary @"$work/big.png"
}
upload_nginx() {
    curl -s -o /dev/null -w '%{http_code}\n' -X PUT "http://127.0.0.1:$nginx_port/uploads/big-$1.png" \
        --data-binary @"$work/big.png"
}
# Prints "p99-alone p99-while-uploading uploads-done" for one server.
status_under_uploads() {
    local url=$1 upload=$2
    local alone busy pids=()
    read -r _ _ _ _ alone < <(measure "$url" 1 1)
    : >"$work/uploads.status"
    for i in $(seq "$uploaders"); do
        (
            end=$((SECONDS + seconds + 2))
            while [ $SECONDS -lt $end ]; do "$upload" "$i" >>"$work/uploads.status"; done
        ) &
        pids+=($!)
    done
    sleep 1
    read -r _ _ _ _ busy < <(measure "$url" 1 1)
    wait "${pids[@]}"
    if grep -qv '^20[014]$' "$work/uploads.status"; then
        echo "bench/http: uploads answered $(sort "$work/uploads.status" | uniq -c | tr '\n' ' ')" >&2
        exit 1
    fi
    echo "$alone $busy $(wc -l <"$work/uploads.status")"
}
# The median of each column of the lines on stdin.
medians() {
    python3 -c 'import statistics, sys
rows = [list(map(float, line.split())) for line in sys.stdin if line.strip()]
print(" ".join("%.3f" % statistics.median(column) for column in zip(*rows)))'
}
echo
echo "GET status at 1 connection while $uploaders clients upload a $((upload_bytes / 1000000)) MB PNG back to back:"
printf '%-8s %-6s %14s %18s %8s\n' server round "p99 alone ms" "p99 uploading ms" uploads
for round in $(seq "$rounds"); do
    for server in vela nginx; do
        url_var="${server}_url"
        # Not read from a process substitution: a failed run ends the script.
        result=$(status_under_uploads "${!url_var}" "upload_$server")
        read -r alone busy count <<<"$result"
        printf '%-8s %-6s %14.3f %18.3f %8d\n' "$server" "$round" "$alone" "$busy" "$count"
        echo "$alone $busy" >>"$work/$server.rounds"
    done
done
read -r vela_alone vela_busy < <(medians <"$work/vela.rounds")
read -r nginx_alone nginx_busy < <(medians <"$work/nginx.rounds")
awk -v a="$vela_busy" -v b="$nginx_busy" -v c="$vela_alone" -v d="$nginx_alone" 'BEGIN {
    printf "medians: vela p99 %.3f ms alone, %.3f ms uploading; nginx %.3f ms alone, %.3f ms uploading\n", c, a, d, b
    printf "ratio ours/nginx: p99 while uploading %.2f, p99 alone %.2f\n", a / b, c / d
}'

# ---- The event loop's processor time per upload ----------------------------------------------------
# Milliseconds of processor time the thread whose stat file is given has used.
thread_cpu_ms() {
    awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) * 1000 / hz }' "$1"
}
# Prints the milliseconds per upload of the thread, for four clients uploading five times each.
loop_ms_per_upload() {
    local stat=$1 upload=$2
    local before pids=()
    before=$(thread_cpu_ms "$stat")
    for i in $(seq "$uploaders"); do
        (for _ in 1 2 3 4 5; do "$upload" "$i" >/dev/null; done) &
        pids+=($!)
    done
    wait "${pids[@]}"
    awk -v a="$before" -v b="$(thread_cpu_ms "$stat")" -v n=$((uploaders * 5)) 'BEGIN { printf "%.2f\n", (b - a) / n }'
}
nginx_worker=$(pgrep -P "$nginx_pid" | head -1)
vela_loop_ms=$(loop_ms_per_upload "/proc/$service_pid/task/$service_pid/stat" upload_vela)
nginx_loop_ms=$(loop_ms_per_upload "/proc/$nginx_worker/task/$nginx_worker/stat" upload_nginx)
echo
awk -v a="$vela_loop_ms" -v b="$nginx_loop_ms" 'BEGIN {
    printf "event loop processor time per upload: vela %.2f ms, nginx %.2f ms, ratio ours/nginx %.2f\n", a, b, a / b
}'
