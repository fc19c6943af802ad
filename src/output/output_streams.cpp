#include "output/output_streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "output/field_rendering.h"
#include "fault.h"

namespace mtsim {

namespace {

// The diagnostic of a record the system refused; `error` 0 when it gave none.
Fault write_failure(const std::string& label, const std::string& name, int error) {
    std::string msg = "mtsim: 38: error during write, " + label + ", file " + name;
    if (error != 0) msg += std::string(" (") + std::strerror(error) + ")";
    return Fault(kWriteFailureStatus, msg);
}

std::string unit_label(int unit) { return "unit " + std::to_string(unit); }

void drop_partial_record(int fd, size_t written) {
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

void put_record(int fd, const std::string& label, const std::string& name, const char* data, size_t size) {
    // A short write is continued until the record is complete or an error comes.
    size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : 0;
            drop_partial_record(fd, written);
            throw write_failure(label, name, error);
        }
        written += static_cast<size_t>(n);
    }
}

}  // namespace

void write_standard_output(std::string_view text) {
    put_record(1, unit_label(kTableUnit), "stdout", text.data(), text.size());
}

std::string file_stream_path(int unit) {
    const std::string var = "FORT" + std::to_string(unit);
    const char* env = std::getenv(var.c_str());
    return env != nullptr ? std::string(env) : "fort." + std::to_string(unit);
}

OutputStreams::OutputStreams(int table_fd)
    : table_fd_(table_fd),
      trace_{{kTraceUnit, unit_label(kTraceUnit), -1, {}}, {}, {}},
      snapshot_{kSnapshotUnit, unit_label(kSnapshotUnit), -1, {}},
      table_file_{0, "MTSIM_TABLE", -1, {}} {
    // The trace record starts out showing zero counts; its time is rendered anew each time.
    char* const line = trace_.record;
    for (int field = 0; field < 14; ++field) format_integer(line + 10 + 12 * field, 0);
    line[kTraceRecordLength] = '\n';
}

OutputStreams::~OutputStreams() {
    if (trace_.fd >= 0) ::close(trace_.fd);
    if (snapshot_.fd >= 0) ::close(snapshot_.fd);
    if (table_file_.fd >= 0) ::close(table_file_.fd);
}

void OutputStreams::set_table_file(std::string path, std::string identity) {
    table_file_.path = std::move(path);
    table_identity_ = std::move(identity);
    table_file_on_ = true;
}

void OutputStreams::put_table(const char* data, size_t size) {
    static const std::string kLabel = unit_label(kTableUnit), kName = "stdout";
    put_record(table_fd_, kLabel, kName, data, size);
}

void OutputStreams::open_file(File& file) {
    // Opened without truncation, so that a file another run holds is left as
    // it is; emptied once the lock is ours. Devices and pipes are neither
    // locked nor emptied: several runs may share /dev/null.
    if (file.unit != 0) file.path = file_stream_path(file.unit);
    const int fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw Fault(kUsageStatus, "mtsim: cannot create the file of " + file.label + ", file \"" + file.path +
                                      "\" (" + std::strerror(errno) + ")");
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A file system without flock support (some network mounts) gets no
        // lock rather than no run.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            throw Fault(kUsageStatus, "mtsim: " + file.label + ", file \"" + file.path +
                                          "\": locked, another run is writing it (give each run its own file or "
                                          "working directory)");
        }
        if (::ftruncate(fd, 0) != 0) {
            const int error = errno;
            ::close(fd);
            throw Fault(kUsageStatus, "mtsim: cannot empty the file of " + file.label + ", file \"" + file.path +
                                          "\" (" + std::strerror(error) + ")");
        }
    }
    file.fd = fd;
}

void OutputStreams::put_file(File& file, const char* data, size_t size) {
    if (file.fd < 0) open_file(file);
    put_record(file.fd, file.label, file.path, data, size);
}

void OutputStreams::write_header() {
    if (table_file_on_) open_file(table_file_);
    char line[kHeaderLength + 1];
    format_text(line, "time    ");
    format_text(line + 12, "n_tub    ");
    format_text(line + 24, "n_GTP    ");
    format_text(line + 36, "temp_max    ");
    line[kHeaderLength] = '\n';
    put_table(line, sizeof line);
    if (table_file_on_) {
        const std::string comment = "# " + table_identity_ + "\n";
        put_file(table_file_, comment.data(), comment.size());
        const std::string header = std::string(kTableFileHeader) + "\n";
        put_file(table_file_, header.data(), header.size());
    }
}

void OutputStreams::write_table_row(int64_t events, double time, int32_t n_tub, int32_t n_gtp, double tip_spread,
                                    int32_t n_gdp_top, int32_t n_corner, int32_t n_truecorner) {
    char line[kTableRowLength + 1];
    render_table_row(line, time, n_tub, n_gtp, tip_spread, n_gdp_top, n_corner, n_truecorner);
    line[kTableRowLength] = '\n';
    put_table(line, sizeof line);
    if (table_file_on_) write_table_file_row(events, time, n_tub, n_gtp, tip_spread, n_gdp_top, n_corner, n_truecorner);
}

// Out of line: the rendering stays out of the event loop's code.
[[gnu::noinline]] void OutputStreams::write_table_file_row(int64_t events, double time, int32_t n_tub, int32_t n_gtp,
                                         double tip_spread, int32_t n_gdp_top, int32_t n_corner,
                                         int32_t n_truecorner) {
    // Shortest decimals that read back to the same doubles; a field takes at
    // most 24 characters, so the line always fits.
    char line[256];
    char* const last = line + sizeof line - 1;
    char* p = line;
    auto field = [&](auto value) {
        p = std::to_chars(p, last, value).ptr;
        *p++ = ',';
    };
    field(events);
    field(time);
    field(n_tub);
    field(n_gtp);
    field(tip_spread);
    field(n_gdp_top);
    field(n_corner);
    field(n_truecorner);
    p[-1] = '\n';
    put_file(table_file_, line, static_cast<size_t>(p - line));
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
    if (table_file_on_) {
        // The same line, as a comment.
        char comment[sizeof line + 1];
        comment[0] = '#';
        std::memcpy(comment + 1, line, len + 1);
        put_file(table_file_, comment, len + 2);
    }
    close_all();
}

void OutputStreams::close_all() {
    for (File* f : {static_cast<File*>(&trace_), &snapshot_, &table_file_}) {
        if (f->fd < 0) continue;
        int fd = f->fd;
        f->fd = -1;
        if (::close(fd) != 0 && errno != EINTR) throw write_failure(f->label, f->path, errno);
    }
}

}  // namespace mtsim
