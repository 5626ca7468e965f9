#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when any is missing.
# Usage: scripts/deps.sh [run|test]
set -euo pipefail

build_pkgs=(cmake ninja-build g++ pkg-config qtbase5-dev qtbase5-dev-tools
            libarchive-dev liblzma-dev zlib1g-dev libssl3 libssl-dev openssl)
run_pkgs=(xvfb xauth 7zip xdotool xclip imagemagick)
test_pkgs=(7zip xvfb xauth xdotool curl clang libclang-rt-14-dev libspdlog-dev imagemagick x11-apps time
           exfat-fuse exfatprogs)

want=("${build_pkgs[@]}")
case "${1:-test}" in
    run) want+=("${run_pkgs[@]}") ;;
    test) want+=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
