#!/bin/sh
# The main job: installs what is missing, builds what is missing, and runs the
# demo host process under Wine.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
echo "building (log: build/win/build.log) ..."
QUILLON_QUIET_BUILD=1
. "$top/scripts/win-build.sh"
cd "$win/bin"
"$win/wine-run" quillon-demo.exe "$@"
