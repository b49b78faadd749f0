#!/usr/bin/env bash
# Builds Vela Service in Debug with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test through CTest. Fails on any failed test and on any sanitizer report.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELA_TEST_BUILD_DIR:-$root/build/test}
export VELA_NODE_PREFIX=$build/node
"$root/scripts/install-deps.sh" test

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVELA_SANITIZE=ON -DVELA_NODE_MODULES="$VELA_NODE_PREFIX/node_modules" >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=fast_unwind_on_malloc=0:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
export QT_QPA_PLATFORM=offscreen

status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=$?

# A sanitizer report in a child process must fail the run even where its test did not notice.
if grep -l -E "ERROR: (Address|Leak)Sanitizer|runtime error:" "$build"/Testing/Temporary/LastTest*.log 2>/dev/null; then
    echo "Sanitizer reports found in the test log." >&2
    status=1
fi
exit $status
