#include "output/output_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "output/field_rendering.h"
#include "fault.h"

namespace mtsim {

namespace {

// The diagnostic of a record the system refused; `error` 0 when it gave none.
Fault write_failure(int unit, const std::string& name, int error) {
    std::string msg = "mtsim: 38: error during write, unit " + std::to_string(unit) + ", file " + name;
    if (error != 0) msg += std::string(" (") + std::strerror(error) + ")";
    return Fault(kWriteFailureStatus, msg);
}

}  // namespace

OutputStreams::OutputStreams(int table_fd) : table_fd_(table_fd) {
    // The trace record starts out showing zero counts; its time is rendered anew each time.
    char* const line = trace_.record;
    for (int field = 0; field < 14; ++field) format_integer(line + 10 + 12 * field, 0);
    line[kTraceRecordLength] = '\n';
}

OutputStreams::~OutputStreams() {
    if (trace_.fd >= 0) ::close(trace_.fd);
    if (snapshot_.fd >= 0) ::close(snapshot_.fd);
}

void OutputStreams::put(int fd, int unit, const std::string& name, const char* data, size_t size) {
    // A short write is continued until the record is complete or an error comes.
    size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : 0;
            drop_partial_record(fd, written);
            throw write_failure(unit, name, error);
        }
        written += static_cast<size_t>(n);
    }
}

void OutputStreams::drop_partial_record(int fd, size_t written) {
    // A file that filled up in the middle of a record keeps only whole records:
    // the part of the failed one that went out is cut off again. (A pipe or a
    // terminal cannot take it back.)
    if (written == 0) return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(written)) {
        [[maybe_unused]] const int ignored = ::ftruncate(fd, end - static_cast<off_t>(written));
    }
}

void OutputStreams::put_table(const char* data, size_t size) {
    static const std::string kName = "stdout";
    put(table_fd_, kTableUnit, kName, data, size);
}

void OutputStreams::open_file(File& file) {
    const std::string var = "FORT" + std::to_string(file.unit);
    const char* env = std::getenv(var.c_str());
    file.path = env != nullptr ? std::string(env) : "fort." + std::to_string(file.unit);
    file.fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd < 0) {
        throw Fault(kUsageStatus, "mtsim: cannot create the file of unit " + std::to_string(file.unit) +
                                      ", file \"" + file.path + "\" (" + std::strerror(errno) + ")");
    }
}

void OutputStreams::put_file(File& file, const char* data, size_t size) {
    if (file.fd < 0) open_file(file);
    put(file.fd, file.unit, file.path, data, size);
}

void OutputStreams::write_header() {
    char line[kHeaderLength + 1];
    format_text(line, "time    ");
    format_text(line + 12, "n_tub    ");
    format_text(line + 24, "n_GTP    ");
    format_text(line + 36, "temp_max    ");
    line[kHeaderLength] = '\n';
    put_table(line, sizeof line);
}

void OutputStreams::write_table_row(double time, int32_t n_tub, int32_t n_gtp, double tip_spread,
                                    int32_t n_gdp_top, int32_t n_corner, int32_t n_truecorner) {
    char line[kTableRowLength + 1];
    format_fixed(line, time);
    format_integer(line + 10, n_tub);
    format_integer(line + 22, n_gtp);
    format_fixed(line + 34, tip_spread);
    format_integer(line + 44, n_gdp_top);
    format_integer(line + 56, n_corner);
    format_integer(line + 68, n_truecorner);
    line[kTableRowLength] = '\n';
    put_table(line, sizeof line);
}

void OutputStreams::write_trace_record(double time, int32_t n_tub, const int32_t heights[13]) {
    // Consecutive records differ in the time and in one height or none, so the
    // record is kept and only the counts that changed are rendered again.
    char* const line = trace_.record;
    format_fixed(line, time);
    for (int field = 0; field < 14; ++field) {
        const int32_t value = field == 0 ? n_tub : heights[field - 1];
        if (value != trace_.counts[field]) {
            format_integer(line + 10 + 12 * field, value);
            trace_.counts[field] = value;
        }
    }
    put_file(trace_, line, kTraceRecordLength + 1);
}

void OutputStreams::write_snapshot_heading(double time, int32_t ymax) {
    char line[kSnapshotHeadingLength + 1];
    format_fixed(line, time);
    format_integer(line + 10, ymax);
    line[kSnapshotHeadingLength] = '\n';
    put_file(snapshot_, line, sizeof line);
}

void OutputStreams::write_snapshot_row(const int32_t codes[13]) {
    char line[kSnapshotRowLength + 1];
    for (int p = 0; p < 13; ++p) format_integer(line + 12 * p, codes[p]);
    line[kSnapshotRowLength] = '\n';
    put_file(snapshot_, line, sizeof line);
}

void OutputStreams::write_stop_message(std::string_view text) {
    char line[64];
    int len = format_free_text(line, text.substr(0, sizeof line - 2));
    line[len] = '\n';
    put_table(line, len + 1);
    close_all();
}

void OutputStreams::close_all() {
    for (File* f : {static_cast<File*>(&trace_), &snapshot_}) {
        if (f->fd < 0) continue;
        int fd = f->fd;
        f->fd = -1;
        if (::close(fd) != 0 && errno != EINTR) throw write_failure(f->unit, f->path, errno);
    }
}

}  // namespace mtsim
