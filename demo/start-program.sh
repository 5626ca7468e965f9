#!/usr/bin/env bash
# Starts the program against the demo site with everything it reads or writes in the sandbox.
# Used by scripts/run.sh and by the end-to-end test (tests/demo).
#
# Usage: demo/start-program.sh SANDBOX HOST_URL PROGRAM [arguments...]
#   writes SANDBOX/config/WSConfig.xml naming HOST_URL, sets the environment below, then
#   replaces itself with PROGRAM.
set -euo pipefail
if [ $# -lt 3 ]; then
    echo "usage: $0 SANDBOX HOST_URL PROGRAM [arguments...]" >&2
    exit 2
fi
sandbox=$(cd "$1" && pwd)
host_url=$2
shift 2

mkdir -p "$sandbox"/{appdata,config,tmp,xdg/config,xdg/data,xdg/cache}

# "WSConfig.xml" normally lies beside the program; the program reads it from
# $ADDONWRIGHT_CONFIG_DIR instead when that is set, which leaves the build folder alone.
host_xml=${host_url//&/&amp;}
host_xml=${host_xml//</&lt;}
cat >"$sandbox/config/WSConfig.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<WSConfig>
    <Version>1</Version>
    <HostUrl>$host_xml</HostUrl>
    <Lang>1</Lang>
    <Zone>1</Zone>
</WSConfig>
XML
export ADDONWRIGHT_CONFIG_DIR=$sandbox/config

# The data folder ("APPDATA"), the special folders (XDG), the unpack folder (TMPDIR) and the
# registry store.
export APPDATA=$sandbox/appdata
export XDG_CONFIG_HOME=$sandbox/xdg/config
export XDG_DATA_HOME=$sandbox/xdg/data
export XDG_CACHE_HOME=$sandbox/xdg/cache
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    mkdir -p -m 700 "$sandbox/xdg/runtime"
    export XDG_RUNTIME_DIR=$sandbox/xdg/runtime
fi
export TMPDIR=$sandbox/tmp
export ADDONWRIGHT_REGISTRY=$sandbox/registry.ini
# The site configuration's search rules look for the CG applications below this folder.
export KESTRELGRID_DEMO_APPS=$sandbox/apps
# The program trusts the demo site's certificate authority (made for this run of the site).
export SSL_CERT_FILE=$sandbox/tls/ca.pem

exec "$@"
