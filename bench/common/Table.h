#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quillfen::bench {

// The middle value (the mean of the two middle ones for an even count); 0 for none.
double median(std::vector<double> values);
// The median of `runs` calls of `measure`.
double medianOf(int runs, const std::function<double()>& measure);

// One line of the table bench/run prints: a benchmark's figure against its baseline.
struct Row {
    std::string what;
    double ours = 0;
    std::string unit;
    std::string baseline;
    double base = 0;
    std::string goal;
    bool ok = true;
    int decimals = 2;
    bool ratio = true;  // false where ours over base means nothing
};

// The table's heading, with `ours` naming the measured program's column.
void printHeading(const std::string& measurement, const std::string& ours);
// Prints the row at once, so that a later failure keeps it.
void printRow(const Row& row);

}  // namespace quillfen::bench
