#!/usr/bin/env bash
# Builds Vela Service in Debug with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test through CTest, the unit layer first. Fails on any failed test and on any sanitizer report.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELA_TEST_BUILD_DIR:-$root/build/test}
export VELA_NODE_PREFIX=$build/node
"$root/scripts/install-deps.sh" test

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVELA_SANITIZE=ON -DVELA_WERROR=ON -DVELA_NODE_MODULES="$VELA_NODE_PREFIX/node_modules" >/dev/null
cmake --build "$build" -j "$(nproc)"

# The sanitizer options and the offscreen display come with each test (cmake/VelaHelpers.cmake).

# One layer of tests (ctest label arguments); a sanitizer report in a child process fails the layer
# even where its test did not notice.
run_layer() {
    local status=0
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || status=$?
    if grep -l -E "ERROR: (Address|Leak)Sanitizer|runtime error:" "$build"/Testing/Temporary/LastTest*.log 2>/dev/null; then
        echo "Sanitizer reports found in the test log." >&2
        status=1
    fi
    return $status
}

# The unit layer first: its faults are reported within a minute, without waiting for the devices
# and the roads.
status=0
run_layer -L unit || status=$?
if [ "$status" -ne 0 ]; then
    echo "The unit layer failed: the device and road layers were not run." >&2
    exit $status
fi
run_layer -LE unit || status=$?
exit $status
