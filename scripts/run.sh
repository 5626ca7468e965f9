#!/usr/bin/env bash
# Builds the program and runs it against the local demo site (README.md, "Trying it out"):
# installs the Debian packages it needs, builds, prepares the demo data in demo/sandbox/, starts
# the demo site on 127.0.0.1 and points the program at it and at the sandbox.
#   With a display: opens the program's window; you click.
#   Without one (or with --tour): drives the program in a private X server with real clicks, as
#   the end-to-end test does: installs what the demo offers, then a second run answers the
#   reinstall question and uninstalls; a picture of every page goes to demo/sandbox/pictures/.
# Either way it ends with what the run wrote, read from "setting.json" and the file lists.
#
# Usage: scripts/run.sh [--reset] [--tour] [--maya-running] [--offer-update] [Qt options...]
#   --reset         start from an empty sandbox (forget what earlier runs installed)
#   --tour          drive the program by itself even when there is a display
#   --maya-running  a fake Maya keeps running during the run ("maya.bin", a name the site
#                   lists), so the program refuses to go on
#   --offer-update  the demo site announces a newer installer (also AW_DEMO_OFFER_UPDATE=1)
# AW_DEMO_SANDBOX=<folder> puts the sandbox elsewhere (scripts/screenshots does).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

reset=0
tour=0
running=0
offer=${AW_DEMO_OFFER_UPDATE:-0}
args=()
for arg in "$@"; do
    case $arg in
        --reset) reset=1 ;;
        --tour) tour=1 ;;
        --maya-running) running=1 ;;
        --offer-update) offer=1 ;;
        *) args+=("$arg") ;;
    esac
done
[ -z "${DISPLAY:-}" ] && tour=1

scripts/deps.sh run
cmake -S "$root" -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target addonwright addonwright-demo-site addonwright-demo-driver

sandbox=$(realpath -m "${AW_DEMO_SANDBOX:-$root/demo/sandbox}")
if [ "$reset" = 1 ]; then
    echo "Starting from an empty sandbox."
    rm -rf "$sandbox"
fi
mkdir -p "$sandbox"
show() { realpath -m --relative-to="$root" "$1"; } # a path as the user sees it from here

pids=()
stop_all() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_all EXIT

# The demo site: prepares the packages, installers and fake CG applications in the sandbox,
# makes a certificate for 127.0.0.1, then serves until this script ends.
site_args=(--sandbox "$sandbox" --ready-file "$sandbox/site-url" --exit-with-pid $$)
[ "$offer" = 1 ] && site_args+=(--offer-update)
# The tour's pictures show the progress page part-way: each package comes 0.7 s after its request.
[ "$tour" = 1 ] && site_args+=(--pace 700)
rm -f "$sandbox/site-url"
build/demo/addonwright-demo-site "${site_args[@]}" >"$sandbox/demo-site.log" 2>&1 &
site_pid=$!
pids+=("$site_pid")

for _ in $(seq 300); do
    [ -s "$sandbox/site-url" ] && break
    if ! kill -0 "$site_pid" 2>/dev/null; then
        cat "$sandbox/demo-site.log" >&2
        echo "The demo site did not start." >&2
        exit 1
    fi
    sleep 0.1
done
if [ ! -s "$sandbox/site-url" ]; then
    echo "The demo site did not start within 30 s (see $(show "$sandbox/demo-site.log"))." >&2
    exit 1
fi
host_url=$(cat "$sandbox/site-url")

echo "Demo site: $host_url (log: $(show "$sandbox/demo-site.log"))"
echo "Sandbox:   $(show "$sandbox")"

if [ "$running" = 1 ]; then
    # The running-application check goes by the program file's name: a copy of sleep named as
    # the site's Maya process.
    mkdir -p "$sandbox/running"
    cp "$(command -v sleep)" "$sandbox/running/maya.bin"
    "$sandbox/running/maya.bin" 3600 &
    pids+=("$!")
    echo "A fake Maya is running: $(show "$sandbox/running/maya.bin") (process $!)."
fi

driver=build/demo/driver/addonwright-demo-driver
status=0
if [ "$tour" = 1 ]; then
    [ -z "${DISPLAY:-}" ] && echo "No display: the program runs in a private X server, driven by clicks."
    rm -rf "$sandbox/pictures"
    "$driver" tour --sandbox "$sandbox" --host-url "$host_url" --pictures "$sandbox/pictures" || status=$?
    echo
    [ "$status" = 0 ] || echo "The tour stopped (exit code $status); the program's log files are in $(show "$sandbox/appdata/Kestrelgrid/Plugin-client")/."
else
    "$driver" snapshot --sandbox "$sandbox" --out "$sandbox/records-before.json"
    program=(demo/start-program.sh "$sandbox" "$host_url" build/app/addonwright "${args[@]}")
    "${program[@]}" || status=$?
    echo
    echo "The program ended (exit code $status)."
    "$driver" summary --sandbox "$sandbox" --before "$sandbox/records-before.json"
    client_log=$sandbox/appdata/programs/Kestrelgrid/Plugin-client/client.log
    if [ -f "$client_log" ]; then
        echo "The client's last start: $(tail -n 1 "$client_log")"
    fi
fi
echo "Log files: $(show "$sandbox/appdata/Kestrelgrid/Plugin-client")/*.log"
echo "Run scripts/run.sh again for the reinstall question, or scripts/run.sh --reset to start over."
exit "$status"
