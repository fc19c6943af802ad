/*
 * Splits a run's text into lines and walks them in order, reading fixed columns and keeping the
 * first fault as the error text. The three stream checks share the splitter, the column parsers
 * and the tail test, and gather their state in a StreamReport whose error also ends their loops.
 * The parsers cut fields at fixed offsets, so a line's length has to be tested before they are
 * called. The table file comparison works the other way round: it parses the CSV values, renders
 * them again and compares the bytes with the table row, and the rows it collects can then be
 * matched against the trace.
 */
#include "record_check.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "output/field_rendering.h"
#include "output/output_streams.h"

namespace mtsim::testing {
namespace {

constexpr std::string_view kHeader = "    time       n_tub       n_GTP    temp_max    ";
// A line is compared with these only when its length differs from a table row's, so a message of
// exactly that length would be parsed as a row.
constexpr std::string_view kStopLines[] = {
    " // simulation event limit reached", " // simulation height limit reached", " // simulation time limit reached",
    " // simulation too short", " // simulation has no possible event"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Blanks, an optional minus, digits without a leading zero (unless the only
// one), then `decimals` more after a point when decimals > 0.
bool right_justified_number(std::string_view f, int decimals) {
    // One index moves through the whole field: with one decimal, "  -0.5" passes the blanks, the
    // minus, the single 0, the point and the 5, and ends at the size.
    size_t i = 0;
    while (i < f.size() && f[i] == ' ') ++i;
    if (i < f.size() && f[i] == '-') ++i;
    const size_t first = i;
    while (i < f.size() && is_digit(f[i])) ++i;
    // The test for no digits comes first, so f[first] is not read past the end of a field such as
    // "-" or one of blanks. "0" passes, "07" does not.
    if (i == first || (f[first] == '0' && i - first > 1)) return false;
    if (decimals > 0) {
        if (i >= f.size() || f[i] != '.') return false;
        ++i;
        for (int d = 0; d < decimals; ++d, ++i) {
            if (i >= f.size() || !is_digit(f[i])) return false;
        }
    }
    // Anything left over, such as a trailing blank or an extra decimal, means the number is not
    // right-justified or not of the stated precision.
    return i == f.size();
}

// A fixed-point field; asterisks read as +infinity (a value too wide to show).
bool fixed_field(std::string_view line, size_t at, double& value) {
    const std::string_view f = line.substr(at, kFixedWidth);
    // Infinity keeps the order test on times working: after a time of asterisks, a later finite
    // time counts as going back.
    if (f == std::string_view("**********")) {
        value = std::numeric_limits<double>::infinity();
        return true;
    }
    if (!right_justified_number(f, kFixedDecimals)) return false;
    // The view is not null-terminated and more columns follow it, so strtod gets a copy of just
    // this field.
    value = std::strtod(std::string(f).c_str(), nullptr);
    return true;
}

// Requires a line that reaches past `at`, since f[0] is read without a length test.
bool integer_field(std::string_view line, size_t at, long long& value) {
    const std::string_view f = line.substr(at, kIntegerWidth);
    // The first column must be blank, so a number never touches the field to its left.
    if (f[0] != ' ' || !right_justified_number(f, 0)) return false;
    value = std::strtoll(std::string(f).c_str(), nullptr, 10);
    // The value is parsed in 64 bits and then held to the 32-bit range, so 2147483648 is refused
    // instead of wrapping.
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

// The views point into the text given to split, which must outlive them.
struct Lines {
    std::vector<std::string_view> complete;
    std::string_view tail;  // after the last line end
};

// Line ends are dropped: "a\nb" gives one complete line "a" and the tail "b", while "a\n" gives
// the same line and an empty tail.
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
    // A cut can only leave less than a whole record, so a longer tail is a fault of its own. An
    // error found earlier is kept.
    if (tail.size() >= record_length && r.error.empty()) {
        r.error = "text after the last line end is " + std::to_string(tail.size()) + " long";
    }
}

}  // namespace

StreamReport check_table(std::string_view text) {
    StreamReport r;
    const Lines l = split(text);
    // The first error ends the loop, so the message names the earliest bad line. Empty text gives
    // no error and no records.
    for (size_t n = 0; n < l.complete.size() && r.error.empty(); ++n) {
        const std::string_view line = l.complete[n];
        // Tested before anything else, so that even a well-formed row, or a second stop message,
        // is refused once the run has stopped.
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
            // The columns alternate between widths 10 and 12: the offsets 0, 10, 22, 34, 44, 56
            // and 68 each follow from the width before. The chain stops at the first bad field,
            // and the later branches use the values only when all seven parsed.
            if (!fixed_field(line, 0, time) || !integer_field(line, 10, n_tub) || !integer_field(line, 22, n_gtp) ||
                !fixed_field(line, 34, spread) || !integer_field(line, 44, gdp_top) ||
                !integer_field(line, 56, corner) || !integer_field(line, 68, truecorner)) {
                // last_time starts at 0, so a negative time in the first row is refused as well.
                // Equal times are allowed.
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
    // Here even a short tail is a fault, because no record may follow the stop message. It runs
    // before note_tail, which leaves an error already set alone.
    if (!r.stop.empty() && !l.tail.empty() && r.error.empty()) r.error = "text after the stop message";
    // Without a complete line the cut fell in the header, so the tail is measured against the
    // header's length.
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
        // The length test stands first because the column parsers rely on it.
        bool ok = line.size() == kTraceRecordLength && fixed_field(line, 0, time) && integer_field(line, 10, n_tub);
        for (int p = 0; ok && p < 13; ++p) {
            long long h;
            // Height p starts at column 22 + 12p, from 22 for the first to 166 for the last.
            ok = integer_field(line, 22 + 12 * p, h) && h >= 3 && h <= 20000;
            // The lowest three layers of each protofilament are the seed and do not count: 13
            // heights of 5 give 13 * 2 = 26, which n_tub must equal.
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
    // One index runs through headings and rows alike: the outer loop takes a heading, the inner
    // one up to 31 rows, and n is then at the next heading.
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
        // Filled by the first row and read only from the second on, so it needs no reset between
        // snapshots.
        long long above[13];  // the codes of the row above, per protofilament
        int rows = 0;
        for (; rows < 31 && n < l.complete.size() && r.error.empty(); ++rows, ++n) {
            const std::string_view row = l.complete[n];
            // With ymax 5 the first row is layer 5, the fifth is layer 1, and the other 26 rows
            // are layers 0 to -25, which must be empty.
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
            // ymax is the height of the tallest protofilament, so a first row with no filled site
            // contradicts the heading.
            if (ok && rows == 0 && !any) ok = false;
            if (!ok) r.error = at_line(n, row, "not a snapshot row of layer " + std::to_string(y));
        }
        // Fewer rows mean that the text ended or a row failed; either way the outer loop ends too,
        // so partial can only concern the last snapshot read.
        if (rows == 31) {
            ++r.records;
        } else {
            r.partial = true;
        }
    }
    // After a partial snapshot the cut line is a row, otherwise it is the next heading, and the
    // two have different lengths.
    note_tail(r, l.tail, r.partial ? kSnapshotRowLength : kSnapshotHeadingLength);
    return r;
}

namespace {

// One CSV field, read whole; a double must be written as its shortest
// round-trip decimal, the form std::to_chars gives.
template <typename T>
bool csv_field(std::string_view& rest, T& value) {
    // Without a comma the field is everything left, and rest becomes empty. The caller tests that
    // after the eighth field to refuse a ninth.
    const size_t comma = rest.find(',');
    const std::string_view f = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), value);
    // from_chars stops at the first character it cannot use, so "12x" parses as 12 and is caught
    // by the end test.
    if (ec != std::errc() || end != f.data() + f.size() || f.empty()) return false;
    char shortest[32];
    const auto out = std::to_chars(shortest, shortest + sizeof shortest, value);
    // Writing the value again and comparing text refuses other spellings of the same number:
    // "0.10" gives "0.1" and "007" gives "7".
    return std::string_view(shortest, static_cast<size_t>(out.ptr - shortest)) == f;
}

}  // namespace

std::string table_file_mismatch(std::string_view csv, std::string_view table, std::string_view identity,
                                std::vector<TableFileRow>* rows) {
    // n walks the CSV lines and k the table rows. Both start after their headings, two lines in
    // the CSV and one in the table, and advance together.
    const Lines c = split(csv), t = split(table);
    if (!c.tail.empty()) return "the table file does not end in a line end";
    if (c.complete.size() < 2 || c.complete[0] != "# " + std::string(identity)) {
        return "first line is not \"# " + std::string(identity) + "\"";
    }
    if (c.complete[1] != kTableFileHeader) return at_line(1, c.complete[1], "not the header");
    size_t n = 2;
    int64_t last_events = 0;
    for (size_t k = 1; k < t.complete.size(); ++k) {
        const std::string_view row = t.complete[k];
        if (row.size() != kTableRowLength) {  // the stop message
            // The table's line already begins with a blank, so " // simulation too short" is
            // expected as "# // simulation too short".
            const std::string want = "#" + std::string(row);
            if (n >= c.complete.size() || c.complete[n] != want) return "no last line \"" + want + "\"";
            ++n;
            break;
        }
        if (n >= c.complete.size()) return "no row for table row " + std::to_string(k);
        const std::string_view line = c.complete[n];
        std::string_view rest = line;
        int64_t events;
        double time, spread;
        int32_t n_tub, n_gtp, gdp_top, corner, truecorner;
        if (!csv_field(rest, events) || !csv_field(rest, time) || !csv_field(rest, n_tub) ||
            !csv_field(rest, n_gtp) || !csv_field(rest, spread) || !csv_field(rest, gdp_top) ||
            !csv_field(rest, corner) || !csv_field(rest, truecorner) || !rest.empty()) {
            return at_line(n, line, "not eight fields in their shortest form");
        }
        // Events must strictly increase but may skip, since not every event earns a row: 1, 5, 9
        // passes, while 2, 5 and 1, 5, 5 do not.
        if (events <= last_events || (k == 1 && events != 1)) return at_line(n, line, "events do not count up from 1");
        last_events = events;
        char rendered[kTableRowLength];
        render_table_row(rendered, time, n_tub, n_gtp, spread, gdp_top, corner, truecorner);
        // The buffer has no terminating null, so its size sets the length of the view.
        if (std::string_view(rendered, sizeof rendered) != row) {
            return at_line(n, line, "does not render to table row \"" + std::string(row) + "\"");
        }
        // Rows are appended as they pass, so after a mismatch the caller's vector holds those
        // before the fault.
        if (rows != nullptr) rows->push_back({events, time});
        ++n;
    }
    // Every CSV line must have been used up, which catches extra rows and a stop comment that the
    // table lacks.
    if (n != c.complete.size()) return at_line(n, c.complete[n], "more lines than the table has");
    return "";
}

std::string event_count_mismatch(const std::vector<TableFileRow>& rows, std::string_view trace) {
    const Lines l = split(trace);
    for (const TableFileRow& row : rows) {
        // Checked before indexing: event 7 reads complete[6]. A torn last record is not among the
        // complete lines and cannot be pointed at.
        if (row.events < 1 || row.events > static_cast<int64_t>(l.complete.size())) {
            return "event " + std::to_string(row.events) + " of a row, with " + std::to_string(l.complete.size()) +
                   " trace records";
        }
        char time[kFixedWidth];
        // The trace holds the time rounded to its columns, so the full-precision time is formatted
        // the same way and compared as text.
        format_fixed(time, row.time);
        const std::string_view record = l.complete[row.events - 1];
        if (record.substr(0, kFixedWidth) != std::string_view(time, kFixedWidth)) {
            return at_line(row.events - 1, record, "trace record of event " + std::to_string(row.events) +
                                                       " is not at the row's time " + std::string(time, kFixedWidth));
        }
    }
    return "";
}

}  // namespace mtsim::testing
