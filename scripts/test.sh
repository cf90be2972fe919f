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
# Bring the prefix's desktop services up before many test processes start at
# once. A test program that has passed but whose Wine process does not finish
# exiting shows as a timeout; such a test is run once more (until-pass:2) and
# both runs stay in the log.
"$win/wine-run" "$win/bin/host_exports_test.exe" --gtest_list_tests >/dev/null 2>&1 || true
ctest --test-dir "$win" -j "$jobs" --output-on-failure --timeout 600 --repeat until-pass:2 || status=$?

if [ -z "${QUILLON_SKIP_NATIVE:-}" ]; then
  "$top/scripts/native-test.sh" || status=$?
fi
exit $status
