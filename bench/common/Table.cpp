/*
 * Reduces repeated measurements to a median and prints the results as fixed-width columns on
 * stdout.
 */
#include "Table.h"

#include <algorithm>
#include <cstdio>

namespace quillfen::bench {

// Sorts its own copy, so the caller's order is kept. For 4, 1, 3, 2 the middle pair is 2 and 3,
// giving 2.5.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double medianOf(int runs, const std::function<double()>& measure) {
    std::vector<double> values;
    for (int i = 0; i < runs; ++i) values.push_back(measure());
    return median(values);
}

void printHeading(const std::string& measurement, const std::string& ours) {
    std::printf("%-44s %13s %-22s %13s %6s  %s\n", measurement.c_str(), ours.c_str(), "baseline", "", "ratio",
                "goal");
    std::fflush(stdout);
}

void printRow(const Row& row) {
    // A baseline of 0 (a process that never woke) has no ratio either.
    char ratio[32] = "-";
    if (row.ratio && row.base > 0) std::snprintf(ratio, sizeof ratio, "%.3f", row.ours / row.base);
    // A figure takes 9 characters, a space and 3 for its unit, which is the 13 that printHeading()
    // gives those columns; change the widths in both together.
    std::printf("%-44s %9.*f %-3s %-22s %9.*f %-3s %6s  %-9s %s\n", row.what.c_str(), row.decimals, row.ours,
                row.unit.c_str(), row.baseline.c_str(), row.decimals, row.base, row.unit.c_str(), ratio,
                row.goal.c_str(), row.ok ? "ok" : "MISSED");
    std::fflush(stdout);
}

}  // namespace quillfen::bench
