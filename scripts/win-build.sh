# Sourced by the scripts: configures and builds the Windows build in $top/build/win
# (QUILLON_ARCH=64: the 64-bit build in $top/build/win64) and prepares the Wine
# prefix. Sets $win. Both builds run their programs in one 64-bit prefix,
# build/win/wineprefix, which runs 32-bit and 64-bit programs side by side; a
# prefix made while only Wine's 32-bit part was installed is made afresh. The
# prefix's server is stopped when the calling script exits. QUILLON_QUIET_BUILD=1 keeps the build's output in
# build/win/build.log unless it fails. QUILLON_BUILD_PATTERN=REGEX builds only
# the targets whose names match (e.g. '^bench_'). The lock-order check is on
# unless QUILLON_LOCK_ORDER_CHECK=OFF (scripts/package.sh builds the product so);
# it is passed at every configure, so a build never keeps the other setting.
case "${QUILLON_ARCH:-32}" in
  32) win="$top/build/win"; toolchain="$top/cmake/mingw-i686.cmake" ;;
  64) win="$top/build/win64"; toolchain="$top/cmake/mingw-x86_64.cmake" ;;
  *) echo "QUILLON_ARCH must be 32 or 64, not ${QUILLON_ARCH}" >&2; exit 1 ;;
esac
prefix="$top/build/win/wineprefix"
# Configure when a CMake file changed or appeared since the last configure:
# new folders are found by globbing at configure time (each has a
# CMakeLists.txt, newer than the stamp). Not every time: each configure
# rewrites the tests' discovery scripts, and the next ctest then lists every
# test program again under Wine (minutes), whatever changed.
# A change of the lock-order check's setting configures too.
stamp="$win/.quillon-configured"
lock_check="${QUILLON_LOCK_ORDER_CHECK:-ON}"
if [ ! -f "$stamp" ] || [ ! -f "$win/CMakeCache.txt" ] ||
   ! grep -q "^QUILLON_LOCK_ORDER_CHECK:BOOL=$lock_check\$" "$win/CMakeCache.txt" ||
   [ -n "$(find "$top" -path "$top/build" -prune -o \( -name CMakeLists.txt -o -name '*.cmake' -o -name '*.in' \) \
            -newer "$stamp" -print | head -n 1)" ]; then
  cmake -S "$top" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLON_WINEPREFIX="$prefix" -DQUILLON_LOCK_ORDER_CHECK="$lock_check" >/dev/null
  touch "$stamp"
fi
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
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A UTF-8 locale unless the caller has one, as build/*/wine-run does: Wine makes
# Unix file names of Windows ones by the locale's character set.
case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
  *UTF-8*|*utf-8*|*UTF8*|*utf8*) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true' EXIT
if [ -f "$WINEPREFIX/system.reg" ] && ! grep -q '^#arch=win64' "$WINEPREFIX/system.reg"; then
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
fi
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
