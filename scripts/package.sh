#!/bin/sh
# Builds the Windows build and packs its installed tree as a versioned zip:
#   build/package/quillon-<product version>-win32.zip
# holding quillon-<version>-win32/{bin,lib,include,lib/cmake/Quillon,share/doc/quillon}.
# Prints the zip's path. Uses zip when present, else CMake's zip writer.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/win-build.sh"
version=$(sed -n 's/^QUILLON_PRODUCT_VERSION:STRING=//p' "$win/CMakeCache.txt")
[ -n "$version" ] || { echo "package.sh: no product version in $win/CMakeCache.txt" >&2; exit 1; }
name="quillon-$version-win32"
out="$top/build/package"
rm -rf "$out/$name" "$out/$name.zip"
mkdir -p "$out"
# Without debug information: the build tree keeps it.
cmake --install "$win" --prefix "$out/$name" --strip >"$out/install.log"
if command -v zip >/dev/null 2>&1; then
  (cd "$out" && zip -qr "$name.zip" "$name")
else
  (cd "$out" && cmake -E tar cf "$name.zip" --format=zip "$name")
fi
echo "$out/$name.zip"
