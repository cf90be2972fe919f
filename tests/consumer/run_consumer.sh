#!/bin/sh
# The consumer test: installs the Windows build into a fresh prefix, configures
# and builds tests/consumer/host against it with find_package(Quillon), runs
# the host under Wine. LINKER=lld builds the same host with clang and lld
# against the MSVC-format import libraries instead of the MinGW ones.
# ARCH (i686 or x86_64) is the build's, and the consumer's toolchain is that
# architecture's.
#   run_consumer.sh SOURCE_DIR BUILD_DIR gnu|lld i686|x86_64
set -eu
src=$1 build=$2 linker=$3 arch=${4:-i686}
case "$arch" in
  i686|x86_64) ;;
  *) echo "run_consumer.sh: architecture i686 or x86_64, not $arch" >&2; exit 2;;
esac
work="$build/consumer-$linker"
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/install" >"$work/install.log"
set -- -S "$src/tests/consumer/host" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$work/install"
case "$linker" in
  gnu) set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-$arch.cmake";;
  lld) set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$src/tests/consumer/clang-lld-$arch.cmake" -DQUILLON_USE_MSVC_IMPORT_LIBRARY=ON;;
  *) echo "run_consumer.sh: linker gnu or lld, not $linker" >&2; exit 2;;
esac
cmake "$@" >"$work/configure.log"
cmake --build "$work/build" --verbose >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
# How the program was linked, and against which import libraries.
dir="$work/build/CMakeFiles/consumer_host.dir"
echo "link: $(grep -v -e '^/usr/bin/cmake' -e ' qc ' "$dir/link.txt" | cut -d' ' -f1-3)"
echo "import libraries: $(tr ' ' '\n' < "$dir/linkLibs.rsp" | grep quillon | tr -d '"' | sed 's|.*/||' | tr '\n' ' ')"
mkdir -p "$work/run/root" "$work/run/pgf"
"$build/wine-run" "$work/build/consumer_host.exe" "Z:$work/run/root" "Z:$work/run/pgf"
