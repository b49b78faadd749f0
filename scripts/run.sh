#!/usr/bin/env bash
# Builds Vela Service and runs it in the foreground.
#
# By default the hardware is simulated: vela-hwsim presents a DNP DS620 printer and the Vela cutter
# unit, and the service talks to them exactly as to real USB devices. Once real hardware is
# attached and set up (see README.md), run with --real-hardware.
# Further arguments are passed on to the service.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELA_BUILD_DIR:-$root/build/release}
simulate=1
if [[ ${1:-} == --real-hardware ]]; then
    simulate=0
    shift
fi
export VELA_NODE_PREFIX=$build/node
"$root/scripts/install-deps.sh" build

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELA_NODE_MODULES="$VELA_NODE_PREFIX/node_modules" >/dev/null
cmake --build "$build" -j "$(nproc)" --target vela-service vela-accounts vela-cutpath vela-hwsim
bin=$build/bin

# A demo login, so that a newcomer can send an order at once. Only the digest of the access key is
# stored, so the key can be shown only now, when it is made.
if [[ -z $("$bin/vela-accounts" list-accounts 2>/dev/null) ]]; then
    printf '%s\n' demo | "$bin/vela-accounts" add-account demo >/dev/null
    key=$("$bin/vela-accounts" add-client "Demo kiosk" | tail -n 1)
    echo "Demo login created: login \"demo\", password \"demo\", apiAccessKey \"$key\""
    echo "(write the key down: it is not shown again; vela-accounts manages logins)"
fi

if ((simulate)); then
    sim=$build/hwsim
    rm -rf "$sim/root"
    mkdir -p "$sim/output"
    "$bin/vela-hwsim" --root "$sim/root" --output "$sim/output" --cutter vela --no-stdin \
        >"$sim/hwsim.out" 2>"$sim/hwsim.log" &
    hwsim=$!
    trap 'kill "$hwsim" 2>/dev/null; wait "$hwsim" 2>/dev/null || true' EXIT
    for _ in $(seq 100); do
        grep -q "vela-hwsim ready" "$sim/hwsim.out" 2>/dev/null && break
        kill -0 "$hwsim" 2>/dev/null || { cat "$sim/hwsim.log" >&2; exit 1; }
        sleep 0.1
    done
    export VELA_DEVICE_ROOT=$sim/root
    echo "Simulated printer and cutter: pictures of printed and cut sheets go to $sim/output"
    echo "Simulator control: $sim/root/control.sock (see $bin/vela-hwsim --help)"
fi

port=$(sed -n 's/^serverPort=//p' "${XDG_CONFIG_HOME:-$HOME/.config}/Korven.ST/VelaService.ini" 2>/dev/null || true)
echo "Web page and API: http://127.0.0.1:${port:-28080}/  (API under /rova/2.3/api; stop with Ctrl-C)"
"$bin/vela-service" -exec "$@" &
service=$!
trap 'kill -TERM "$service" 2>/dev/null' INT TERM
wait "$service" || wait "$service"
