#!/usr/bin/env bash
# Renders the program's pictures (resources/image/*.png, setup.ico, the desktop icon) with a small Qt
# program. The results are committed; run this again after changing scripts/artwork/render.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

g++ -std=c++17 -O1 -fPIC -Wall -Wextra -o "$work/render" scripts/artwork/render.cpp \
    $(pkg-config --cflags --libs Qt5Gui)
QT_QPA_PLATFORM=offscreen "$work/render" "$root/resources"
