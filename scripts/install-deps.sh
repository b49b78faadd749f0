#!/usr/bin/env bash
# Installs what building, running and testing Vela Service needs on Debian 12: the Debian packages
# below (through apt-get as root or with sudo; otherwise it prints the install line and stops) and
# the npm packages of package-lock.json.
set -euo pipefail

packages=(
    build-essential
    clang
    cmake
    curl
    fonts-dejavu-core
    imagemagick
    libclang-rt-14-dev
    libpotrace-dev
    libqt5svg5-dev
    libsodium-dev
    libsystemd-dev
    nginx-light
    nodejs
    npm
    pkg-config
    potrace
    qtbase5-dev
    wrk
)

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

root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -f $root/package-lock.json ]]; then
    stamp=$root/node_modules/.package-lock.json
    if [[ ! -f $stamp || $root/package-lock.json -nt $stamp ]]; then
        (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
    fi
fi
