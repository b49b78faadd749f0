#!/usr/bin/env bash
# Installs what Vela Service needs on Debian 12: the Debian packages of the chosen set (through
# apt-get as root or with sudo; otherwise it prints the install line and stops) and the npm
# packages of package-lock.json.
#
# Usage: scripts/install-deps.sh [build|test]
#   build  what building and running the service and its tools needs (scripts/run.sh; WebP and HEIC
#          pictures are decoded by Qt's image-format plugins), and building its Debian package
#          (scripts/package.sh)
#   test   that, and what the tests, benchmarks and fuzzing need (the default)
set -euo pipefail

set_name=${1:-test}
build_packages=(
    build-essential
    cmake
    dpkg-dev
    fonts-dejavu-core
    kimageformat-plugins
    libpotrace-dev
    libsodium-dev
    libsystemd-dev
    nodejs
    npm
    pkg-config
    qt5-image-formats-plugins
    qtbase5-dev
)
test_packages=(
    chromium
    clang
    curl
    imagemagick
    libclang-rt-14-dev
    lintian
    nginx-light
    potrace
    prometheus
    strace
    systemd
    wrk
)
case $set_name in
    build) packages=("${build_packages[@]}") ;;
    test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
    *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
    # Node.js may come from another source than Debian; what matters is that node and npm run.
    if [[ $package == nodejs || $package == npm ]] && command -v "${package/nodejs/node}" >/dev/null; then
        continue
    fi
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
    if [[ $(id -u) -eq 0 ]]; then
        sudo=()
    elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        sudo=(sudo)
    else
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
fi

# The npm packages go into VELA_NODE_PREFIX (the build scripts name one in their build tree, so that
# the checkout itself stays untouched), or beside package.json when it is not set.
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${VELA_NODE_PREFIX:-$root}
if [[ $prefix != "$root" ]]; then
    mkdir -p "$prefix"
    cmp -s "$root/package.json" "$prefix/package.json" || cp "$root/package.json" "$prefix/package.json"
    cmp -s "$root/package-lock.json" "$prefix/package-lock.json" || cp "$root/package-lock.json" "$prefix/package-lock.json"
fi
stamp=$prefix/node_modules/.package-lock.json
if [[ ! -f $stamp || $prefix/package-lock.json -nt $stamp ]]; then
    (cd "$prefix" && npm ci --no-audit --no-fund --loglevel=error)
fi
