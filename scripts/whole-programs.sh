#!/bin/sh
# Runs every Windows GoogleTest program of build/win as a developer runs it
# after a change: the whole program in one process, once in its own order, then
# shuffled (seed 1 unless told) and repeated (without the thirty-second waits), and checks that no program leaves
# anything behind in the Wine prefix (temporary directories, INI files or keys,
# files in the root of C:, stray files beside the programs). CTest runs each
# test in a process of its own and so never shows tests that need a neighbour's
# state or leave state to the next one; this does.
#   scripts/whole-programs.sh                builds build/win first, then runs
#   QUILLON_WHOLE_PREBUILT=1                 the build and prefix are ready
#                                            (scripts/test.sh sets it)
#   QUILLON_WHOLE_SEEDS="1 2"                the shuffle seeds (default "1": the two
#                                            suites and this pass stay under 30 minutes)
#   QUILLON_WHOLE_ONLY=REGEX                 only the programs whose names match
# Logs are in build/win/whole/. Exit status 1 when a program failed or left
# something behind.
set -eu
# One block, read whole before it runs: editing this file during a run changes nothing.
{
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${QUILLON_WHOLE_PREBUILT:-}" ]; then
  "$top/scripts/setup.sh"
  jobs=$(nproc 2>/dev/null || echo 2)
  QUILLON_QUIET_BUILD=1
  . "$top/scripts/win-build.sh"
fi
win="$top/build/win"
list="$win/test-programs.txt"
[ -f "$list" ] || { echo "no $list: configure build/win first" >&2; exit 1; }
# The programs run from a copy of build/win/bin made of hard links (no bytes
# copied), at the same depth, so that what they leave beside themselves shows
# there alone: scripts/test.sh runs the 64-bit suite, which starts some 32-bit
# programs of build/win/bin, beside this pass.
bin="$win/whole-bin"
rm -rf "$bin"
cp -al "$win/bin" "$bin"
seeds=${QUILLON_WHOLE_SEEDS:-"1"}
logs="$win/whole"
rm -rf "$logs"
mkdir -p "$logs"

# A prefix of this script's own, kept from run to run, so that what one run
# leaves behind shows in the next. Its listing right after it was made is the
# clean state every program must leave.
export WINEPREFIX="$win/whole-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pristine="$win/whole-prefix.clean"
trap 'wineserver -k 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM HUP
# Programs left out, with the reason. They run for minutes (fault injection,
# stress, the full-drive test also needs CTest's small-drive fixture), and CTest
# runs each of their tests anyway. run_http_test is left out too: when two of
# its tests run in one process, the second one's socket cannot be bound
# (WSAENOTSOCK) in this prefix, not yet understood; CTest runs each of its
# tests in a process of its own on both targets.
skipped="faults_injection_test faults_stress_test faults_full_drive_test reliability_stress_test stop_restart_stress_test run_http_test"

# Tests that wait out a limit of about thirty seconds run in the program's own
# order only; the shuffled and repeated runs leave them out, which keeps the
# whole run to minutes.
slow_filter="--gtest_filter=-*ThirtySeconds*"

# What a test program may leave behind, one entry a line: the temporary
# directories' entries, the Windows directory's INI files with a digest of their
# contents, the entries of the root of C: and of the programs' directory.
snapshot() {
  c="$WINEPREFIX/drive_c"
  {
    find "$c/users" -maxdepth 5 -type d -name Temp 2>/dev/null | while read -r t; do
      find "$t" -mindepth 1 -maxdepth 2 | sed "s|^$c/|C: |"
    done
    for f in "$c"/windows/*.ini; do
      [ -f "$f" ] && printf 'ini %s %s\n' "${f##*/}" "$(md5sum <"$f" | cut -c1-32)"
    done
    find "$c" -mindepth 1 -maxdepth 1 | sed "s|^$c/|C:\\\\|"
    find "$bin" -mindepth 1 -maxdepth 1 | sed "s|^$bin/|bin/|"
  } | LC_ALL=C sort
}

if [ ! -f "$pristine" ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX" "$pristine"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
  # As in the build's own prefix: no drive but C: for a page file.
  {
    printf '[drive]\r\n'
    for l in d e f g h i j k l m n o p q r s t u v w x y z; do printf '%smode=1\r\n' "$l"; done
  } > "$WINEPREFIX/drive_c/windows/lmrbsm.ini"
  snapshot >"$pristine"
fi

# differs BEFORE AFTER: prints what AFTER holds that BEFORE does not, then what
# BEFORE held that AFTER lost or changed; nothing when they match.
differs() {
  left=$(LC_ALL=C comm -13 "$1" "$2" | tr '\n' ';')
  gone=$(LC_ALL=C comm -23 "$1" "$2" | tr '\n' ';')
  [ -z "$left$gone" ] || printf 'left %s%s' "${left:-nothing}" "${gone:+; removed or changed $gone}"
}

failed=""
dirty=""
snapshot >"$logs/start"
earlier=$(differs "$pristine" "$logs/start")
[ -z "$earlier" ] || dirty="
    before this run (an earlier run): $earlier"

# passed LOG RUNS: LOG is GoogleTest's output of RUNS passes over a program that
# all passed, and no test failed.
passed() {
  [ "$(grep -c '^\[  PASSED  \] ' "$1")" -eq "$2" ] && ! grep -q '^\[  FAILED  \] ' "$1"
}

count=0
start=$(date +%s)
for prog in $(cat "$list"); do
  if [ -n "${QUILLON_WHOLE_ONLY:-}" ] && ! printf '%s\n' "$prog" | grep -Eq "$QUILLON_WHOLE_ONLY"; then
    continue
  fi
  case " $skipped " in *" $prog "*) echo "== $prog: skipped (left out, for the reason at the list of programs left out)"; continue ;; esac
  count=$((count + 1))
  snapshot >"$logs/$prog.before"
  t0=$(date +%s)
  result="passed"
  # name|arguments separated by commas|passes over the program
  for run in "in-order||1" $(for s in $seeds; do printf 'shuffled-%s|--gtest_shuffle,--gtest_random_seed=%s,--gtest_repeat=2,%s|2 ' "$s" "$s" "$slow_filter"; done); do
    label=${run%%|*}; rest=${run#*|}; args=$(printf '%s' "${rest%|*}" | tr ',' ' '); runs=${rest##*|}
    log="$logs/$prog.$label.log"
    rc=0
    # shellcheck disable=SC2086
    (cd "$bin" && wine "$bin/$prog.exe" $args) >"$log" 2>&1 </dev/null || rc=$?
    if [ "$rc" -ne 0 ] || ! passed "$log" "$runs"; then
      result="FAILED"
      failed="$failed
    $prog ($label, exit code $rc): $(grep '^\[  FAILED  \] [A-Za-z]' "$log" | grep -v ' listed below' | sed 's/^\[  FAILED  \] //; s/ (.*//' | sort -u | tr '\n' ' ')"
    fi
  done
  snapshot >"$logs/$prog.after"
  left=$(differs "$logs/$prog.before" "$logs/$prog.after")
  if [ -n "$left" ]; then
    dirty="$dirty
    $prog: $left"
    result="$result, left something behind"
  fi
  echo "== $prog: $result ($(( $(date +%s) - t0 )) s)"
done

snapshot >"$logs/end"
[ -z "$(differs "$pristine" "$logs/end")" ] || dirty="$dirty
    at the end, against the clean prefix: $(differs "$pristine" "$logs/end")"
echo
echo "== whole programs: $count programs, each in order and shuffled (seeds $seeds) and repeated, $(( $(date +%s) - start )) s"
[ -z "$failed" ] && echo "all passed" || echo "FAILED:$failed"
[ -z "$dirty" ] && echo "prefix clean afterwards" || echo "LEFT IN THE PREFIX:$dirty"
[ -z "$failed" ] && [ -z "$dirty" ]
exit
}
