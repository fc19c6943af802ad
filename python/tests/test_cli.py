import json
import os
import struct
import subprocess
import sys

import pytest

from conftest import PYTHON_DIR, table_text
from mtsim.cli import analyze
from mtsim.cli import plot
from mtsim.analysis.analyze import Settings, analyze_table

BIN = PYTHON_DIR / "bin"


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def run(tool, *args):
    return subprocess.run([str(BIN / tool), *map(str, args)], capture_output=True,
                          text=True, timeout=60)


def test_analyze_wrapper_json_and_text(golden):
    path = golden("default_1M")
    out = run("mtsim-analyze", path, "--json")
    assert out.returncode == 0, out.stderr
    got = json.loads(out.stdout)
    want = analyze_table(path).to_dict()
    assert got == json.loads(json.dumps(want))
    assert got["catastrophe"]["count"] == 2 and got["stop_reason"] == "event_limit"
    assert got["stop_message"] == "simulation event limit reached"
    text = run("mtsim-analyze", path, "--phases", "--tolerance", "0.3")
    assert text.returncode == 0
    assert "catastrophe" in text.stdout and "hysteresis 0.3 um" in text.stdout
    growth = analyze_table(path, Settings(hysteresis=0.3)).count("growth")
    assert text.stdout.count("\n  growth ") == 3 + growth    # speed, share, lifetime, phases


def test_analyze_options_reach_the_analysis(golden, capsys):
    path = golden("default_1M")
    assert analyze.main([str(path), "--json", "--tubulins-per-um", "3250",
                         "--min-duration", "5", "--pause-speed", "0.2",
                         "--seed-distance", "0.05"]) == 0
    got = json.loads(capsys.readouterr().out)
    assert got["parameters"] == {"tubulins_per_um": 3250.0, "hysteresis_um": 0.2,
                                 "seed_distance_um": 0.05, "min_duration_s": 5.0,
                                 "pause_speed_um_per_min": 0.2}
    assert got["length_um"]["max"] == pytest.approx(34702 / 3250)


def test_max_rows_refuses_a_longer_table_before_reading_it(golden):
    path = golden("default_1M")
    rows = path.read_bytes().count(b"\n") - 1
    refused = run("mtsim-analyze", path, "--json", "--max-rows", rows - 1)
    assert refused.returncode == 2 and refused.stdout == ""
    assert refused.stderr == (f"mtsim-analyze: error: {path}: {rows} rows, more than "
                              f"--max-rows {rows - 1} allows (a tube that stays within 18 "
                              f"tubulins of its seed writes a row at every change)\n")
    allowed = run("mtsim-analyze", path, "--json", "--max-rows", rows)
    assert allowed.returncode == 0 and allowed.stdout == run("mtsim-analyze", path, "--json").stdout


def test_warnings_go_to_stderr(golden, tmp_path, capsys):
    cut = tmp_path / "stdout"
    cut.write_bytes(golden("default_1M").read_bytes()[:49 + 81 * 300 + 20])
    assert analyze.main([str(cut)]) == 0
    out = capsys.readouterr()
    assert "warning: line 302: incomplete last line" in out.err
    assert "stop: none" in out.out


TOOLS = ["mtsim-analyze", "mtsim-plot", "mtsim-run", "mtsim-observe", "mtsim-sweep", "mtsim-fit"]


@pytest.mark.parametrize("tool", TOOLS)
def test_help_and_version(tool):
    out = run(tool, "--help")
    assert out.returncode == 0 and "usage: " + tool in out.stdout
    version = (PYTHON_DIR.parent / "VERSION").read_text().strip()
    out = run(tool, "--version")
    assert (out.returncode, out.stdout) == (0, f"{tool} {version}\n")


def test_python_m_mtsim_lists_every_command():
    out = subprocess.run([sys.executable, "-m", "mtsim"], capture_output=True, text=True,
                         cwd=PYTHON_DIR, timeout=60)
    assert out.returncode == 0
    listed = [line.split()[0] for line in out.stdout.splitlines() if line.startswith("  ")]
    assert sorted(listed) == sorted(TOOLS)
    assert sorted(p.name for p in BIN.iterdir()) == sorted(TOOLS)


