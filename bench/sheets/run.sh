#!/usr/bin/env bash
# Sheets per hour of the whole line (service, simulated DS620 printer and Vela cutter unit) against
# the line's own limit, the printer: for one order of 9 copies and for 9 one-copy orders posted
# back to back through the Rova API, the time the printer is occupied per sheet (from its first
# plane to the cut that frees the sheet at the hand-over), added up, divided by the time from POST
# "/orders" to the last sheet's cut report. 1.0 means the printer never waits for the rest.
#
# Builds vela-service, vela-accounts and vela-hwsim (Release, in their own build directory), starts
# the simulator with a print time of 10 s and the service under a temporary home on a free loopback
# port, and runs each case RUNS times (default 1; a run of 9 sheets takes about two and a half
# minutes today). All moments come from the simulator's log (bench/sheets/sheets.py reads it), so
# the figures do not rest on the service's own account.
#
# Environment: VELA_BENCH_BUILD_DIR (build directory, default /tmp/vela-bench-sheets-build),
# VELA_BENCH_SHEETS (sheets per case, default 9), VELA_BENCH_PRINT_MS (print time, default 10000),
# VELA_BENCH_CUT_MODE (the stickers' cutMode, default roundrect.svg).
# Usage: bench/sheets/run.sh [RUNS]
set -euo pipefail

runs=${1:-1}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELA_BENCH_BUILD_DIR:-${TMPDIR:-/tmp}/vela-bench-sheets-build}
sheets=${VELA_BENCH_SHEETS:-9}
print_ms=${VELA_BENCH_PRINT_MS:-10000}
cut_mode=${VELA_BENCH_CUT_MODE:-roundrect.svg}

for tool in curl python3 /usr/bin/convert; do
    command -v "$tool" >/dev/null || { echo "bench/sheets: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELA_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vela-service vela-accounts vela-hwsim >/dev/null

source "$root/bench/servers.sh" sheets

simulator_pid=""
stop_simulator() {
    [ -n "$simulator_pid" ] && kill "$simulator_pid" 2>/dev/null && wait "$simulator_pid" 2>/dev/null
    return 0
}
trap 'stop_simulator; cleanup' EXIT

vela_port=$(free_port)
queue="$work/queue"
make_service_home "$vela_port" "queuePath=$queue"
devices="$home/devices"
simulator_log="$work/hwsim.log"

# The simulator's log lines carry the monotonic clock in seconds.
env "${home_env[@]}" QT_MESSAGE_PATTERN='%{time boot} %{message}' "$build/bin/vela-hwsim" --root "$devices" \
    --output "$work/output" --cutter vela --print-time "$print_ms" --no-stdin \
    >"$work/hwsim.out" 2>"$simulator_log" &
simulator_pid=$!
for _ in $(seq 100); do
    grep -q "vela-hwsim ready" "$work/hwsim.out" 2>/dev/null && break
    kill -0 "$simulator_pid" 2>/dev/null || { cat "$simulator_log" >&2; exit 1; }
    sleep 0.1
done

password="bench password"
printf '%s\n' "$password" | env "${home_env[@]}" "$build/bin/vela-accounts" add-account bench >/dev/null
access_key=$(env "${home_env[@]}" "$build/bin/vela-accounts" add-client "bench/sheets" 2>/dev/null)
start_service
api="http://127.0.0.1:$vela_port/rova/2.3/api"
wait_for "$api/status"

# A 12-megapixel photo, as a phone takes it.
/usr/bin/convert -size 4000x3000 -seed 11 plasma:orange-purple -quality 90 "$work/photo.jpg"

# Until both devices are idle and every order in the queue is finished.
wait_for_idle() {
    for _ in $(seq 600); do
        if ! find "$queue" -mindepth 1 -maxdepth 1 ! -name '*.done' | grep -q . &&
            curl -s "$api/status" | python3 -c '
import json, sys
status = json.load(sys.stdin)
sys.exit(0 if status.get("printerStatus") == "Idle" and status.get("cutterStatus") == "Idle" else 1)'; then
            return 0
        fi
        sleep 0.2
    done
    echo "bench/sheets: the line did not become idle" >&2
    return 1
}

describe() {
    case $1 in
    order) echo "one order of $sheets copies" ;;
    orders) echo "$sheets orders of one copy" ;;
    esac
}

echo "Simulated DS620 with a print time of $((print_ms / 1000)).$(printf '%03d' $((print_ms % 1000))) s and the Vela cutter unit;"
echo "a 4000x3000 JPEG with cutMode $cut_mode. Times in seconds, from the simulator's log."
results=()
for case in order orders; do
    for run in $(seq "$runs"); do
        wait_for_idle
        echo
        echo "$(describe "$case"), run $run:"
        output=$(python3 "$root/bench/sheets/sheets.py" --api "$api" --login bench --password "$password" \
            --key "$access_key" --control "$devices/control.sock" --log "$simulator_log" \
            --picture "$work/photo.jpg" --cut-mode "$cut_mode" --case "$case" --sheets "$sheets")
        grep -v '^result ' <<<"$output"
        results+=("$(grep '^result ' <<<"$output") $run")
    done
done

echo
echo "Printer occupied / POST to last cut (target 0.9 and more):"
printf '%-26s %4s %10s %11s %7s %9s\n' case run "whole s" "occupied s" ratio "sheets/h"
for result in "${results[@]}"; do
    read -r _ case count whole occupied ratio run <<<"$result"
    printf '%-26s %4s %10.2f %11.2f %7.3f %9.0f\n' "$(describe "$case")" "$run" "$whole" "$occupied" "$ratio" \
        "$(awk -v n="$count" -v t="$whole" 'BEGIN { print 3600 * n / t }')"
done
