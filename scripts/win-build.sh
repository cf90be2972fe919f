# Sourced by the scripts: configures and builds the Windows build in $top/build/win
# and prepares its Wine prefix. Sets $win. The prefix's server is stopped when the
# calling script exits. QUILLON_QUIET_BUILD=1 keeps the build's output in
# build/win/build.log unless it fails. QUILLON_BUILD_PATTERN=REGEX builds only
# the targets whose names match (e.g. '^bench_').
win="$top/build/win"
# Configure every time: new folders are found by globbing at configure time.
cmake -S "$top" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
build_targets=""
if [ -n "${QUILLON_BUILD_PATTERN:-}" ]; then
  for t in $(cmake --build "$win" --target help | sed -n 's/^\.\.\. \([A-Za-z0-9_.+-]*\).*/\1/p' | grep -E "$QUILLON_BUILD_PATTERN"); do
    build_targets="$build_targets --target $t"
  done
  [ -n "$build_targets" ] || { echo "no target matches $QUILLON_BUILD_PATTERN" >&2; exit 1; }
fi
# shellcheck disable=SC2086
if [ -n "${QUILLON_QUIET_BUILD:-}" ]; then
  cmake --build "$win" -j "${jobs:-2}" $build_targets >"$win/build.log" 2>&1 || { tail -n 40 "$win/build.log"; exit 1; }
else
  cmake --build "$win" -j "${jobs:-2}" $build_targets
fi
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'WINEPREFIX="$win/wineprefix" wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi
# Drive Z: is the Linux root. No drive but C: (the prefix's own) may ever be
# chosen for a page file by a test that leaves "pgfpath" unset.
{
  printf '[drive]\r\n'
  for l in d e f g h i j k l m n o p q r s t u v w x y z; do printf '%smode=1\r\n' "$l"; done
} > "$WINEPREFIX/drive_c/windows/lmrbsm.ini"
