#!/bin/sh
# Builds the benchmark programs and runs every one of them, then prints one
# table of their results. Not part of the test command.
#
# A benchmark program is any build/win/bin/bench_*.exe (CMake target bench_*,
# under bench/); each runs for both targets, build/win (32-bit) and then
# build/win64 (64-bit), and the table shows each figure with a row per target. Each prints its own text and, for every figure, one line
#   BENCH <name> | <value> <unit> | <value> <unit> | <ratio> | <goal>
# (the figure, the reference measured in the same run, figure / reference, and
# the goal: a bound on the ratio such as ">= 0.5", a bound on the figure such as
# "p99 <= 2 ms", or "-"; see bench/bench_line.h).
#   scripts/bench.sh                 every benchmark
#   scripts/bench.sh crc_hash ...    only bench_crc_hash.exe, ...
# Exit status: 0 when every program ran and succeeded, 1 otherwise. A missed
# goal is shown in the table but does not fail the run.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=${jobs:-$(nproc 2>/dev/null || echo 2)}
logs="$top/build/bench"
mkdir -p "$logs"
results="$logs/results.txt"
: >"$results"
status=0
# Both targets, the 32-bit build's programs first; QUILLON_BENCH_TARGETS="32"
# (or "64") runs one.
for arch in ${QUILLON_BENCH_TARGETS:-32 64}; do
  target="$arch-bit"
  echo "building the $target benchmarks ..."
  QUILLON_ARCH=$arch QUILLON_QUIET_BUILD=1 QUILLON_BUILD_PATTERN='^bench_'
  export QUILLON_ARCH
  . "$top/scripts/win-build.sh"
  if [ $# -gt 0 ]; then
    programs=""
    for name in "$@"; do programs="$programs $win/bin/bench_$name.exe"; done
  else
    programs=$(ls "$win"/bin/bench_*.exe)
  fi
  mkdir -p "$logs/$target"
  cd "$win/bin"
  for exe in $programs; do
    name=$(basename "$exe" .exe)
    echo
    echo "== $name ($target)"
    if [ ! -f "$exe" ]; then
      echo "bench.sh: $exe does not exist" >&2
      status=1
      continue
    fi
    rc=0
    log="$logs/$target/$name.log"
    "$win/wine-run" "$exe" >"$log" 2>&1 || rc=$?
    tr -d '\r' <"$log" | grep -v '^BENCH ' || true
    short=${name#bench_}
    tr -d '\r' <"$log" | grep '^BENCH ' | sed "s|^BENCH |BENCH $target $short: |" >>"$results" || true
    if [ "$rc" -ne 0 ]; then
      echo "bench.sh: $name ($target) exited with $rc" >&2
      echo "BENCH $target $short | exit $rc failed | - | - | -" >>"$results"
      status=1
    fi
  done
done

echo
echo "Results: each figure beside its reference from the same run; ratio = figure / reference."
echo "Logs: $logs"
awk -F' [|] ' '
  function trim(s) { sub(/^ +/, "", s); sub(/ +$/, "", s); return s }
  function holds(v, op, bound) {
    if (op == "<=") return v <= bound
    if (op == ">=") return v >= bound
    if (op == "<") return v < bound
    return v > bound
  }
  # "met"/"MISSED" for a bound on the ratio (">= 0.5", "<= 1.05x") or on the
  # figure ("p99 <= 2 ms", in the figure'"'"'s unit); "" when there is no goal.
  function verdict(figure, ratio, goal,   g, f, w, n) {
    if (figure ~ /^exit /) return "FAILED"
    if (goal == "" || goal == "-") return ""
    r = ratio; sub(/x$/, "", r)
    if (match(goal, /^(<=|>=|<|>) *[0-9.]+ *x?$/)) {
      op = goal; sub(/ *[0-9.]+ *x?$/, "", op)
      g = goal; sub(/^(<=|>=|<|>) */, "", g); sub(/ *x?$/, "", g)
      return holds(r + 0, op, g + 0) ? "met" : "MISSED"
    }
    n = split(goal, w, " ")
    split(figure, f, " ")
    if (n >= 3 && w[n - 2] ~ /^(<=|>=|<|>)$/ && w[n - 1] ~ /^[0-9.]+$/ && w[n] == f[2])
      return holds(f[1] + 0, w[n - 2], w[n - 1] + 0) ? "met" : "MISSED"
    return "?"
  }
  BEGIN {
    fmt = "  %-7s %16s %16s %9s  %-14s %s\n"
    print "benchmark"
    printf fmt, "target", "figure", "reference", "ratio", "goal", ""
  }
  # "BENCH <target> <name>": the same figure of both targets on adjacent rows.
  {
    head = trim(substr(trim($1), 7))
    target = head; sub(/ .*/, "", target)
    name = head; sub(/^[^ ]+ /, "", name)
    if (!(name in seen)) { seen[name] = 1; order[++names] = name }
    figure = trim($2); reference = trim($3); ratio = trim($4); goal = trim($5)
    rows[name] = rows[name] sprintf(fmt, target, figure, reference, ratio, goal, verdict(figure, ratio, goal))
  }
  END { for (i = 1; i <= names; ++i) { print order[i]; printf "%s", rows[order[i]] } }' "$results"
exit $status
