#!/usr/bin/env bash
# Builds everything and runs every test: a plain build, then an ASan/UBSan build, then a short
# fuzzing run of the archive reader. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/deps.sh test

jobs=$(nproc)
phase_start=$SECONDS
timed() { # label: prints how long the phase since the last call took
    echo "-- $1: $((SECONDS - phase_start))s"
    phase_start=$SECONDS
}
build() { # dir, extra cmake args...
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

echo "== plain build"
build build
timed "plain build"
(cd build && ctest --output-on-failure --no-tests=error -j "$jobs")
timed "plain tests"

echo "== sanitizer build (ASan + UBSan)"
build build-asan -DAW_SANITIZE=ON -DAW_BUILD_BENCH=OFF
timed "sanitizer build"
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure --no-tests=error -j "$jobs")
timed "sanitizer tests"

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzzing"
    scripts/fuzz.sh 60
    timed "fuzzing (build and run)"
fi
echo "all tests passed in ${SECONDS}s"