def bad_inputs(tmp_path):
    malformed = tmp_path / "malformed"
    malformed.write_text(table_text([(0.5, 27), (1.0, 30)]).replace("  30", " x30"))
    empty = tmp_path / "norows"
    empty.write_text(table_text([]))
    return {"missing": (tmp_path / "nothere", "cannot read"),
            "malformed": (malformed, "malformed:3: field 'n_tub'"),
            "no rows": (empty, "no rows")}


@pytest.mark.parametrize("tool, extra, case", [
    (analyze, [], "missing"), (analyze, [], "malformed"),
    (plot, ["-o", "x.png"], "missing"), (plot, ["-o", "x.png"], "malformed"),
    (plot, ["-o", "x.png"], "no rows"),     # mtsim-analyze reports null statistics
])
def test_bad_input_exits_2(tmp_path, capsys, monkeypatch, tool, extra, case):
    monkeypatch.chdir(tmp_path)
    path, words = bad_inputs(tmp_path)[case]
    assert tool.main([str(path), *extra]) == 2
    err = capsys.readouterr().err
    assert "error:" in err and words in err
    assert not (tmp_path / "x.png").exists()


@pytest.mark.parametrize("tool, args, words", [
    (analyze, ["--tolerance", "-1"], "--hysteresis/--tolerance: must be a non-negative number: '-1'"),
    (analyze, ["--tubulins-per-um", "0"], "--tubulins-per-um: must be positive: '0'"),
    (analyze, ["--max-rows", "0"], "--max-rows: must be at least 1: '0'"),
    (analyze, ["--max-rows", "1.5"], "--max-rows: not an integer: '1.5'"),
    (analyze, ["--pause-speed", "nan"], "--pause-speed: not a finite number: 'nan'"),
    (plot, ["-o", "out.png", "--dpi", "-5"], "--dpi: must be positive: '-5'"),
    (plot, ["-o", "out.png", "--width-in", "six"], "--width-in: not a number: 'six'"),
    (plot, ["-o", "out.gif"], "error"),
    (plot, ["-o", "out.png", "--size", "100"], "expected WxH"),
    (plot, ["-o", "out.png", "--size", "100x80", "--width-in", "3"], "error"),
    (plot, [], "error"),                                   # -o is required
])
def test_bad_options_exit_2(golden, tool, args, words, capsys):
    # One parser per kind of value, the same words in every command.
    with pytest.raises(SystemExit) as exit_:
        tool.main([str(golden("default_1M")), *args])
    assert exit_.value.code == 2
    err = capsys.readouterr().err
    assert words in err and err.count("\n") == 1, err


def test_plot_wrapper_png_size(golden, tmp_path):
    out = tmp_path / "run.png"
    r = run("mtsim-plot", golden("detail_slow"), "--snapshots",
            golden("detail_slow", "fort.50"), "-o", out, "--size", "900x700")
    assert r.returncode == 0, r.stderr
    assert png_size(out) == (900, 700)


@pytest.mark.parametrize("args, size", [
    (["--width-in", "6", "--height-in", "4", "--dpi", "50"], (300, 200)),
    (["--layers", "absolute", "--size", "640x480"], (640, 480)),
    ([], (1000, 580)),                     # default 10 in wide, two panels
])
def test_plot_png(golden, tmp_path, args, size):
    out = tmp_path / "fig.png"
    snaps = ["--snapshots", str(golden("detail_slow", "fort.50"))] if "--layers" in args \
        else []
    assert plot.main([str(golden("default_1M")), *snaps, "-o", str(out), *args]) == 0
    assert png_size(out) == size


def test_plot_svg(golden, tmp_path):
    out = tmp_path / "fig.svg"
    assert plot.main([str(golden("detail_slow")), "--snapshots",
                      str(golden("detail_slow", "fort.50")), "-o", str(out)]) == 0
    text = out.read_text()
    assert text.startswith("<?xml") and "<svg" in text and text.rstrip().endswith("</svg>")
    assert text.count("<image") >= 1          # the tip lattice image


