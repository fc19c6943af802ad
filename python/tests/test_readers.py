import math

import numpy as np
import pandas as pd
import pytest

from conftest import table_text
from mtsim.io.notes import codes
from mtsim.io.readers import (TABLE_COLUMNS, FormatError, read_snapshots, read_table,
                              read_trace)


def naive_fields(line, widths, kinds):
    """Plain per-line parse, independent of the reader's vectorised one."""
    out, pos = [], 0
    for w, k in zip(widths, kinds):
        text = line[pos:pos + w]
        pos += w
        if k == "f":
            out.append(math.nan if text == "*" * 10 else float(text))
        else:
            out.append(int(text))
    return out


TABLE_W = [10, 12, 12, 10, 12, 12, 12]
TABLE_K = "fiifiii"
TABLE_COLS = ["time", "n_tub", "n_gtp", "tip_spread", "n_gdp_top", "n_corner",
              "n_truecorner"]


@pytest.mark.parametrize("case, nrows, reason, overflow", [
    ("default_1M", 1597, "event_limit", 0),
    ("growth_height_limit", 5085, "height_limit", 0),
    ("shrink_stop_short", 139, "too_short", 0),
    ("stall_no_assoc", 21, "no_event", 0),
    ("time_limit_stop", 1068, "time_limit", 0),
    ("zero_args", 0, "event_limit", 0),
    ("ties_extreme", 19884, "event_limit", 19592),
])
def test_table_matches_plain_parse(golden, case, nrows, reason, overflow):
    path = golden(case)
    table = read_table(path)
    lines = path.read_text().splitlines()
    body = lines[1:-1]
    assert len(table) == nrows == len(body)
    assert table.stop_reason == reason and table.complete
    assert table.stop_message == lines[-1][4:]
    assert table.incomplete_line is None
    assert table.time_overflow == overflow
    assert bool(table.warnings) == bool(overflow)
    expected = np.array([naive_fields(l, TABLE_W, TABLE_K) for l in body],
                        dtype=float).reshape(nrows, 7)
    for j, name in enumerate(TABLE_COLS):
        np.testing.assert_array_equal(table[name], expected[:, j], err_msg=name)


def test_table_values_and_types(golden):
    table = read_table(golden("default_1M"))
    assert table.iloc[0, 1:].tolist() == [0.00046, 27, 27, 1.80769, 0, 3, 1]
    assert table.iloc[-1, 1:].tolist() == [740.50666, 2821, 149, 1.76923, 0, 2, 2]
    assert table["n_tub"].dtype.kind == "i" and table["time"].dtype.kind == "f"


@pytest.mark.parametrize("cut, partial", [
    # bytes kept after the header and 100 rows
    (37, True),        # cut inside a row
    (0, False),        # cut on a line boundary: nothing partial
    (80, True),        # a whole row but not its newline
])
def test_truncated_table_skips_and_reports_last_line(golden, tmp_path, cut, partial):
    data = golden("default_1M").read_bytes()
    keep = 49 + 81 * 100 + cut
    path = tmp_path / "stdout"
    path.write_bytes(data[:keep])
    table = read_table(path)
    assert len(table) == 100
    assert table.stop_message is None and not table.complete
    pd.testing.assert_frame_equal(table, read_table(golden("default_1M")).iloc[:100])
    if partial:
        assert table.incomplete_line == data[49 + 81 * 100:keep].decode()
        assert table.incomplete_lineno == 102
        assert "incomplete_line" in codes(table.warnings)
    else:
        assert table.incomplete_line is None
    assert "no_stop" in codes(table.warnings)


@pytest.mark.parametrize("tail", [b" // simulation ev", b"   1.5000", b"   1.50000  12\n"])
def test_partial_last_line_is_not_a_row_or_stop(tmp_path, tail):
    path = tmp_path / "stdout"
    path.write_bytes(table_text([(0.5, 27), (1.0, 30)], stop=None).encode() + tail)
    table = read_table(path)
    assert len(table) == 2 and table.stop_message is None
    assert table.incomplete_line == tail.rstrip(b"\n").decode()


def corrupt(text, lineno, col, new):
    lines = text.split("\n")
    line = lines[lineno - 1]
    lines[lineno - 1] = line[:col] + new + line[col + len(new):]
    return "\n".join(lines)


