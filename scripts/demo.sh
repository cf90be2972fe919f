#!/bin/sh
# The main job: installs what is missing, builds what is missing, and runs the
# demo host process under Wine: the 32-bit demo, or with --64 as its first
# argument the 64-bit one (build/win64). Other arguments go to quillon-demo.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
if [ "${1:-}" = "--64" ]; then
  shift
  QUILLON_ARCH=64
  echo "building (log: build/win64/build.log) ..."
else
  echo "building (log: build/win/build.log) ..."
fi
QUILLON_QUIET_BUILD=1
. "$top/scripts/win-build.sh"
cd "$win/bin"
"$win/wine-run" quillon-demo.exe "$@"
