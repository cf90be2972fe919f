# Sourced by the scripts: configures and builds the Windows build in $top/build/win
# and prepares its Wine prefix. Sets $win. The prefix's server is stopped when the
# calling script exits.
win="$top/build/win"
if [ ! -f "$win/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$win" -j "${jobs:-2}"
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'WINEPREFIX="$win/wineprefix" wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi
