#!/bin/sh
# Builds everything and runs every test: the 32-bit and the 64-bit Windows builds
# (build/win, build/win64) under Wine through CTest, one after the other in one
# 64-bit Wine prefix of the build tree's own, whose server is stopped at the
# end. Beside the 64-bit suite run the two parts that share nothing with it:
# every 32-bit Windows test program once more as a whole
# (scripts/whole-programs.sh, in a prefix and server of its own), and the
# native sanitizer build with its bounded fuzzing runs (no Wine); their output
# is shown once they end. Ends with a summary of every part.
#   scripts/test.sh            everything
#   QUILLON_SKIP_NATIVE=1      only the Windows build
#   QUILLON_FUZZ_SECONDS=N     seconds per fuzz target (default 20)
#   QUILLON_SKIP_WHOLE=1       leave out the whole-program runs
#   QUILLON_SKIP_WIN64=1       leave out the 64-bit build
#   jobs=N                     CTest and build jobs (default: the number of CPUs)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=${jobs:-$(nproc 2>/dev/null || echo 2)}

# The builds, the Wine prefixes and the tests' page files need about 12 GB; on a
# fuller disk writes fail in ways that look like faults of the library (a store
# refused, a plain write failing, a Wine mapping ending the process), so say so.
free_kb=$(df -Pk "$top" | awk 'NR == 2 { print $4 }')
echo "free disk space: $((free_kb / 1048576)) GB under $top"
if [ "$free_kb" -lt 12582912 ]; then
  echo "warning: less than 12 GB free; tests that write may fail for want of space" >&2
fi

. "$top/scripts/win-build.sh"
win32="$win"
win64=""
if [ -z "${QUILLON_SKIP_WIN64:-}" ]; then
  QUILLON_ARCH=64
  . "$top/scripts/win-build.sh"
  unset QUILLON_ARCH
  win64="$win"
fi
win="$win32"
# An interrupted run still stops the prefix's server (the EXIT trap) and the
# parts running beside the suite.
side_pids=""
trap 'for p in $side_pids; do kill "$p" 2>/dev/null || true; done; exit 130' INT TERM HUP

# The first program that connects to a prefix's stopped server starts the server
# and Wine's own background programs (services.exe, explorer.exe, plugplay.exe,
# rpcss.exe, ...), and they inherit that program's Unix standard error. When a
# test is that program, they hold its CTest output pipe open after the test has
# ended, for as long as other tests keep the server up, and CTest reports a
# timeout for a test that passed. Debian's wineserver runs with -p0 and stops as
# soon as its last program ends, so that can happen whenever the tests leave a
# gap. A keeper program, its streams on a log of its own, stays in the prefix for
# the whole run: the server and its background programs start once, from it.
# cmd.exe reads a FIFO opened for reading and writing, so it waits for ever;
# "wineserver -k" ends it with the rest of the prefix.
keeper_fifo="$win/wine-keeper.fifo"
keeper_log="$win/wine-keeper.log"
rm -f "$keeper_fifo"
mkfifo "$keeper_fifo"
( cd "$win" && exec wine cmd.exe /k echo keeper ready <>"$keeper_fifo" >"$keeper_log" 2>&1 ) &
waited=0
until grep -q 'keeper ready' "$keeper_log" 2>/dev/null; do
  if [ "$waited" -ge 600 ]; then
    echo "the Wine keeper program did not start within 60 s; its log:" >&2
    cat "$keeper_log" >&2 || true
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done

# only_wine_programs LIST: LIST (names separated by commas) is not empty and
# names only the wineserver and Wine's own background programs.
only_wine_programs() {
  [ -n "$1" ] && [ "$1" != "-" ] || return 1
  for p in $(printf '%s' "$1" | tr ',' ' '); do
    case "$p" in
      wineserver|wineserver32|wineserver64|services.exe|explorer.exe|winedevice.exe|plugplay.exe|svchost.exe|rpcss.exe) ;;
      *) return 1 ;;
    esac
  done
}

