# Sourced by the benchmarks' shell scripts: one line of the table bench/run prints, in the columns of
# bench/common/Table.cpp. table_row WHAT OURS BASELINE BASE RATIO GOAL
table_row() { printf '%-44s %13s %-22s %13s %6s  %s\n' "$@"; }
