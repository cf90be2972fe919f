#pragma once
// The result line that every benchmark program prints, once per figure, beside
// its own text. scripts/bench.sh collects these lines into one table:
//
//   BENCH <name> | <value> <unit> <what> | <value> <unit> <what> | <ratio>x | >= <goal>x
//
// name is one word. The second field is the figure measured, the third the
// reference measured in the same run on the same machine (the plain system or
// library call doing the same work), both in the same unit. ratio says how many
// times better the figure is than the reference, so higher is always better
// (reference time / figure time, or figure rate / reference rate). goal is the
// ratio the benchmark aims for. Fields are separated by " | "; nothing else on a
// line starts with "BENCH ".
#include <cstdio>

namespace quillon {

inline void PrintBenchLine(const char *name, double figure, const char *unit, const char *what, double reference,
                           const char *referenceWhat, double ratio, double goal)
{
    std::printf("BENCH %s | %.1f %s %s | %.1f %s %s | %.2fx | >= %.2fx\n", name, figure, unit, what, reference, unit,
                referenceWhat, ratio, goal);
    std::fflush(stdout);
}

}  // namespace quillon
