#!/usr/bin/env bash
# Builds the Debian packages of Vela Service from a Release build with Debian's hardening flags:
# build/package/vela-service_<version>_<architecture>.deb (the service and its tools) and
# build/package/vela-hwsim_<version>_<architecture>.deb (the hardware simulator). Install with
#   sudo apt install ./build/package/vela-service_*.deb
set -euo pipefail
# The packages' files and folders get the modes Debian wants whatever the caller's umask.
umask 022

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELA_PACKAGE_BUILD_DIR:-$root/build/package}
export VELA_NODE_PREFIX=$build/node
"$root/scripts/install-deps.sh" build

# The package installs only the programs and their files, so only those are built.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELA_NODE_MODULES="$VELA_NODE_PREFIX/node_modules" \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc)" --target vela-service vela-accounts vela-cutpath vela-hwsim vela_docs
rm -f "$build"/vela-service_*.deb "$build"/vela-hwsim_*.deb
(cd "$build" && cpack -G DEB -B "$build" >/dev/null)
ls "$build"/vela-service_*.deb "$build"/vela-hwsim_*.deb
