#!/bin/sh
# Re-runs the reliability work and writes docs/reliability.md from its output:
# the libFuzzer targets for a chosen time, the fault-injection, full-drive,
# removal, lock take-over and stress tests of tests/faults. Not part of
# scripts/test.sh; it takes as long as the fuzzing time plus a few minutes.
#   scripts/reliability-report.sh
#   QUILLON_REPORT_FUZZ_SECONDS=600   seconds per fuzz target (they run side by side)
#   QUILLON_REPORT_FUZZ_WORKERS=4     libFuzzer fork workers per target
#   QUILLON_REPORT_FUZZ_TARGETS="bif base32 pagefile"
# The section between the "bad-input figures" markers of an existing report is
# kept as it is, so figures written there by hand or by another tool survive.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
seconds=${QUILLON_REPORT_FUZZ_SECONDS:-600}
workers=${QUILLON_REPORT_FUZZ_WORKERS:-4}
targets=${QUILLON_REPORT_FUZZ_TARGETS:-"bif base32 pagefile"}
report="$top/docs/reliability.md"
out="$top/build/reliability"
rm -rf "$out"
mkdir -p "$out" "$top/docs"

"$top/scripts/setup.sh"
QUILLON_QUIET_BUILD=1
. "$top/scripts/win-build.sh"

