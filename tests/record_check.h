// Reads back what a run wrote, record by record, and says whether every
// complete line is a well-formed record of its stream: exact length, fields
// that parse and keep their ranges, times that never decrease, a table that
// starts with the header and ends with at most one stop message, snapshots of
// one heading and 31 rows. A run that was cut short (killed, or refused a
// write) may leave its last line incomplete; the report says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mtsim::testing {

struct StreamReport {
    std::string error;     // empty when well-formed
    int records = 0;       // complete records (rows, trace records, whole snapshots)
    bool torn = false;     // the text ends inside a line
    bool partial = false;  // the last snapshot has fewer than 31 rows
    std::string stop;      // the table's stop message line, if it has one
    double last_time = 0;  // of the last complete row, trace record or snapshot heading
};

// Standard output: header, rows, at most one stop message as the last line.
StreamReport check_table(std::string_view text);
// Trace file: time, n_tub and 13 heights (start mode 1: every height at least
// 3 and n_tub the sum of the heights above the seed).
StreamReport check_trace(std::string_view text);
// Snapshot file: heading (time above 100, top layer), then 31 rows of state
// codes, top layer first, each protofilament filled from its top down.
StreamReport check_snapshots(std::string_view text);

// The table file (MTSIM_TABLE) against the table of the same run: a first
// comment line `identity`, the CSV header, one row per table row whose values
// render to exactly that row, each double in its shortest round-trip decimal,
// events counting up from the first row, and the stop message as a comment
// when the table has one. Returns "" when it matches, else the first fault.
struct TableFileRow {
    int64_t events;
    double time;
};
std::string table_file_mismatch(std::string_view csv, std::string_view table, std::string_view identity,
                                std::vector<TableFileRow>* rows = nullptr);
// Trace record k is event k's, before it: each row's event count must point at
// a record of the row's time. "" when they all do.
std::string event_count_mismatch(const std::vector<TableFileRow>& rows, std::string_view trace);

}  // namespace mtsim::testing
