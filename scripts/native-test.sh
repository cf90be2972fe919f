#!/bin/sh
# Native build of the portable sources with AddressSanitizer and
# UndefinedBehaviorSanitizer: unit tests, then each fuzz target for a bounded time.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
nat="$top/build/native"
if [ ! -f "$nat/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$nat" -DQUILLON_NATIVE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$nat" -j "$jobs"
status=0
ctest --test-dir "$nat" -j "$jobs" --output-on-failure || status=$?
seconds=${QUILLON_FUZZ_SECONDS:-20}
for f in "$nat"/bin/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$top/fuzz/corpus/${name#fuzz_}"
  work="$nat/fuzz-work/$name"
  mkdir -p "$work"
  echo "== $name for ${seconds}s"
  if ! "$f" -max_total_time="$seconds" -print_final_stats=1 "$work" $( [ -d "$corpus" ] && echo "$corpus" ) >"$nat/$name.log" 2>&1; then
    tail -n 40 "$nat/$name.log"; status=1
  else
    grep -E 'stat::number_of_executed_units' "$nat/$name.log" || true
  fi
done
exit $status
