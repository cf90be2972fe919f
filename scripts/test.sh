#!/bin/sh
# Builds everything and runs every test: the Windows build under Wine through
# CTest (in a Wine prefix of the build tree's own, whose server is stopped at the
# end), then the native sanitizer build and its bounded fuzzing runs.
#   scripts/test.sh            everything
#   QUILLON_SKIP_NATIVE=1      only the Windows build
#   QUILLON_FUZZ_SECONDS=N     seconds per fuzz target (default 30)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)

. "$top/scripts/win-build.sh"

status=0
ctest --test-dir "$win" -j "$jobs" --output-on-failure --timeout 600 || status=$?

if [ -z "${QUILLON_SKIP_NATIVE:-}" ]; then
  "$top/scripts/native-test.sh" || status=$?
fi
exit $status