# held_after_exit N: prints the processes that held test N's output open when
# test N timed out although it passed, its program ended with exit code 0
# and only Wine's own programs still held its output; fails otherwise.
held_after_exit() {
  # Command and the end of the output of test N in CTest's log.
  facts=$(awk -v n="$1" '
    $0 ~ ("^" n "/[0-9]+ Testing: ") { inb = 1; next }
    !inb { next }
    /^Command: / { cmd = $0; sub(/^Command: "[^"]*" "/, "", cmd); sub(/"$/, "", cmd); gsub(/" "/, " ", cmd) }
    /^<end of output>$/ { exit }
    /^\[  PASSED  \] / { passed = 1 }
    /^\[  FAILED  \] / { failed = 1 }
    END { if (passed && !failed) print cmd }' "$first_log")
  [ -n "$facts" ] || return 1
  holders=$(awk -v cmd="$facts" '$1 == "0" && substr($0, length($1 $2) + 3) == cmd { sub(/^held=/, "", $2); print $2; exit }' "$exits")
  only_wine_programs "$holders" || return 1
  printf '%s\n' "$holders"
}

# never_started N: test N failed because Wine could not start its program at
# all: its output is Wine's own "Application could not be started" with no
# line of the program (not even GoogleTest's "Running main()"). Seen now and
# then under heavy load; the program never ran, so it is run again.
never_started() {
  awk -v n="$1" '
    $0 ~ ("^" n "/[0-9]+ Testing: ") { inb = 1; next }
    !inb { next }
    /^<end of output>$/ { exit }
    /^Application could not be started/ { refused = 1 }
    /^Running main\(\)/ { ran = 1 }
    END { exit !(refused && !ran) }' "$first_log"
}

# run_suite DIR LABEL: runs the CTest suite of the build in DIR. CTest runs every
# test once. A test is run a second time only when it timed out for the cause
# above: it passed, its program ended with exit code 0 (wine-run's note) and
# only the wineserver and Wine's background programs held its output; or when
# Wine could not start its program (never_started). Any other failure or
# timeout fails the run. Adds to win_failed, reruns and rerun_count;
# sets suite_count (tests in the suite) and suite_seconds.
win_failed=""
reruns=""
rerun_count=0
run_suite() {
  suite="$1"
  label="$2"
  testing="$suite/Testing"
  mkdir -p "$testing"
  exits="$testing/wine-exits.log"     # wine-run: how each program ended
  console="$testing/ctest-console.log"
  first_log="$testing/first-run.log"
  : >"$exits"
  export QUILLON_EXIT_LOG="$exits"
  suite_started=$(date +%s)
  win_status=0
  ctest --test-dir "$suite" -j "$jobs" --output-on-failure --timeout 600 -O "$console" || win_status=$?
  if [ "$win_status" -ne 0 ]; then
    # CTest writes no log when it cannot write at all (a full disk, say): then
    # every failure counts and the free space is shown.
    if ! cp "$testing/Temporary/LastTest.log" "$first_log" 2>/dev/null; then
      : >"$first_log"
      win_failed="$win_failed
    $label: CTest left no log; free space now: $(df -h "$suite" | awk 'NR == 2 { print $4 }')"
    fi
    # "<number> <reason>" for every test in CTest's list of failures.
    failures=$(sed -n '/^The following tests FAILED:/,$s/^[[:space:]]*\([0-9][0-9]*\) - .* (\([^()]*\))$/\1 \2/p' "$console")
    [ -n "$failures" ] || win_failed="$win_failed
    $label: CTest failed without a list of failed tests"
    again=""
    for n in $(printf '%s\n' "$failures" | awk 'NF { print $1 }'); do
      reason=$(printf '%s\n' "$failures" | awk -v n="$n" '$1 == n { $1 = ""; sub(/^ /, ""); print; exit }')
      name=$(sed -n "s/^$n\/[0-9]* Testing: //p" "$first_log" | head -n 1)
      if [ "$reason" = "Timeout" ] && holders=$(held_after_exit "$n"); then
        again="$again $n"
        reruns="$reruns
    $label: $name (held by $holders)"
      elif never_started "$n"; then
        again="$again $n"
        reruns="$reruns
    $label: $name (Wine could not start its program)"
      else
        win_failed="$win_failed
    $label: $name ($reason)"
      fi
    done
    for n in $again; do
      rerun_count=$((rerun_count + 1))
      echo "== $label test $n again: its program ended having passed but Wine's own programs held its output open, or Wine could not start it"
      ctest --test-dir "$suite" --output-on-failure --timeout 600 -I "$n,$n" || win_failed="$win_failed
    $label: test $n, run again, failed"
    done
  fi
  suite_count=$(sed -n 's/^.*tests passed, .* out of \([0-9]*\)$/\1/p' "$console")
  suite_seconds=$(( $(date +%s) - suite_started ))
}

# The parts that run beside the 64-bit suite, each in the background with its
# output in build/side/<part>.log and its exit status in build/side/<part>.rc.
side="$top/build/side"
rm -rf "$side"
mkdir -p "$side"
start_side() {
  part="$1"
  shift
  ( unset QUILLON_EXIT_LOG; rc=0; "$@" >"$side/$part.log" 2>&1 || rc=$?; echo "$rc" >"$side/$part.rc" ) &
  side_pids="$side_pids $!"
}
# finish_side PART TITLE: waits for PART, shows its output; its exit status.
finish_side() {
  while [ ! -f "$side/$1.rc" ]; do sleep 1; done
  echo
  echo "== $2"
  cat "$side/$1.log"
  return "$(cat "$side/$1.rc")"
}

run_suite "$win32" 32-bit
count32="$suite_count tests in ${suite_seconds} s"

# Every 32-bit test program once more as a whole, in order and shuffled and
# repeated, in a prefix of its own that must stay clean; and the native tests.
if [ -z "${QUILLON_SKIP_WHOLE:-}" ]; then
  start_side whole env QUILLON_WHOLE_PREBUILT=1 "$top/scripts/whole-programs.sh"
fi
if [ -z "${QUILLON_SKIP_NATIVE:-}" ]; then
  start_side native "$top/scripts/native-test.sh"
fi

count64="skipped (QUILLON_SKIP_WIN64)"
if [ -n "$win64" ]; then
  echo
  echo "== 64-bit Windows tests"
  run_suite "$win64" 64-bit
  count64="$suite_count tests in ${suite_seconds} s"
fi
WINEPREFIX="$win/wineprefix" wineserver -k 2>/dev/null || true

whole="skipped (QUILLON_SKIP_WHOLE)"
if [ -z "${QUILLON_SKIP_WHOLE:-}" ]; then
  whole="passed, prefix clean afterwards"
  finish_side whole "whole programs" || whole="FAILED (see above and build/win/whole/)"
fi

native="skipped (QUILLON_SKIP_NATIVE)"
native_status=0
if [ -z "${QUILLON_SKIP_NATIVE:-}" ]; then
  finish_side native "native tests and fuzzing" || native_status=$?
  if [ "$native_status" -eq 0 ]; then native="passed"; else native="FAILED"; fi
fi
side_pids=""

echo
echo "== summary"
echo "Windows tests, 32-bit: $count32; 64-bit: $count64"
if [ -z "$win_failed" ]; then
  echo "Windows tests: passed"
else
  echo "Windows tests: FAILED$win_failed"
fi
echo "Windows tests run again (passed but output held open by Wine's own programs, or never started by Wine): $rerun_count$reruns"
echo "Windows programs run whole: $whole"
echo "native tests and fuzzing: $native"
[ -z "$win_failed" ] && [ "${whole#FAILED}" = "$whole" ] && [ "$native_status" -eq 0 ]
