#!/usr/bin/env bash
# Builds the program and runs it against the local demo site (README.md, "Trying it out"):
# installs the Debian packages it needs, builds, prepares the demo data in demo/sandbox/, starts
# the demo site on 127.0.0.1, points the program at it and at the sandbox, runs the program in
# a window (under Xvfb when there is no display) and stops the demo site when the program ends.
#
# Usage: scripts/run.sh [--reset] [--offer-update] [Qt options for the program...]
#   --reset         start from an empty sandbox (forget what earlier runs installed)
#   --offer-update  the demo site announces a newer installer (also AW_DEMO_OFFER_UPDATE=1)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

reset=0
offer=${AW_DEMO_OFFER_UPDATE:-0}
args=()
for arg in "$@"; do
    case $arg in
        --reset) reset=1 ;;
        --offer-update) offer=1 ;;
        *) args+=("$arg") ;;
    esac
done

scripts/deps.sh run
cmake -S "$root" -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target addonwright addonwright-demo-site

sandbox=$root/demo/sandbox
if [ "$reset" = 1 ]; then
    echo "Starting from an empty sandbox."
    rm -rf "$sandbox"
fi
mkdir -p "$sandbox"

# The demo site: prepares the packages, installers and fake CG applications in the sandbox,
# makes a certificate for 127.0.0.1, then serves until this script ends.
site_args=(--sandbox "$sandbox" --ready-file "$sandbox/site-url" --exit-with-pid $$)
[ "$offer" = 1 ] && site_args+=(--offer-update)
rm -f "$sandbox/site-url"
build/demo/addonwright-demo-site "${site_args[@]}" >"$sandbox/demo-site.log" 2>&1 &
site_pid=$!
stop_site() {
    kill "$site_pid" 2>/dev/null || true
    wait "$site_pid" 2>/dev/null || true
}
trap stop_site EXIT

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
    echo "The demo site did not start within 30 s (see $sandbox/demo-site.log)." >&2
    exit 1
fi
host_url=$(cat "$sandbox/site-url")

echo "Demo site: $host_url (log: demo/sandbox/demo-site.log)"
echo "Sandbox:   demo/sandbox"
program=(demo/start-program.sh "$sandbox" "$host_url" build/app/addonwright "${args[@]}")
status=0
if [ -z "${DISPLAY:-}" ]; then
    echo "No display: running under Xvfb, where nobody can see or click the window."
    echo "scripts/test.sh drives the same run there; stop this one with Ctrl+C."
    xvfb-run -a -s "-screen 0 1280x1024x24" "${program[@]}" || status=$?
else
    "${program[@]}" || status=$?
fi

echo
echo "The program ended (exit code $status). What it wrote, all in demo/sandbox/:"
echo "  appdata/Kestrelgrid/Plugin-client/   the data folder: log files, local/setting.json, and per"
echo "                                       installed item its package and file_list.json"
echo "  apps/                                the fake CG applications, with the plug-ins installed"
echo "  xdg/data/Kestrelgrid/Plugin-client/  the client"
client_log=$sandbox/xdg/data/Kestrelgrid/Plugin-client/client.log
if [ -f "$client_log" ]; then
    echo "  The client's last start: $(tail -n 1 "$client_log")"
fi
echo "Run scripts/run.sh again for the reinstall question, or scripts/run.sh --reset to start over."
exit "$status"
