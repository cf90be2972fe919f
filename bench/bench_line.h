#pragma once
// The result line that every benchmark program prints, once per figure, beside
// its own text. scripts/bench.sh collects these lines into one table:
//
//   BENCH <name> | <value> <unit> | <value> <unit> | <ratio> | <goal>
//
// name: what was measured, against what (may contain spaces, no '|').
// Second field: the figure; third: the reference measured in the same run on
// the same machine (the plain system or library call doing the same work), in
// the same unit. ratio: figure / reference. goal, one of:
//   ">= 0.5" or "<= 1.05"  a bound on the ratio (optionally followed by "x");
//   "p99 <= 2 ms"          a bound on the figure itself, in its unit (the word
//                          before the bound is a label);
//   "-"                    no goal.
// Fields are separated by " | "; nothing else on a line starts with "BENCH ".
#include <cstdio>

namespace quillon {

inline void PrintBenchLine(const char *name, double figure, double reference, const char *unit, const char *goal)
{
    std::printf("BENCH %s | %.1f %s | %.1f %s | %.3f | %s\n", name, figure, unit, reference, unit,
                reference != 0 ? figure / reference : 0.0, goal);
    std::fflush(stdout);
}

}  // namespace quillon