GOOD = table_text([(0.1 * k, 26 + k, 20, 1.5, 0, 3, 1) for k in range(1, 8)])


@pytest.mark.parametrize("text, lineno, words", [
    (corrupt(GOOD, 5, 20, "x"), 5, "n_tub"),
    (corrupt(GOOD, 4, 12, "5"), 4, "n_tub"),              # blank inside a number
    (corrupt(GOOD, 3, 4, "0"), 3, "time"),                # no decimal point
    (corrupt(GOOD, 6, 0, "   0.1000 "), 6, "time"),       # 4 decimals
    (corrupt(GOOD, 7, 72, "-"), 7, "n_truecorner"),
    (corrupt(GOOD, 3, 80, "\n"), 4, "got 0"),            # blank line inside
    (corrupt(GOOD, 5, 80, "X"), 5, "got 81"),             # a row too long
    (corrupt(GOOD, 6, 70, "\n"), 6, "got 70"),            # a row too short
    (GOOD.replace("    time", "   time ", 1), 1, "header"),
    ("", 1, "empty"),
    (GOOD + "   1.00000\n", 10, "after the stop"),
    (GOOD + GOOD.split("\n")[1] + "\n", 10, "after the stop"),
])
def test_malformed_table_names_the_line(tmp_path, text, lineno, words):
    path = tmp_path / "stdout"
    path.write_text(text)
    with pytest.raises(FormatError) as err:
        read_table(path)
    assert err.value.lineno == lineno
    assert words in str(err.value) and str(path) in str(err.value)


@pytest.mark.parametrize("text", ["GOOD", "CSV"])
def test_crlf_line_ends_and_a_byte_order_mark_read_as_the_plain_file(tmp_path, text):
    text = GOOD if text == "GOOD" else CSV_HEAD + CSV_ROWS + "# simulation time limit reached\n"
    plain, dos = tmp_path / "plain", tmp_path / "dos"
    plain.write_text(text)
    dos.write_bytes(b"\xef\xbb\xbf" + text.replace("\n", "\r\n").encode())
    a, b = read_table(plain), read_table(dos)
    assert len(a) > 0 and a.equals(b)
    assert (a.stop_reason, a.warnings) == (b.stop_reason, b.warnings)


def test_negative_and_overflow_fields(tmp_path):
    path = tmp_path / "stdout"
    path.write_text(table_text([(0.00002, 30, 5, 0.5, -3), (12345.0, 40, 6, -1.25)]))
    table = read_table(path)
    assert table["n_gdp_top"].tolist() == [-3, 0] and table["n_tub"].tolist() == [30, 40]
    assert table["tip_spread"].tolist() == [0.5, -1.25]
    assert table["time"][0] == 0.00002 and math.isnan(table["time"][1])
    assert table.time_overflow == 1 and table.warnings[0].code == "field_overflow"


def test_unreadable_file(tmp_path):
    with pytest.raises(FormatError, match="cannot read"):
        read_table(tmp_path / "missing")


# --- trace (fort.55) --------------------------------------------------------

TRACE_W = [10, 12] + [12] * 13
TRACE_K = "fi" + "i" * 13


@pytest.mark.parametrize("case, n", [("default_detail", 20000), ("detail_slow", 6000),
                                     ("parse_forms", 20)])
def test_trace_matches_plain_parse(golden, case, n):
    path = golden(case, "fort.55")
    trace = read_trace(path)
    expected = np.array([naive_fields(l, TRACE_W, TRACE_K)
                         for l in path.read_text().splitlines()])
    assert len(trace) == n and trace.heights.shape == (n, 13)
    np.testing.assert_array_equal(trace.time, expected[:, 0])
    np.testing.assert_array_equal(trace.n_tub, expected[:, 1])
    np.testing.assert_array_equal(trace.heights, expected[:, 2:])
    # 26 tubulins above the 3-layer seed when all 13 heights are 5.
    np.testing.assert_array_equal(trace.heights.sum(axis=1) - 39, trace.n_tub)
    assert trace.warnings == [] and trace.incomplete_line is None


@pytest.mark.parametrize("extra, lineno, error", [
    (b"   9.00000          12", 101, None),       # killed mid-record
    (b"   9.00000  12\n", 101, None),             # short last line
    (b"x" * 178 + b"\n", 101, "time"),           # bad full record
])
def test_trace_tail(golden, tmp_path, extra, lineno, error):
    data = golden("default_detail", "fort.55").read_bytes()[:179 * 100]
    path = tmp_path / "fort.55"
    path.write_bytes(data + extra)
    if error:
        with pytest.raises(FormatError, match=error) as err:
            read_trace(path)
        assert err.value.lineno == lineno
        return
    trace = read_trace(path)
    assert len(trace) == 100 and trace.incomplete_lineno == lineno
    assert trace.incomplete_line == extra.rstrip(b"\n").decode()


def test_trace_error_inside(golden, tmp_path):
    data = bytearray(golden("default_detail", "fort.55").read_bytes()[:179 * 50])
    data[179 * 30 + 100] = ord("?")
    path = tmp_path / "fort.55"
    path.write_bytes(bytes(data))
    with pytest.raises(FormatError, match="h7") as err:
        read_trace(path)
    assert err.value.lineno == 31


# --- snapshots (fort.50) ----------------------------------------------------

def test_snapshots_frames(golden):
    path = golden("detail_slow", "fort.50")
    snaps = read_snapshots(path)
    lines = path.read_text().splitlines()
    assert len(snaps) == 37 == len(lines) // 32
    assert snaps.codes.shape == (37, 31, 13)
    for f in (0, 17, 36):
        head = lines[32 * f]
        assert snaps.times[f] == float(head[:10]) and snaps.ymax[f] == int(head[10:])
        expected = [[int(line[12 * k:12 * k + 12]) for k in range(13)]
                    for line in lines[32 * f + 1:32 * f + 32]]
        np.testing.assert_array_equal(snaps.codes[f], expected)
    assert snaps.layers[0, 0] == snaps.ymax[0] and snaps.layers[0, 30] == snaps.ymax[0] - 30
    assert set(np.unique(snaps.codes)) <= {0, 1, 2}
    assert snaps.warnings == []


@pytest.mark.parametrize("keep_lines, partial, frames", [
    (32 * 5 + 10, b"", 5),                 # stopped after 10 lines of frame 6
    (32 * 5 + 10, b"           0     ", 5),  # and in the middle of a line
    (32 * 5 + 31, b"           1", 5),   # heading + 30 rows + a cut 31st row
    (32 * 5, b"", 5),                      # on a frame boundary: complete
])
def test_truncated_snapshots(golden, tmp_path, keep_lines, partial, frames):
    lines = golden("detail_slow", "fort.50").read_bytes().split(b"\n")
    path = tmp_path / "fort.50"
    path.write_bytes(b"\n".join(lines[:keep_lines]) + b"\n" + partial)
    snaps = read_snapshots(path)
    assert len(snaps) == frames
    if keep_lines % 32 or partial:
        assert snaps.incomplete_frame_lineno == 32 * 5 + 1
        assert snaps.warnings[0].code == "incomplete_frame"
    else:
        assert snaps.incomplete_frame_lineno is None and snaps.warnings == []


@pytest.mark.parametrize("edit, lineno, words", [
    (lambda ls: ls.__setitem__(40, ls[40][:-1] + b"3"), 41, "not 0, 1 or 2"),
    (lambda ls: ls.__delitem__(40), 64, "layer row"),      # a frame of 30 rows
    (lambda ls: ls.__setitem__(32, b"x" + ls[32][1:]), 33, "time"),
])
def test_malformed_snapshots(golden, tmp_path, edit, lineno, words):
    lines = golden("detail_slow", "fort.50").read_bytes().split(b"\n")[:-1]
    edit(lines)
    path = tmp_path / "fort.50"
    path.write_bytes(b"\n".join(lines) + b"\n")
    with pytest.raises(FormatError, match=words) as err:
        read_snapshots(path)
    assert err.value.lineno == lineno


# --- the full-precision CSV table (MTSIM_TABLE) --------------------------------

CSV_HEAD = ("# mtsim 0.2.0 seed=42 args=8 0 1 5000000 12000 1000000 1 50 0 5 10 8 11.5 -7 -7 0 0 0.4\n"
            "event,time,n_tub,n_gtp,tip_spread,n_gdp_top,n_corner,n_truecorner\n")
