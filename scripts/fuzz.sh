#!/usr/bin/env bash
# Fuzzes the archive reader: builds the libFuzzer target with clang (ASan + UBSan) in build-fuzz,
# seeds a corpus with archives made by 7zz, and runs for the given number of seconds.
# Exits non-zero on a crash, a sanitizer report or a write outside the target folder; the input
# that caused it is kept in build-fuzz/artifacts/.
# Inputs worth keeping (past findings) live in fuzz/seeds/ and join the corpus on every run.
# Usage: scripts/fuzz.sh [SECONDS [WORKERS]]   (default 60 s, one worker)
#   A long run, e.g. scripts/fuzz.sh 900 3, runs WORKERS fuzzing processes side by side on one
#   corpus, each for SECONDS; their logs are build-fuzz/fuzz-<n>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
workers=${2:-1}

scripts/deps.sh test

build=build-fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    -DAW_SANITIZE=ON -DAW_BUILD_FUZZ=ON -DAW_BUILD_TESTS=OFF -DAW_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j 4 --target fuzz_extract_archive fuzz_make_seeds

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT

# Seeds: small archives of every kind the reader knows.
src=$work/src
mkdir -p "$src/dir/sub" "$src/emptydir"
printf 'hello\n' >"$src/dir/a.txt"
: >"$src/empty.bin"
head -c 3000 /usr/bin/env >"$src/dir/sub/tool.bin"
seq 1 400 >"$src/numbers.txt"
seq 1 30000 >"$src/dir/more-numbers.txt"
chmod 0444 "$src/numbers.txt"
ln -s dir/a.txt "$src/link"
corpus=$build/corpus
mkdir -p "$corpus" "$build/artifacts"
n=0
for switches in "-m0=LZMA2" "-m0=LZMA" "-mf=BCJ2" "-m0=PPMd -mf=off" "-m0=BZip2" "-m0=Deflate" \
                "-m0=Copy" "-ms=off" "-mhc=off" "-m0=Delta:2 -m1=LZMA" "-snl" "-mtc=on -mta=on" "-mtm=off" \
                "-m0=LZMA2:d=64k:c=64k -mmt=2 -mf=off" "-m0=BCJ -m1=LZMA" "-m0=ARM -m1=LZMA2"; do
    n=$((n + 1))
    (cd "$src" && 7zz a -bd -y -t7z $switches "$work/seed$n.7z" . >/dev/null)
    cp "$work/seed$n.7z" "$corpus/seed$n.7z"
done
(cd "$src" && 7zz a -bd -y -txz "$work/seed.xz" numbers.txt >/dev/null) && cp "$work/seed.xz" "$corpus/"
cp "$work/seed1.7z" "$work/escape.7z"
7zz rn -bd -y "$work/escape.7z" dir/a.txt ../escape.txt >/dev/null && cp "$work/escape.7z" "$corpus/"
"$build/fuzz/fuzz_make_seeds" "$corpus"
for seed in fuzz/seeds/*; do [ -f "$seed" ] && cp "$seed" "$corpus/"; done

mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1
status=0
# A 7z or LZMA header may declare a dictionary of up to 4 GiB, which the decoder allocates (as
# 7-Zip does) without touching most of it: allow such allocations, but no more than 2 GiB of
# memory actually in use per process.
options=(-max_total_time="$seconds" -max_len=262144 -rss_limit_mb=2048 -malloc_limit_mb=4200
         -timeout=30 -print_final_stats=1 -artifact_prefix="$root/$build/artifacts/")
if [ "$workers" -gt 1 ]; then
    rm -f "$build"/fuzz-*.log
    (cd "$build" && "$root/$build/fuzz/fuzz_extract_archive" "${options[@]}" \
        -jobs="$workers" -workers="$workers" "$root/$corpus") >"$build/fuzz.log" 2>&1 || status=$?
    for log in "$build"/fuzz-*.log; do
        grep -q -E 'ERROR: |ESCAPE: |SUMMARY: ' "$log" && status=1
        tail -n 3 "$log"
    done
else
    "$build/fuzz/fuzz_extract_archive" "${options[@]}" "$corpus" >"$build/fuzz.log" 2>&1 || status=$?
fi
tail -n 20 "$build/fuzz.log"
if [ "$status" -ne 0 ]; then
    echo "fuzzing failed (exit $status); see $build/fuzz.log and $build/artifacts/" >&2
    exit 1
fi
echo "fuzzing clean for ${seconds}s"
