#!/usr/bin/env bash
# Builds Vela Service and runs it in the foreground.
#
# By default the hardware is simulated: vela-hwsim presents the printer and the cutter of the
# hardware setup in the settings (a DNP DS620 and the Vela cutter unit unless set otherwise), and
# the service talks to them exactly as to real USB devices. Once real hardware is attached and set
# up (see README.md), run with --real-hardware.
#   --setup NAME   store the hardware setup NAME (Vela_DS620, Vela_DS620ST, Orla_CX or custom) in
#                  the settings first; it stays for later runs
# Further arguments are passed on to the service.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELA_BUILD_DIR:-$root/build/release}
ini=${XDG_CONFIG_HOME:-$HOME/.config}/Korven.ST/VelaService.ini
simulate=1
setup=
while (($#)); do
    case $1 in
        --real-hardware) simulate=0; shift ;;
        --setup)
            [[ $# -ge 2 ]] || { echo "run.sh: --setup needs a name" >&2; exit 2; }
            setup=$2
            shift 2 ;;
        *) break ;;
    esac
done

# Writes hardwareSetup into the [General] section of the settings file, which the service reads
# at its start; the file's other contents stay as they are.
store_setup() {
    mkdir -p "$(dirname "$ini")"
    touch "$ini"
    awk -v setup="$1" '
        /^\[/ {
            if (section == "[General]" && !done) { print "hardwareSetup=" setup; done = 1 }
            section = $0
        }
        section == "[General]" && /^hardwareSetup=/ {
            if (!done) { print "hardwareSetup=" setup; done = 1 }
            next
        }
        { print }
        END {
            if (!done) {
                if (section != "[General]") print "[General]"
                print "hardwareSetup=" setup
            }
        }' "$ini" >"$ini.new"
    mv "$ini.new" "$ini"
}

stored_setup() {
    awk -F= '/^\[/ { section = $0 } section == "[General]" && $1 == "hardwareSetup" { print $2 }' "$ini" 2>/dev/null
}

if [[ -n $setup ]]; then
    case $setup in
        Vela_DS620 | Vela_DS620ST | Orla_CX | custom) store_setup "$setup" ;;
        *) echo "run.sh: unknown hardware setup '$setup' (Vela_DS620, Vela_DS620ST, Orla_CX or custom)" >&2; exit 2 ;;
    esac
fi
setup=$(stored_setup || true)
setup=${setup:-Vela_DS620}
export VELA_NODE_PREFIX=$build/node
"$root/scripts/install-deps.sh" build

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELA_NODE_MODULES="$VELA_NODE_PREFIX/node_modules" >/dev/null
cmake --build "$build" -j "$(nproc)" --target vela-service vela-accounts vela-cutpath vela-hwsim vela_docs
bin=$build/bin

# A demo login, so that a newcomer can send an order at once. Only the digest of the access key is
# stored, so the key can be shown only now, when it is made.
if [[ -z $("$bin/vela-accounts" list-accounts 2>/dev/null) ]]; then
    printf '%s\n' demo | "$bin/vela-accounts" add-account demo >/dev/null
    key=$("$bin/vela-accounts" add-client "Demo kiosk" | tail -n 1)
    echo "Demo login created: login \"demo\", password \"demo\", apiAccessKey \"$key\""
    echo "(write the key down: it is not shown again; vela-accounts manages logins)"
fi

echo "Hardware setup: $setup (change with --setup NAME)"
if ((simulate)); then
    case $setup in
        Orla_CX) devices=(--printer-id 1343:0003 --cutter orla) ;;
        Vela_DS620ST) devices=(--printer-id 1452:8b02 --cutter vela) ;;
        Vela_DS620) devices=(--cutter vela) ;;
        *)
            echo "run.sh: the simulator presents a DS620 and the Vela cutter unit; the USB ids of setup" \
                "'$setup' must name them to be found" >&2
            devices=(--cutter vela) ;;
    esac
    sim=$build/hwsim
    rm -rf "$sim/root"
    mkdir -p "$sim/output"
    "$bin/vela-hwsim" --root "$sim/root" --output "$sim/output" "${devices[@]}" --no-stdin \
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

port=$(sed -n 's/^serverPort=//p' "$ini" 2>/dev/null || true)
echo "Web page and API: http://127.0.0.1:${port:-28080}/  (API under /rova/2.3/api; stop with Ctrl-C)"
"$bin/vela-service" -exec "$@" &
service=$!
trap 'kill -TERM "$service" 2>/dev/null' INT TERM
wait "$service" || wait "$service"