def test_module_entry_point(golden):
    out = subprocess.run([sys.executable, "-m", "mtsim.cli.analyze", str(golden("default_1M")),
                          "--json"], capture_output=True, text=True, cwd=PYTHON_DIR,
                         timeout=60)
    assert out.returncode == 0 and json.loads(out.stdout)["rows"] == 1597


def test_standard_input(golden):
    path = golden("default_1M")
    out = subprocess.run([str(BIN / "mtsim-analyze"), "-", "--json"], capture_output=True,
                         text=True, timeout=60, stdin=open(path, "rb"))
    assert out.returncode == 0, out.stderr
    assert json.loads(out.stdout)["catastrophe"] == analyze_table(path).to_dict()["catastrophe"]


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")
@pytest.mark.parametrize("args", [["--json"], []])
def test_full_disk_is_one_line_and_status_2(golden, args):
    with open("/dev/full", "w") as full:
        out = subprocess.run([str(BIN / "mtsim-analyze"), str(golden("default_1M")), *args],
                             stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
    assert out.returncode == 2
    assert out.stderr.count("\n") == 1 and "cannot write" in out.stderr
    assert "Traceback" not in out.stderr


def test_closed_stdout_and_broken_pipe_are_quiet(golden):
    path = str(golden("default_1M"))
    closed = subprocess.run(f"{BIN / 'mtsim-analyze'} {path} >&-", shell=True,
                            capture_output=True, text=True, timeout=60)
    assert closed.returncode == 2 and closed.stderr.count("\n") == 1
    assert "standard output" in closed.stderr and "Traceback" not in closed.stderr
    piped = subprocess.run(f"{BIN / 'mtsim-analyze'} {path} --json | head -1", shell=True,
                           capture_output=True, text=True, timeout=60,
                           executable="/bin/bash")
    assert piped.stdout == "{\n" and piped.stderr == ""


@pytest.mark.parametrize("args", [["--size", "100000x100000"], ["--dpi", "100000"],
                                  ["--width-in", "1e308"]])
def test_absurd_plot_sizes_are_refused(golden, tmp_path, args):
    out = run("mtsim-plot", golden("default_1M"), "-o", tmp_path / "x.png", *args)
    assert out.returncode == 2 and out.stderr.count("\n") == 1
    assert "Traceback" not in out.stderr and not (tmp_path / "x.png").exists()


def test_plot_with_statistics(golden, tmp_path):
    out = tmp_path / "stats.png"
    assert plot.main([str(golden("default_1M")), "-o", str(out), "--statistics",
                      "--size", "800x900"]) == 0
    assert png_size(out) == (800, 900)


def test_importing_the_plots_keeps_the_backend():
    code = ("import matplotlib; matplotlib.use('svg'); import mtsim.plots.run; "
            "print(matplotlib.get_backend())")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         cwd=PYTHON_DIR, timeout=60)
    assert out.stdout.strip() == "svg", out.stderr


def test_a_table_without_rows_gives_null_statistics(tmp_path, capsys):
    empty = tmp_path / "norows"
    empty.write_text(table_text([]))
    assert analyze.main([str(empty), "--json"]) == 0
    got = json.loads(capsys.readouterr().out)
    assert got["catastrophe"]["per_s"] is None and got["phases"] == []


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")
def test_plot_on_a_full_disk(golden, tmp_path):
    (tmp_path / "full.png").symlink_to("/dev/full")
    out = run("mtsim-plot", golden("default_1M"), "-o", tmp_path / "full.png")
    assert out.returncode == 2 and out.stderr.count("\n") == 1
    assert "cannot write" in out.stderr and "Traceback" not in out.stderr


def test_plot_length_shades_the_phases_of_the_analysis_it_is_given(golden):
    import matplotlib
    from matplotlib.figure import Figure
    from mtsim.analysis.analyze import analyze_table
    from mtsim.io.readers import read_table
    from mtsim.plots.run import PHASE_COLOURS, plot_length

    table = read_table(golden("rescue_1M"))
    # Its falls reach the seed, which keeps them however short; with no seed
    # distance the minimum duration absorbs them.
    coarse = analyze_table(table, Settings(min_duration=100.0, seed_distance=0.0))
    assert len(coarse.phases) < len(analyze_table(table).phases)
    ax = Figure().subplots()
    assert plot_length(ax, table, analysis=coarse) is coarse.phases
    spans = [p for p in ax.patches if p.get_facecolor()[:3] in
             {matplotlib.colors.to_rgb(c) for c in PHASE_COLOURS.values()}]
    got = sorted((round(float(min(s.get_xy()[:, 0])), 6), round(float(max(s.get_xy()[:, 0])), 6))
                 for s in spans)
    assert got == sorted((round(p.t0, 6), round(p.t1, 6)) for p in coarse.phases)


