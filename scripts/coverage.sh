#!/bin/sh
# Coverage report of the library's code, per folder: lines and branches that the
# tests run. Not part of scripts/test.sh; about five minutes on 16 cores.
#   Windows: build/win-cov, GCC --coverage on the library's objects (the DLL and
#     the internals the unit tests link), every Wine test through CTest in the
#     build's own prefix, then MinGW's gcov over the counters.
#   native: build/native-cov, clang source-based coverage on the portable
#     sources, the native tests, then llvm-cov.
# Branches leave out the edges GCC adds for exceptions thrown by a call.
# Per-file figures: build/coverage/wine-files.txt and native-files.txt.
#   scripts/coverage.sh
#   QUILLON_COVERAGE_ALL=1    also the slow restart stress test (about 3 minutes more)
#   QUILLON_COVERAGE_TESTS=RE only the Wine tests matching RE (ctest -R)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
wcov="$top/build/win-cov"
ncov="$top/build/native-cov"
out="$top/build/coverage"
folders="diag blockinfo threads storage scan vfs intercept host"
rm -rf "$out"
mkdir -p "$out"
status=0

# ---- Windows build under Wine ------------------------------------------------
cmake -S "$top" -B "$wcov" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Debug \
  -DQUILLON_COVERAGE=ON >"$out/win-configure.log" 2>&1 || { tail -n 40 "$out/win-configure.log"; exit 1; }
cmake --build "$wcov" -j "$jobs" >"$out/win-build.log" 2>&1 || { tail -n 40 "$out/win-build.log"; exit 1; }
find "$wcov" -name '*.gcda' -delete

export WINEPREFIX="$wcov/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'WINEPREFIX="$wcov/wineprefix" wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi
# As in scripts/win-build.sh: no page file on any drive but the prefix's C:.
{
  printf '[drive]\r\n'
  for l in d e f g h i j k l m n o p q r s t u v w x y z; do printf '%smode=1\r\n' "$l"; done
} >"$WINEPREFIX/drive_c/windows/lmrbsm.ini"
"$wcov/wine-run" "$wcov/bin/host_exports_test.exe" --gtest_list_tests >/dev/null 2>&1 || true

select="-E ^RestartStress\."
[ -z "${QUILLON_COVERAGE_ALL:-}" ] || select=""
[ -z "${QUILLON_COVERAGE_TESTS:-}" ] || select="-R $QUILLON_COVERAGE_TESTS"
echo "== Wine tests (${select:-all})"
# shellcheck disable=SC2086
ctest --test-dir "$wcov" -j "$jobs" --timeout 600 $select >"$out/win-tests.log" 2>&1 || status=$?
grep -E 'tests passed|tests failed' "$out/win-tests.log" || true
WINEPREFIX="$wcov/wineprefix" wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

# One line per executable line ("L file line count") and per branch ("B file
# line index count"), from every library object. A call that may throw has two
# edges, the normal one and the exception's (the one after it): neither is a
# decision of the code, so both are left out.
gcov_lines() {
  ( cd "$out" && find "$wcov/CMakeFiles" \( -path "*/quillon_*_portable.dir/*" -o -path "*/quillon_*_windows.dir/*" \) -name '*.gcno' \
      -exec i686-w64-mingw32-gcov --json-format --stdout --branch-probabilities {} + 2>/dev/null ) |
    jq -r --arg top "$top/" '
      .files[] | select(.file | startswith($top)) | (.file | ltrimstr($top)) as $f |
      .lines[] | .line_number as $n | .branches as $b |
      "L \($f) \($n) \(.count)",
      (range(0; $b | length) | select(($b[.].throw | not) and ($b[. + 1].throw | not)) |
       "B \($f) \($n) \(.) \($b[.].count)")'
}
# Per file "file lines covered branches covered": a line or branch counts once
# over all objects (inline code of a header is in many).
gcov_lines | awk '
  $1 == "L" { k = $2 " " $3; f[$2] = 1; if (!(k in lc)) { lt[$2]++ } ; if ($4 > 0 && !(k in lh)) { lh[k] = 1; lcv[$2]++ } ; lc[k] = 1 }
  $1 == "B" { k = $2 " " $3 " " $4; f[$2] = 1; if (!(k in bc)) { bt[$2]++ } ; if ($5 > 0 && !(k in bh)) { bh[k] = 1; bcv[$2]++ } ; bc[k] = 1 }
  END { for (x in f) printf "%s %d %d %d %d\n", x, lt[x], lcv[x], bt[x], bcv[x] }' | sort >"$out/wine-files.txt"

# ---- native build ------------------------------------------------------------
CC=clang CXX=clang++ cmake -S "$top" -B "$ncov" -DQUILLON_NATIVE=ON -DCMAKE_BUILD_TYPE=Debug -DQUILLON_COVERAGE=ON \
  >"$out/native-configure.log" 2>&1 || { tail -n 40 "$out/native-configure.log"; exit 1; }
cmake --build "$ncov" -j "$jobs" >"$out/native-build.log" 2>&1 || { tail -n 40 "$out/native-build.log"; exit 1; }
rm -rf "$ncov/profiles"
echo "== native tests"
LLVM_PROFILE_FILE="$ncov/profiles/%p.profraw" ctest --test-dir "$ncov" -j "$jobs" >"$out/native-tests.log" 2>&1 ||
  status=$?
grep -E 'tests passed|tests failed' "$out/native-tests.log" || true
llvm-profdata merge -sparse -o "$ncov/profiles/all.profdata" "$ncov"/profiles/*.profraw
objects=""
for b in "$ncov"/bin/native_*; do
  [ -x "$b" ] && objects="$objects -object $b"
done
# llvm-cov warns of "mismatched data" for inline functions of the library's
# headers that some test program never emits; they count as not run.
# shellcheck disable=SC2086
llvm-cov export -summary-only -instr-profile="$ncov/profiles/all.profdata" $objects |
  jq -r --arg top "$top/" '
    .data[0].files[] | select(.filename | startswith($top)) |
    "\(.filename | ltrimstr($top)) \(.summary.lines.count) \(.summary.lines.covered) \(.summary.branches.count) \(.summary.branches.covered)"' |
  sort >"$out/native-files.txt"

# ---- the table ---------------------------------------------------------------
awk -v folders="$folders" '
  function pct(c, t) { return t ? sprintf("%.1f%% (%d/%d)", 100 * c / t, c, t) : "-" }
  { side = FILENAME ~ /wine-files/ ? 1 : 2 }
  { split($1, p, "/"); d = p[1]; L[side, d] += $2; LC[side, d] += $3; B[side, d] += $4; BC[side, d] += $5 }
  END {
    n = split(folders, fs, " ")
    print "| Folder | Lines (Wine) | Branches (Wine) | Lines (native) | Branches (native) |"
    print "|---|---|---|---|---|"
    for (i = 1; i <= n; i++) {
      d = fs[i]
      printf "| %s | %s | %s | %s | %s |\n", d, pct(LC[1, d], L[1, d]), pct(BC[1, d], B[1, d]),
        pct(LC[2, d], L[2, d]), pct(BC[2, d], B[2, d])
      for (s = 1; s <= 2; s++) { TL[s] += L[s, d]; TLC[s] += LC[s, d]; TB[s] += B[s, d]; TBC[s] += BC[s, d] }
    }
    printf "| all | %s | %s | %s | %s |\n", pct(TLC[1], TL[1]), pct(TBC[1], TB[1]), pct(TLC[2], TL[2]), pct(TBC[2], TB[2])
  }' "$out/wine-files.txt" "$out/native-files.txt" | tee "$out/table.md"
exit $status
