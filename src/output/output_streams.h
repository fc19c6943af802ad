// The output streams: the table on standard output (unit 6), the trace file
// (unit 55), the snapshot file (unit 50) and, when asked for, the table file:
// the same rows as CSV at full precision with the number of events done. Files
// are created on their first record at $FORT55/$FORT50 or fort.55/fort.50;
// every record goes to the operating system in one write as soon as it is
// complete, so a killed run loses at most the record being written. A refused
// write ends the run with status 38, and a file keeps only the records
// completed before it; a file that cannot be created, or that another run holds
// locked, ends it with status 2 (both as Fault).
//
// A regular output file is held with an exclusive advisory lock (flock) while
// the run writes it: it is opened without truncation, locked, and only then
// emptied, so a second run pointed at it stops and leaves it as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "output/field_rendering.h"

namespace mtsim {

inline constexpr int kTableUnit = 6;
inline constexpr int kTraceUnit = 55;
inline constexpr int kSnapshotUnit = 50;

inline constexpr int kHeaderLength = 48;
inline constexpr int kTableRowLength = 80;
inline constexpr int kTraceRecordLength = 178;
inline constexpr int kSnapshotHeadingLength = 22;
inline constexpr int kSnapshotRowLength = 156;

// A table row's fixed-width fields, kTableRowLength characters without the
// line end: what standard output shows of a row.
inline void render_table_row(char* line, double time, int32_t n_tub, int32_t n_gtp, double tip_spread,
                             int32_t n_gdp_top, int32_t n_corner, int32_t n_truecorner) {
    format_fixed(line, time);
    format_integer(line + 10, n_tub);
    format_integer(line + 22, n_gtp);
    format_fixed(line + 34, tip_spread);
    format_integer(line + 44, n_gdp_top);
    format_integer(line + 56, n_corner);
    format_integer(line + 68, n_truecorner);
}

// The header line of the table file; its first line is a comment with the
// run's identity, its last one a comment with the stop message.
inline constexpr char kTableFileHeader[] = "event,time,n_tub,n_gtp,tip_spread,n_gdp_top,n_corner,n_truecorner";

// Text for standard output outside a run (--help, --version), in one write;
// throws the write-failure Fault (status 38) when it is refused.
void write_standard_output(std::string_view text);

// The path of file stream `unit` (55 or 50): $FORT<unit> if set, else fort.<unit>.
std::string file_stream_path(int unit);

class OutputStreams {
public:
    // `table_fd` is standard output in the program; tests may hand another descriptor.
    explicit OutputStreams(int table_fd = 1);
    ~OutputStreams();
    OutputStreams(const OutputStreams&) = delete;
    OutputStreams& operator=(const OutputStreams&) = delete;

    // Turns the table file on, before the header; `identity` is its first
    // comment line without the "# " (version, seed, command line).
    void set_table_file(std::string path, std::string identity);

    // The header; with the table file on, the file is created (and locked)
    // first, so that a refused one leaves standard output empty.
    void write_header();
    // `events`: events executed so far, shown only in the table file.
    void write_table_row(int64_t events, double time, int32_t n_tub, int32_t n_gtp, double tip_spread,
                         int32_t n_gdp_top, int32_t n_corner, int32_t n_truecorner);
    void write_trace_record(double time, int32_t n_tub, const int32_t heights[13]);
    void write_snapshot_heading(double time, int32_t ymax);
    void write_snapshot_row(const int32_t codes[13]);
    // The stop message line, then every open stream is closed.
    void write_stop_message(std::string_view text);

private:
    struct File {
        int unit;           // 55 or 50: the path comes from file_stream_path; 0: set_table_file's
        std::string label;  // "unit 55" in diagnostics
        int fd = -1;
        std::string path;
    };
    void open_file(File& file);
    void put_table(const char* data, size_t size);
    void write_table_file_row(int64_t events, double time, int32_t n_tub, int32_t n_gtp, double tip_spread,
                              int32_t n_gdp_top, int32_t n_corner, int32_t n_truecorner);
    void put_file(File& file, const char* data, size_t size);
    void close_all();

    int table_fd_;
    // The trace record last written and the counts it shows (n_tub, then
    // the 13 heights).
    struct TraceFile : File {
        char record[kTraceRecordLength + 1];
        int32_t counts[14];
    };
    TraceFile trace_;
    File snapshot_;
    File table_file_;
    bool table_file_on_ = false;
    std::string table_identity_;
};

}  // namespace mtsim