nat="$top/build/native"
if [ ! -f "$nat/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$nat" -DQUILLON_NATIVE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$nat" -j "$jobs" >"$out/native-build.log" 2>&1 || { tail -n 40 "$out/native-build.log"; exit 1; }

# ---- fuzzing: every target at once, each with its own workers -------------
echo "== fuzzing $targets for ${seconds}s each, $workers workers each"
for t in $targets; do
  bin="$nat/bin/fuzz_$t"
  [ -x "$bin" ] || { echo "no $bin"; exit 1; }
  mkdir -p "$out/fuzz-$t/corpus" "$out/fuzz-$t/artifacts"
  ( cd "$out/fuzz-$t" && "$bin" -fork="$workers" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$out/fuzz-$t/artifacts/" corpus "$top/fuzz/corpus/$t" >run.log 2>&1 || true ) &
done
wait
for t in $targets; do
  # Coverage of everything found, in one process: comparable between runs.
  "$nat/bin/fuzz_$t" -runs=0 "$out/fuzz-$t/corpus" "$top/fuzz/corpus/$t" >"$out/fuzz-$t/coverage.log" 2>&1 || true
done

# ---- the fault, full-drive, removal and stress tests ------------------------
echo "== fault injection, full drive, removal, lock take-over, stress"
status=0
ctest --test-dir "$win" -R 'PageFileFaults|FullDrive|PageFileRemoved|WriteLockTakeover|GuardedCopy|BadBlock|PageFileStress' \
  -V --timeout 1200 >"$out/faults.log" 2>&1 || status=$?

# What a store and a read through the page file cost now (under Wine).
( cd "$win/bin" && "$win/wine-run" pagefile_bench.exe >"$out/bench.log" 2>&1 ) || true

# ---- the report -------------------------------------------------------------
kept="$out/kept-section.md"
if [ -f "$report" ] && grep -q 'BEGIN bad-input figures' "$report"; then
  sed -n '/BEGIN bad-input figures/,/END bad-input figures/p' "$report" >"$kept"
else
  cat >"$kept" <<'EOF'
<!-- BEGIN bad-input figures (branch i9a, tests/reliability/) -->
*To be filled in from branch i9a:* the bad-input table and the concurrency
stress test under `tests/reliability/` (cases tried, cases refused cleanly,
processes and threads, operations, failures). Not run by this script.
<!-- END bad-input figures -->
EOF
fi

fuzz_rows() {
  for t in $targets; do
    log="$out/fuzz-$t/run.log"
    last=$(grep -E '^#[0-9]+: ' "$log" | tail -n 1)
    execs=$(echo "$last" | sed -E 's/^#([0-9]+):.*/\1/')
    rate=$(echo "$last" | sed -E 's/.*exec\/s ([0-9]+).*/\1/')
    faults=$(echo "$last" | sed -E 's/.*oom\/timeout\/crash: ([0-9\/]+).*/\1/')
    init=$(grep -E 'INITED cov:' "$out/fuzz-$t/coverage.log" | tail -n 1)
    cov=$(echo "$init" | sed -E 's/.*cov: ([0-9]+).*/\1/')
    ft=$(echo "$init" | sed -E 's/.*ft: ([0-9]+).*/\1/')
    corp=$(ls "$out/fuzz-$t/corpus" | wc -l)
    arts=$(ls "$out/fuzz-$t/artifacts" | wc -l)
    echo "| fuzz_$t | $seconds | $workers | ${execs:-?} | ${rate:-?} | ${cov:-?} | ${ft:-?} | $corp | ${faults:-?} | $arts |"
  done
}

# One row per case of the fault-injection test, from its "[fault]" lines.
fault_rows() {
  clean_log | grep '^\[fault\]' | sed -E \
    's/^\[fault\] ([^ ]+) ([^:]+): not served afterwards (.*) \(displaced ([^)]*)\); its own block ([a-z ]+); wrong bytes ([^;]+); next store (.*)$/\1|\2|\3|\4|\5|\6|\7/' |
  awk -F'|' '
    { c = $1; if (!(c in steps)) order[n++] = c
      steps[c]++
      gone = $3; disp = $4
      if (gone != "none" && gone != disp) extra[c] = (extra[c] == "" ? "" : extra[c] "; ") $2 ": " gone
      if ($5 == "served") own[c] = (own[c] == "" ? "" : own[c] ", ") $2
      if ($6 != "none") wrong[c]++
      if ($7 != "ok") nextfail[c]++ }
    END { for (i = 0; i < n; i++) { c = order[i]
      printf "| %s | %d | %s | %s | %d | %d |\n", c, steps[c], (extra[c] == "" ? "none" : extra[c]),
             (own[c] == "" ? "never" : own[c]), wrong[c], nextfail[c] } }'
}

# gtest lines of the ctest log without ctest's "NN: " prefix.
clean_log() { sed -E 's/^[0-9]+: //' "$out/faults.log"; }

test_result() {  # $1: regex of gtest names; counts the per-test lines (they end in "ms)")
  ok=$(clean_log | grep -E '^\[       OK \].* ms\)$' | grep -cE "$1" || true)
  failed=$(clean_log | grep -E '^\[  FAILED  \].* ms\)$' | grep -cE "$1" || true)
  skipped=$(clean_log | grep -E '^\[  SKIPPED \].* ms\)$' | grep -cE "$1" || true)
  echo "$ok passed, $failed failed, $skipped skipped"
}

fuzz_findings() {
  n=0
  for t in $targets; do n=$((n + $(ls "$out/fuzz-$t/artifacts" | wc -l))); done
  if [ "$n" = 0 ]; then
    echo "- The fuzz runs of this report found no failing input."
  else
    echo "- The fuzz runs of this report saved $n failing inputs: build/reliability/fuzz-*/artifacts/."
  fi
}

{
  cat <<EOF
# Reliability report

Written by \`scripts/reliability-report.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), commit
\`$(git -C "$top" rev-parse --short HEAD)\`$(git -C "$top" diff --quiet HEAD -- . ':!docs' || echo ' with changes not committed'), $(nproc) processors.
Every figure below comes from that run, except the last section; the logs are in
\`build/reliability/\`.

## Fuzzing (native build, ASan + UBSan, libFuzzer)

Targets run side by side, each with its fork workers, starting from the seed
corpus in \`fuzz/corpus/\`. Coverage is libFuzzer's edge count (cov) and feature
count (ft) over the final corpus, measured in one process after the run; library
code is instrumented too. Faults are oom/timeout/crash counts; artifacts are the
inputs saved for them.

| target | seconds | workers | executions | exec/s (end) | cov | ft | corpus | oom/timeout/crash | artifacts |
|---|---|---|---|---|---|---|---|---|---|
$(fuzz_rows)

- \`fuzz_bif\`: block-info files as loaded, and bodies whose hash and CRC are made to match so that parsing goes past the integrity checks.
- \`fuzz_base32\`: base32 decoding into buffers of every small capacity, text and byte round trips.
- \`fuzz_pagefile\`: a valid small page file built from the input's first bytes (slots, records, which block sits in which slot, stale records below the index), then damaged field by field; the header check, index loading and slot-header checks of a read run as the library runs them. A block may be served only from a slot whose header was written for it.

## Faults injected: a store ended by TerminateProcess

A second process stores one block into a 7-slot page file and is ended at a
chosen step while this process keeps the page file open (as a host would). A new
process then loads the page file and reads every block as a player and as a
download engine; then another process stores and everything is read again.
"Displaced" is the block whose slot the ended store was overwriting: it is lost
from every step on that touches the slot, and the dropped-block notice (0x40D)
for it, posted only after a store completes, is never sent; the host learns of
it at its next local scan. Steps: before_slot, slot_header_written (data not yet),
slot_written, each index_record_written#n, header_written, stored (notices not
yet posted). The header is written last, or, when the index grows, right after
the records that lie below the old index.
Result: $(test_result 'PageFileFaults').

| case | steps ended at | lost besides the displaced block | own block served when ended at | wrong bytes | next store failed |
|---|---|---|---|---|---|
$(fault_rows)

## Other faults

| fault | tests | result |
|---|---|---|
| drive full (a 24 MiB tmpfs as drive Q:, filled while the page file is in use; also with the page file reached through the mapping alone; also too small to make one) | FullDrive.* | $(test_result 'FullDrive') |
| page file deleted, renamed, or replaced by an old copy by a Linux program while in use | PageFileRemoved.* | $(test_result 'PageFileRemoved') |
| holder of the write-protect lock ends without giving it back (thread returns, process killed) | WriteLockTakeover.* | $(test_result 'WriteLockTakeover') |
| copy through a mapped view whose page faults | GuardedCopy.* | $(test_result 'GuardedCopy') |
| block gone bad on disk, dropped by a download engine's check, then an old index naming it put back | BadBlock.* | $(test_result 'BadBlock') |

$(clean_log | grep -E '^small drive:' | sed -E 's/^small drive: (Q: is )?/Drive Q: /' | head -n 1).

## Multi-process stress

$(clean_log | grep '^\[stress\]' | sed 's/^\[stress\] /- /')
- Result: $(test_result 'PageFileStress'). Checked: slot writes numbered without gaps;
  each 0x40D names the block of the write 7 before the one that displaced it and
  comes from that process; the index holds exactly the blocks of the last 7 writes,
  each in its slot; a new process reads every indexed block back verified.

## Cost

\`bench/pagefile\` in the same run (Wine; each page file read takes the
write-protect mutex and event, four calls to the Wine server):

\`\`\`
$(grep -E '^(store|read back)' "$out/bench.log")
\`\`\`

## Bad inputs

$(cat "$kept")

## Faults found by this work, and what changed

Found by the tests above on the store as it was before this work (commit
2005cdf); the tests now guard the changes:

- A storing process ended while holding the write-protect event left it taken:
  every later store of every process waited 180 s and failed, every read waited
  for ever. Holders now also take the named mutex "Global\\LmrdsMMFWriteOwner";
  the next waiter inherits the hold of one that ended.
- A store ended between its header and index writes lost the whole record of
  another media file when a record was removed (the index start moved past it:
  case drops_last_block_of_other lost all 6 blocks of media file 3), or brought
  back an old copy of a record when the index grew (grows_over_an_old_copy lost
  blocks 7 and 8 of media file 6, stored long before). Index records and
  header are now written in an order that keeps every record findable
  (storage/index_commit.h, checked for every index shape up to six records).
- On a drive that fills up, writing or reading a page of the sparse page file
  through a mapped view ended the process (0xC0000005). Writes and reads go
  through the own file handle; a process with the mapping alone copies under a
  guard that turns the fault into a failed store.
$(fuzz_findings)
EOF
} >"$report"

echo "== wrote $report"
[ "$status" = 0 ] || echo "some fault tests failed (status $status): see $out/faults.log"
exit "$status"
