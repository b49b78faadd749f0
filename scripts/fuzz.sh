#!/usr/bin/env bash
# Builds one fuzz target with clang, libFuzzer and the sanitizers, and runs it for a while.
# Usage: scripts/fuzz.sh TARGET [SECONDS]   (TARGET as named in the tests, e.g. fuzz_httpheader)
set -euo pipefail

target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
export VELA_NODE_PREFIX=$build/node
"$root/scripts/install-deps.sh" test

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVELA_SANITIZE=ON \
    -DVELA_LIBFUZZER=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "$target"

corpus=$(find "$root/tests" -type d -name "$target" -path "*corpus*" | head -n 1)
work=$(mktemp -d)
[[ -n $corpus ]] && cp -r "$corpus"/. "$work"/
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
export QT_QPA_PLATFORM=offscreen
"$build/bin/$target" -max_total_time="$seconds" -artifact_prefix="$work/" "$work"
echo "New inputs and any crash or slow inputs are in $work; copy interesting ones into ${corpus:-its corpus directory}."
