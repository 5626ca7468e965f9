#!/usr/bin/env bash
# Builds everything and runs every test: a plain build, then an ASan/UBSan build, then a short
# fuzzing run of the archive reader. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/deps.sh test

jobs=$(nproc)
# Test classes run side by side; most of their time is spent waiting on children, sockets and
# timers, so twice as many as there are cores keeps the cores busy.
test_jobs=$((jobs * 2))
phase_start=$SECONDS
timed() { # label: prints how long the phase since the last call took
    echo "-- $1: $((SECONDS - phase_start))s"
    phase_start=$SECONDS
}
# Each test run gets a temporary folder of its own (open to the unprivileged test children, as
# the system's is); whatever a test leaves there fails the run. Qt's runtime folder is no leftover.
run_tests() { # build dir, environment assignments...
    local dir=$1; shift
    local tmp
    tmp=$(mktemp -d)
    chmod 1777 "$tmp"
    local rc=0
    (cd "$dir" && env TMPDIR="$tmp" "$@" ctest --output-on-failure --no-tests=error -j "$test_jobs") || rc=$?
    local left
    left=$(find "$tmp" -mindepth 1 -maxdepth 1 ! -name 'runtime-*' -printf '%f\n')
    rm -rf "$tmp"
    if [ -n "$left" ]; then
        echo "The tests left these in the temporary folder:"
        echo "$left"
        [ "$rc" -ne 0 ] || rc=1
    fi
    return "$rc"
}
build() { # dir, extra cmake args...
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

echo "== plain build"
build build
timed "plain build"
run_tests build
timed "plain tests"

echo "== sanitizer build (ASan + UBSan)"
build build-asan -DAW_SANITIZE=ON -DAW_BUILD_BENCH=OFF
timed "sanitizer build"
run_tests build-asan ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
timed "sanitizer tests"

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzzing"
    scripts/fuzz.sh 60
    timed "fuzzing (build and run)"
fi
echo "all tests passed in ${SECONDS}s"