CSV_ROWS = ("1,0.000123456789,27,27,1.3846153846153846,0,3,1\n"
            "1500,1.0000000000000002,60,50,1.5,1,3,1\n"
            "16000000,12000.000000000002,900,120,2.25,0,2,1\n")


def test_csv_table_full_precision(tmp_path):
    path = tmp_path / "table.csv"
    path.write_text(CSV_HEAD + CSV_ROWS + "# simulation time limit reached\n")
    table = read_table(path)
    assert table.full_precision and (table.version, table.seed) == ("0.2.0", 42)
    assert table.args.startswith("8 0 1 5000000 12000")
    assert table["event"].tolist() == [1, 1500, 16000000]
    assert table["time"].tolist() == [0.000123456789, 1.0000000000000002, 12000.000000000002]
    assert table["tip_spread"][0] == 1.3846153846153846
    assert table["n_gdp_top"].tolist() == [0, 1, 0] and table["n_truecorner"].tolist() == [1, 1, 1]
    assert table.stop_reason == "time_limit" and table.warnings == []


def test_both_formats_give_a_dataframe_of_the_csv_columns(tmp_path, golden):
    csv_path = tmp_path / "table.csv"
    csv_path.write_text(CSV_HEAD + CSV_ROWS + "# simulation time limit reached\n")
    full, printed = read_table(csv_path), read_table(golden("default_1M"))
    for table in (full, printed):
        assert isinstance(table, pd.DataFrame)
        assert tuple(table.columns) == TABLE_COLUMNS
    assert printed["event"].isna().all() and printed["n_tub"].dtype == np.int64
    # The run's record follows a slice.
    part = full[full["time"] > 0.5]
    assert len(part) == 2 and (part.seed, part.stop_reason) == (42, "time_limit")
    assert part.stop_message == "simulation time limit reached"


def test_csv_table_of_a_killed_run(tmp_path):
    path = tmp_path / "table.csv"
    path.write_text(CSV_HEAD + CSV_ROWS + "16000500,12000.5,9")
    table = read_table(path)
    assert len(table) == 3 and table.stop_message is None and table.incomplete_lineno == 6
    assert "incomplete_line" in codes(table.warnings)
    assert "no_stop" in codes(table.warnings)


@pytest.mark.parametrize("args, stop, events", [
    ("8 0 1 5000000 12000 1000000 1 50 0", "simulation time limit reached", 16000000),
    ("8 0 1 5000000 12000 1000000 1 50 0", "simulation event limit reached", 5000000),
    # the simulator's reading: 32 characters, up to a blank, comma or slash, truncated
    ("8 0 1 '2.5e7, more' 12000", "simulation event limit reached", 25000000),
    ("8 0 1 20000000.9/x 12000", "simulation event limit reached", 20000000),
    ("8 0 1 -5 12000", "simulation event limit reached", 0),
    ("2 0 1", "simulation event limit reached", 0),
    ("8 0 1 'unclosed", "simulation event limit reached", None),
])
def test_csv_table_total_events(tmp_path, args, stop, events):
    path = tmp_path / "table.csv"
    path.write_text(CSV_HEAD.replace(CSV_HEAD.split("\n")[0], f"# mtsim 0.2.0 seed=42 args={args}")
                    + CSV_ROWS + f"# {stop}\n")
    assert read_table(path).total_events == events


@pytest.mark.parametrize("text, lineno, words", [
    ("# mtsim 0.2.0 seed=x\n", 1, "first line"),
    (CSV_HEAD.split("\n")[0] + "\n", 2, "no header"),
    (CSV_HEAD.replace("n_gtp", "n_GTP"), 2, "CSV header"),
    (CSV_HEAD + "1,0.5,27,27\n# simulation time limit reached\n", 3, "8 comma-separated"),
    (CSV_HEAD + "1,abc,27,27,1.5,0,3,1\n", 3, "field 'time'"),
    (CSV_HEAD + "1,nan,27,27,1.5,0,3,1\n# simulation time limit reached\n", 3, "finite"),
    (CSV_HEAD + "# note\n" + CSV_ROWS + "# simulation time limit reached\n", 3, "comment"),
])
def test_malformed_csv_table(tmp_path, text, lineno, words):
    path = tmp_path / "table.csv"
    path.write_text(text)
    with pytest.raises(FormatError) as err:
        read_table(path)
    assert err.value.lineno == lineno and words in str(err.value)
