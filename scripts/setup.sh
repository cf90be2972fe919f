#!/bin/sh
# Installs everything a fresh Debian 12 machine needs to build and test Quillon:
# the MinGW-w64 cross compilers (i686 and x86-64), Wine (32-bit and 64-bit), CMake, GoogleTest sources, zlib for
# the cross build, clang with its sanitizer/fuzzer runtime for the native build,
# LLVM's coverage tools and jq for scripts/coverage.sh, and llvm-dlltool and lld
# for the MSVC-format import library and its link test, and nginx (nginx-light) as the HTTP origin of the
# HTTP engine's tests, benchmark and demo (scripts/demo.sh --http).
# Does nothing when everything is already there.
set -eu
need=""
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need=1
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need=1
command -v wine >/dev/null 2>&1 || need=1
[ -x /usr/lib/wine/wine64 ] || need=1
command -v cmake >/dev/null 2>&1 || need=1
command -v clang++ >/dev/null 2>&1 || need=1
[ -f /usr/src/googletest/CMakeLists.txt ] || need=1
[ -f /usr/i686-w64-mingw32/lib/libz.a ] || need=1
[ -f /usr/x86_64-w64-mingw32/lib/libz.a ] || need=1
[ -d /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux ] || need=1
command -v llvm-cov >/dev/null 2>&1 || need=1
command -v jq >/dev/null 2>&1 || need=1
command -v ld.lld >/dev/null 2>&1 || need=1
command -v llvm-dlltool >/dev/null 2>&1 || need=1
[ -x /usr/sbin/nginx ] || need=1
[ -n "$need" ] || exit 0

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
$SUDO dpkg --add-architecture i386
$SUDO apt-get update
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    g++-mingw-w64-i686 g++-mingw-w64-x86-64-posix wine wine32:i386 wine64 cmake make googletest libz-mingw-w64-dev \
    clang libclang-rt-14-dev llvm lld jq nginx-light
