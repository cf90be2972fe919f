#!/bin/sh
# Builds both Windows builds and packs their installed trees as one versioned zip:
#   build/package/quillon-<product version>-windows.zip
# holding quillon-<version>-windows/x86/ (the 32-bit build) and .../x64/ (the
# 64-bit one), one installation prefix per architecture, each with
# {bin,lib,include,lib/cmake/Quillon,share/doc/quillon}.
# Prints the zip's path. Uses zip when present, else CMake's zip writer.
# The product is built without the lock-order check, which the tests' builds
# have on: the next test build compiles everything again with it.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
export top
out="$top/build/package"
mkdir -p "$out"
version=""
for arch in 32 64; do
  case $arch in 32) folder=x86 ;; 64) folder=x64 ;; esac
  # win-build.sh sets $win and an EXIT trap; a subshell keeps each build's own.
  QUILLON_ARCH=$arch QUILLON_LOCK_ORDER_CHECK=OFF sh -c '. "$top/scripts/win-build.sh"' >&2
  win="$top/build/win"; [ $arch = 64 ] && win="$top/build/win64"
  v=$(sed -n 's/^QUILLON_PRODUCT_VERSION:STRING=//p' "$win/CMakeCache.txt")
  [ -n "$v" ] || { echo "package.sh: no product version in $win/CMakeCache.txt" >&2; exit 1; }
  [ -z "$version" ] || [ "$version" = "$v" ] || { echo "package.sh: the builds have versions $version and $v" >&2; exit 1; }
  if [ -z "$version" ]; then
    version=$v
    name="quillon-$version-windows"
    rm -rf "${out:?}/$name" "$out/$name.zip"
  fi
  # Without debug information: the build tree keeps it.
  cmake --install "$win" --prefix "$out/$name/$folder" --strip >"$out/install-$folder.log"
done
if command -v zip >/dev/null 2>&1; then
  (cd "$out" && zip -qr "$name.zip" "$name")
else
  (cd "$out" && cmake -E tar cf "$name.zip" --format=zip "$name")
fi
echo "$out/$name.zip"