@pytest.fixture(scope="module")
def run_csv(tmp_path_factory):
    """The full-precision table of a 15-minute run at the default parameters."""
    from conftest import binary
    path, why = binary()
    if path is None:
        pytest.skip(why)
    out = tmp_path_factory.mktemp("run") / "table.csv"
    env = {k: v for k, v in os.environ.items() if k not in ("FORT55", "FORT50")}
    subprocess.run([path, "8", "0", "1", "5000000", "900", "1000000", "1", "50", "0",
                    "5", "10", "8", "11.5", "-7", "-7", "0", "0", "0.4"], check=True,
                   env={**env, "MTSIM_SEED": "3", "MTSIM_TABLE": str(out)},
                   stdout=subprocess.DEVNULL)
    return out.read_text().splitlines(keepends=True)


ROW = 400     # the broken row (line ROW + 3 of the CSV table)


def broken(fields, before):
    """Edits of one CSV row (fields: event, time, n_tub, n_gtp, tip_spread, ...)."""
    n_tub = int(fields[2])
    return {
        "n_tub_jump": {2: n_tub + 100000},
        "n_tub_range": {2: -99999},
        "n_gtp_range": {3: n_tub + 1},
        "not_finite": {4: "inf"},
        "events_back": {0: int(before[0]) - 1},
        "time_back": {1: float(before[1]) - 0.5},
    }


@pytest.mark.parametrize("code", ["n_tub_jump", "n_tub_range", "n_gtp_range", "not_finite",
                                  "events_back", "time_back"])
def test_a_row_the_simulation_cannot_write_is_refused_or_dropped(run_csv, tmp_path, capsys,
                                                                 code):
    fields = run_csv[ROW + 2].rstrip("\n").split(",")
    before = run_csv[ROW + 1].rstrip("\n").split(",")
    for k, v in broken(fields, before)[code].items():
        fields[k] = str(v)
    bad, without = tmp_path / "bad.csv", tmp_path / "without.csv"
    bad.write_text("".join(run_csv[:ROW + 2] + [",".join(fields) + "\n"] + run_csv[ROW + 3:]))
    without.write_text("".join(run_csv[:ROW + 2] + run_csv[ROW + 3:]))

    assert analyze.main([str(bad), "--json"]) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and err.startswith(f"mtsim-analyze: error: {bad}:{ROW + 3}: ")

    assert analyze.main([str(bad), "--json", "--lenient"]) == 0
    out = capsys.readouterr()
    assert f"warning: line {ROW + 3}: " in out.err and "row dropped" in out.err
    assert analyze.main([str(without), "--json"]) == 0
    want = json.loads(capsys.readouterr().out)
    got = json.loads(out.out)
    assert [w["code"] for w in got["warnings"]].count(code) == 1
    got["warnings"] = [w for w in got["warnings"] if w["code"] != code]
    assert {k: v for k, v in got.items() if k != "input"} == \
        {k: v for k, v in want.items() if k != "input"}
    assert 2.0 < got["growth_speed_um_per_min"]["mean"] < 2.6


@pytest.mark.parametrize("tool, extra", [("mtsim-analyze", []), ("mtsim-plot", ["-o", "x.png"])])
def test_ctrl_c_is_one_line_and_status_130(tmp_path, tool, extra):
    import signal
    import time
    proc = subprocess.Popen([str(BIN / tool), "-", *extra], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            cwd=tmp_path)
    for _ in range(400):            # until it waits for the table on standard input
        with open(f"/proc/{proc.pid}/wchan") as f:
            if f.read().endswith("pipe_read"):
                break
        time.sleep(0.025)
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=30)
    assert (proc.returncode, err) == (130, f"{tool}: interrupted\n")
