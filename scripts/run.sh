#!/usr/bin/env bash
# Builds the program and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/deps.sh run
cmake -S "$root" -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target addonwright

if [ -z "${DISPLAY:-}" ]; then
    echo "No display: running under Xvfb."
    exec xvfb-run -a build/app/addonwright "$@"
fi
exec build/app/addonwright "$@"
