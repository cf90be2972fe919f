#!/bin/sh
# Builds the benchmark programs and runs every one of them, then prints one
# table of their results. Not part of the test command.
#
# A benchmark program is any build/win/bin/bench_*.exe (CMake target bench_*,
# under bench/). Each prints its own text and, for every figure, one line
#   BENCH <name> | <value> <unit> <what> | <value> <unit> <what> | <ratio>x | >= <goal>x
# (figure, the reference measured in the same run, how many times better the
# figure is, the ratio aimed for; see bench/bench_line.h).
#   scripts/bench.sh                 every benchmark
#   scripts/bench.sh crc_hash ...    only bench_crc_hash.exe, ...
# Exit status: 0 when every program ran and succeeded, 1 otherwise. A missed
# goal is shown in the table but does not fail the run.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
echo "building the benchmarks (log: build/win/build.log) ..."
QUILLON_QUIET_BUILD=1 QUILLON_BUILD_PATTERN='^bench_'
. "$top/scripts/win-build.sh"

if [ $# -gt 0 ]; then
  programs=""
  for name in "$@"; do programs="$programs $win/bin/bench_$name.exe"; done
else
  programs=$(ls "$win"/bin/bench_*.exe)
fi

logs="$win/bench"
mkdir -p "$logs"
results="$logs/results.txt"
: >"$results"
status=0
cd "$win/bin"
for exe in $programs; do
  name=$(basename "$exe" .exe)
  echo
  echo "== $name"
  if [ ! -f "$exe" ]; then
    echo "bench.sh: $exe does not exist" >&2
    status=1
    continue
  fi
  rc=0
  "$win/wine-run" "$exe" >"$logs/$name.log" 2>&1 || rc=$?
  tr -d '\r' <"$logs/$name.log" | grep -v '^BENCH ' || true
  short=${name#bench_}
  tr -d '\r' <"$logs/$name.log" | grep '^BENCH ' | sed "s|^BENCH |BENCH $short/|" >>"$results" || true
  if [ "$rc" -ne 0 ]; then
    echo "bench.sh: $name exited with $rc" >&2
    echo "BENCH $short | exit $rc failed | - | - | -" >>"$results"
    status=1
  fi
done

echo
echo "Results: each figure beside its reference from the same run; ratio = how many"
echo "times better than the reference (higher is better); goal = the ratio aimed for."
echo "Logs: $logs"
awk -F' [|] ' '
  function trim(s) { sub(/^ +/, "", s); sub(/ +$/, "", s); return s }
  # "<value> <unit> <what>": the value and unit, and the rest.
  function amount(s) { split(s, w, " "); return w[1] " " w[2] }
  function what(s) { return trim(substr(s, length(amount(s)) + 2)) }
  BEGIN {
    fmt = "%-26s %16s %16s %8s %9s  %s\n"
    printf fmt, "benchmark", "figure", "reference", "ratio", "goal", ""
  }
  {
    name = trim(substr(trim($1), 7))
    figure = trim($2); reference = trim($3); ratio = trim($4); goal = trim($5)
    r = ratio; sub(/x$/, "", r)
    g = goal; sub(/^>= */, "", g); sub(/x$/, "", g)
    if (figure ~ /^exit /) verdict = "FAILED"
    else if (r ~ /^[0-9.]+$/ && g ~ /^[0-9.]+$/) verdict = (r + 0 >= g + 0) ? "met" : "MISSED"
    else verdict = ""
    printf fmt, name, amount(figure), amount(reference), ratio, goal, verdict
    if (what(figure) != "" || what(reference) != "")
      printf "%-26s %s  vs  %s\n", "", what(figure), what(reference)
  }' "$results"
exit $status
