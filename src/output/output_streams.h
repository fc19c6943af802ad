// The three output streams: the table on standard output (unit 6), the trace
// file (unit 55) and the snapshot file (unit 50). Files are created on their
// first record at $FORT55/$FORT50 or fort.55/fort.50; every record goes to the
// operating system in one write as soon as it is complete, so a killed run
// loses at most the record being written. A refused write ends the run with
// status 38, and a file keeps only the records completed before it; a file
// that cannot be created ends it with status 2 (both as Fault).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mtsim {

inline constexpr int kTableUnit = 6;
inline constexpr int kTraceUnit = 55;
inline constexpr int kSnapshotUnit = 50;

inline constexpr int kHeaderLength = 48;
inline constexpr int kTableRowLength = 80;
inline constexpr int kTraceRecordLength = 178;
inline constexpr int kSnapshotHeadingLength = 22;
inline constexpr int kSnapshotRowLength = 156;

class OutputStreams {
public:
    // `table_fd` is standard output in the program; tests may hand another descriptor.
    explicit OutputStreams(int table_fd = 1);
    ~OutputStreams();
    OutputStreams(const OutputStreams&) = delete;
    OutputStreams& operator=(const OutputStreams&) = delete;

    void write_header();
    void write_table_row(double time, int32_t n_tub, int32_t n_gtp, double tip_spread,
                         int32_t n_gdp_top, int32_t n_corner, int32_t n_truecorner);
    void write_trace_record(double time, int32_t n_tub, const int32_t heights[13]);
    void write_snapshot_heading(double time, int32_t ymax);
    void write_snapshot_row(const int32_t codes[13]);
    // The stop message line, then every open stream is closed.
    void write_stop_message(std::string_view text);

private:
    struct File {
        int unit;
        int fd = -1;
        std::string path;
    };
    void open_file(File& file);
    void put(int fd, int unit, const std::string& name, const char* data, size_t size);
    static void drop_partial_record(int fd, size_t written);
    void put_table(const char* data, size_t size);
    void put_file(File& file, const char* data, size_t size);
    void close_all();

    int table_fd_;
    // The trace record last written and the counts it shows (n_tub, then
    // the 13 heights).
    struct TraceFile : File {
        char record[kTraceRecordLength + 1];
        int32_t counts[14];
    };
    TraceFile trace_{{kTraceUnit, -1, {}}, {}, {}};
    File snapshot_{kSnapshotUnit, -1, {}};
};

}  // namespace mtsim
