#include "record_check.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "output/field_rendering.h"
#include "output/output_streams.h"

namespace mtsim::testing {
namespace {

constexpr std::string_view kHeader = "    time       n_tub       n_GTP    temp_max    ";
constexpr std::string_view kStopLines[] = {
    " // simulation event limit reached", " // simulation height limit reached", " // simulation time limit reached",
    " // simulation too short", " // simulation has no possible event"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Blanks, an optional minus, digits without a leading zero (unless the only
// one), then `decimals` more after a point when decimals > 0.
bool right_justified_number(std::string_view f, int decimals) {
    size_t i = 0;
    while (i < f.size() && f[i] == ' ') ++i;
    if (i < f.size() && f[i] == '-') ++i;
    const size_t first = i;
    while (i < f.size() && is_digit(f[i])) ++i;
    if (i == first || (f[first] == '0' && i - first > 1)) return false;
    if (decimals > 0) {
        if (i >= f.size() || f[i] != '.') return false;
        ++i;
        for (int d = 0; d < decimals; ++d, ++i) {
            if (i >= f.size() || !is_digit(f[i])) return false;
        }
    }
    return i == f.size();
}

// A fixed-point field; asterisks read as +infinity (a value too wide to show).
bool fixed_field(std::string_view line, size_t at, double& value) {
    const std::string_view f = line.substr(at, kFixedWidth);
    if (f == std::string_view("**********")) {
        value = std::numeric_limits<double>::infinity();
        return true;
    }
    if (!right_justified_number(f, kFixedDecimals)) return false;
    value = std::strtod(std::string(f).c_str(), nullptr);
    return true;
}

bool integer_field(std::string_view line, size_t at, long long& value) {
    const std::string_view f = line.substr(at, kIntegerWidth);
    if (f[0] != ' ' || !right_justified_number(f, 0)) return false;
    value = std::strtoll(std::string(f).c_str(), nullptr, 10);
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

struct Lines {
    std::vector<std::string_view> complete;
    std::string_view tail;  // after the last line end
};

Lines split(std::string_view text) {
    Lines l;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
        l.complete.push_back(text.substr(start, end - start));
    }
    l.tail = text.substr(start);
    return l;
}

std::string at_line(size_t n, std::string_view line, const std::string& what) {
    return "line " + std::to_string(n + 1) + " (\"" + std::string(line) + "\"): " + what;
}

// The cut of a stopped run: an incomplete last line shorter than its record.
void note_tail(StreamReport& r, std::string_view tail, size_t record_length) {
    if (tail.empty()) return;
    r.torn = true;
    if (tail.size() >= record_length && r.error.empty()) {
        r.error = "text after the last line end is " + std::to_string(tail.size()) + " long";
    }
}

}  // namespace

StreamReport check_table(std::string_view text) {
    StreamReport r;
    const Lines l = split(text);
    for (size_t n = 0; n < l.complete.size() && r.error.empty(); ++n) {
        const std::string_view line = l.complete[n];
        if (!r.stop.empty()) {
            r.error = at_line(n, line, "after the stop message");
        } else if (n == 0) {
            if (line != kHeader) r.error = at_line(n, line, "not the header");
        } else if (line.size() != kTableRowLength) {
            for (std::string_view stop : kStopLines) {
                if (line == stop) r.stop = line;
            }
            if (r.stop.empty()) r.error = at_line(n, line, "neither a table row nor a stop message");
        } else {
            double time, spread;
            long long n_tub, n_gtp, gdp_top, corner, truecorner;
            if (!fixed_field(line, 0, time) || !integer_field(line, 10, n_tub) || !integer_field(line, 22, n_gtp) ||
                !fixed_field(line, 34, spread) || !integer_field(line, 44, gdp_top) ||
                !integer_field(line, 56, corner) || !integer_field(line, 68, truecorner)) {
                r.error = at_line(n, line, "a field does not parse");
            } else if (time < r.last_time) {
                r.error = at_line(n, line, "time goes back");
            } else if (n_tub < 0 || n_gtp < 0 || n_gtp > n_tub || spread < 0.0 || gdp_top < 0 || gdp_top > 13 ||
                       corner < 0 || corner > 13 || truecorner < 0 || truecorner > 13) {
                r.error = at_line(n, line, "a value out of its range");
            }
            r.last_time = time;
            ++r.records;
        }
    }
    if (!r.stop.empty() && !l.tail.empty() && r.error.empty()) r.error = "text after the stop message";
    note_tail(r, l.tail, l.complete.empty() ? kHeaderLength : kTableRowLength);
    return r;
}

StreamReport check_trace(std::string_view text) {
    StreamReport r;
    const Lines l = split(text);
    for (size_t n = 0; n < l.complete.size() && r.error.empty(); ++n) {
        const std::string_view line = l.complete[n];
        double time;
        long long n_tub, above_seed = 0;
        bool ok = line.size() == kTraceRecordLength && fixed_field(line, 0, time) && integer_field(line, 10, n_tub);
        for (int p = 0; ok && p < 13; ++p) {
            long long h;
            ok = integer_field(line, 22 + 12 * p, h) && h >= 3 && h <= 20000;
            above_seed += h - 3;
        }
        if (!ok) {
            r.error = at_line(n, line, "not a trace record");
        } else if (time < r.last_time) {
            r.error = at_line(n, line, "time goes back");
        } else if (n_tub != above_seed) {
            r.error = at_line(n, line, "n_tub is not the sum of the heights above the seed");
        }
        r.last_time = time;
        ++r.records;
    }
    note_tail(r, l.tail, kTraceRecordLength);
    return r;
}

StreamReport check_snapshots(std::string_view text) {
    StreamReport r;
    const Lines l = split(text);
    size_t n = 0;
    while (n < l.complete.size() && r.error.empty()) {
        const std::string_view heading = l.complete[n];
        double time;
        long long ymax;
        if (heading.size() != kSnapshotHeadingLength || !fixed_field(heading, 0, time) ||
            !integer_field(heading, 10, ymax) || ymax < 3 || ymax > 20000) {
            r.error = at_line(n, heading, "not a snapshot heading");
            break;
        }
        if (!(time > 100.0) || time < r.last_time) {
            r.error = at_line(n, heading, "snapshot time not above 100 or going back");
            break;
        }
        r.last_time = time;
        ++n;
        long long above[13];  // the codes of the row above, per protofilament
        int rows = 0;
        for (; rows < 31 && n < l.complete.size() && r.error.empty(); ++rows, ++n) {
            const std::string_view row = l.complete[n];
            const long long y = ymax - rows;
            bool ok = row.size() == kSnapshotRowLength;
            bool any = false;
            for (int p = 0; ok && p < 13; ++p) {
                long long code;
                ok = integer_field(row, 12 * p, code) && code >= 0 && code <= 2;
                // Below a filled site everything is filled down to layer 1; the
                // rows below the lattice show empty; the top layer is not empty.
                if (ok && y < 1) ok = code == 0;
                if (ok && y >= 1 && rows > 0 && above[p] != 0) ok = code != 0;
                any = any || code != 0;
                above[p] = code;
            }
            if (ok && rows == 0 && !any) ok = false;
            if (!ok) r.error = at_line(n, row, "not a snapshot row of layer " + std::to_string(y));
        }
        if (rows == 31) {
            ++r.records;
        } else {
            r.partial = true;
        }
    }
    note_tail(r, l.tail, r.partial ? kSnapshotRowLength : kSnapshotHeadingLength);
    return r;
}

}  // namespace mtsim::testing
