"""mtsim-fit: the targets file, the surrogates, the staged fit on a model
whose statistics are known in closed form (a stand-in for the sweeps), and
one real fit end to end through the sweep workflow."""

import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
import yaml

from conftest import PYTHON_DIR, REPO, alive

from mtsim.fit import Fit, TargetsError, parse_targets
from mtsim.fit.core import NoSurrogate
from mtsim.fit.engine import SweepCost, SweepRun
from mtsim.fit.surrogate import Box, fit_rate, fit_speed
from mtsim.analysis.pooling import RunFigures
from mtsim.fit.targets import STATISTICS, log_noise, observation

FIT = str(PYTHON_DIR / "bin" / "mtsim-fit")
MTSIM = os.path.abspath(os.environ.get("MTSIM_BIN", REPO / "build" / "release" / "mtsim"))

TARGETS = {
    "base": {"k_on": 5, "g_lat": -7},
    "fit": {"g_long_gtp": [7.5, 8.5], "k_hydro": [0.2, 0.8]},
    "conditions": [{"tubulin_uM": 10,
                    "growth_speed_um_per_min": [2.27, 0.02],
                    "catastrophe_per_min": [0.194, 0.02],
                    "rescue_per_min": None}],
    "master_seed": 1,
}


def edited(path, value):
    data = json.loads(json.dumps(TARGETS))
    *keys, last = path
    d = data
    for k in keys:
        d = d[k]
    if value is KeyError:
        del d[last]
    else:
        d[last] = value
    return data


@pytest.mark.parametrize("data,message", [
    (edited(["fitt"], {}), r"^fitt: unknown key"),
    (edited(["fit", "g_long_gpt"], [1, 2]), r"^fit.g_long_gpt: unknown parameter"),
    (edited(["fit", "k_hydro"], [0.8, 0.2]), r"^fit.k_hydro: empty bounds"),
    (edited(["fit", "k_hydro"], [0, 0.8]), r"^fit.k_hydro: .*log scale"),
    (edited(["fit", "k_hydro"], 0.4), r"^fit.k_hydro: expected bounds"),
    (edited(["fit", "out_band"], [1, 2]), r"^fit.out_band: only model constants"),
    (edited(["fit"], {}), r"^fit: expected a mapping of at least one"),
    (edited(["base", "g_long_gtp"], 8), r"^fit.g_long_gtp: also fixed in base"),
    (edited(["base", "time_limit"], 60), r"^base.time_limit: .*chosen by the fit"),
    (edited(["base", "g_lat"], "minus seven"), r"^base.g_lat: expected a number"),
    (edited(["conditions", 0, "growth_sped_um_per_min"], [1, 0.1]),
     r"^conditions\[0\].growth_sped_um_per_min: unknown key"),
    (edited(["conditions", 0, "k_hydro"], 0.3), r"^conditions\[0\].k_hydro: .*fitted"),
    (edited(["conditions", 0, "catastrophe_per_min"], [0.2, 0]),
     r"^conditions\[0\].catastrophe_per_min: the standard error must be positive"),
    (edited(["conditions", 0, "catastrophe_per_min"], 0.2),
     r"^conditions\[0\].catastrophe_per_min: expected \[value, standard error\]"),
    (edited(["conditions"], [{"tubulin_uM": 10}]), r"^conditions\[0\]: no statistic"),
    (edited(["conditions"], []), r"^conditions: expected a list"),
    (edited(["conditions"], [TARGETS["conditions"][0]] * 2), r"^conditions\[1\]: the same"),
    (edited(["master_seed"], -1), r"^master_seed"),
    ({**TARGETS, "tie": {"g_seam": "g_lat_x"}}, r"^tie.g_seam: unknown parameter"),
    ({**TARGETS, "tie": {"k_hydro": "k_on"}}, r"^tie.k_hydro: .*cannot also be fitted"),
    ({**TARGETS, "tie": {"g_seam": "k_on"}}, r"^tie.g_seam: .*not of one kind"),
    ({**TARGETS, "tie": {"g_seam": "g_lat_lat", "g_lat_lat": "g_long_gdp"}},
     r"^tie.g_seam: g_lat_lat is tied itself"),
    ({**TARGETS, "tie": {"g_seam": {"to": "g_lat", "scale": 2}}}, r"^tie.g_seam: expected"),
    ({**TARGETS, "prior": {"g_lat": [-7, 0.5]}}, r"^prior.g_lat: only a fitted parameter"),
    ({**TARGETS, "prior": {"k_hydro": [0.4, 0]}}, r"^prior.k_hydro: the sd must be positive"),
    ({**TARGETS, "unproduced_chi2": 0}, r"^unproduced_chi2: expected a positive number"),
    ({**TARGETS, "unreachable": "ignore"}, r"^unreachable: expected one of stop, continue"),
    (edited(["conditions", 0, "growth_lifetimes"], "no-such.csv"),
     r"^conditions\[0\].growth_lifetimes: cannot read no-such.csv"),
])
def test_bad_targets_name_their_key(data, message):
    with pytest.raises(TargetsError, match=message):
        parse_targets(data)


def test_targets_scales_and_values():
    t = parse_targets(edited(["base", "g_lat"], "-7e0"))
    assert [(p.name, p.log) for p in t.free] == [("g_long_gtp", False), ("k_hydro", True)]
    assert t.free[1].x_bounds == pytest.approx((math.log(0.2), math.log(0.8)))
    c = t.conditions[0]
    assert list(c.targets) == ["growth_speed_um_per_min", "catastrophe_per_min"]
    assert t.values(c, {"g_long_gtp": 8.1, "k_hydro": 0.3}) == {
        "k_on": 5, "g_lat": -7.0, "tubulin_uM": 10, "g_long_gtp": 8.1, "k_hydro": 0.3}


def test_ties_follow_the_parameter_they_are_tied_to():
    t = parse_targets({**TARGETS, "tie": {"g_seam": "g_lat",
                                          "g_lat_seam": {"to": "g_long_gtp", "factor": 0.5,
                                                         "offset": -4}}})
    v = t.values(t.conditions[0], {"g_long_gtp": 8.2, "k_hydro": 0.3})
    assert v["g_seam"] == -7 and v["g_lat_seam"] == pytest.approx(0.1)
    # Tied to a parameter named nowhere: its default.
    t = parse_targets({**TARGETS, "tie": {"g_lat_lat": {"to": "g_long_gdp", "offset": -11.5}}})
    assert t.values(t.conditions[0], {})["g_lat_lat"] == 0


EXPERIMENT = REPO.parent / "shared" / "experiments" / "catastrophe_times_gardner2011.csv"


@pytest.mark.skipif(not EXPERIMENT.exists(), reason=f"needs {EXPERIMENT}")
@pytest.mark.parametrize("uM, per_min, per_min_se, shape", [
    (7, 0.185, 0.008, 2.44), (9, 0.197, 0.012, 2.68), (10, 0.169, 0.011, 3.21),
    (12, 0.158, 0.006, 2.92), (14, 0.128, 0.011, 3.36)])
def test_lifetimes_file_gives_the_published_summaries(uM, per_min, per_min_se, shape):
    t = parse_targets({"fit": TARGETS["fit"], "conditions": [
        {"tubulin_uM": uM, "growth_lifetimes": str(EXPERIMENT)}]})
    got = t.conditions[0].targets
    assert got["catastrophe_per_min"] == pytest.approx((per_min, per_min_se), abs=5e-4)
    k, k_se = got["growth_lifetime_gamma_shape"]
    assert k == pytest.approx(shape, abs=5e-3) and 0.03 < k_se / k < 0.15


@pytest.mark.skipif(not EXPERIMENT.exists(), reason=f"needs {EXPERIMENT}")
def test_the_documented_fit_to_catastrophe_times_reads_the_data_beside_the_repository():
    from mtsim.fit import load_targets
    t = load_targets(str(REPO / "docs" / "fit" / "catastrophe_times.yaml"))
    assert [c.values["tubulin_uM"] for c in t.conditions] == [7, 10, 14]
    assert [f.name for f in t.free] == ["k_on", "g_long_gtp", "g_long_gdp", "k_hydro"]
    assert t.unreachable == "continue"
    assert t.conditions[1].targets["catastrophe_per_min"] == pytest.approx((0.169, 0.011), abs=5e-4)


def test_lifetimes_file_is_filtered_by_the_conditions_tubulin(tmp_path):
    (tmp_path / "life.csv").write_text("# lifetimes\ntubulin_uM,time_to_catastrophe_s\n"
                                       "7,60\n7,120\n7,180\n7,240\n10,1000\n")
    (tmp_path / "one.csv").write_text("time_to_catastrophe_s\n60\n")
    (tmp_path / "bad.csv").write_text("tubulin_uM,time_to_catastrophe_s\n7,60\n7,-5\n")
    data = {"fit": TARGETS["fit"], "conditions": [{"tubulin_uM": 7, "growth_lifetimes": "life.csv",
                                                   "growth_speed_um_per_min": [1, 0.1]}]}
    c = parse_targets(data, str(tmp_path)).conditions[0]
    assert c.targets["catastrophe_per_min"] == pytest.approx((4 / 10, 2 / 10))
    assert set(c.targets) == {"growth_speed_um_per_min", "catastrophe_per_min",
                              "growth_lifetime_gamma_shape"}
    for entry, message in [
            ({"tubulin_uM": 8}, r"life.csv has no lifetimes at tubulin_uM 8"),
            ({"tubulin_uM": 7, "catastrophe_per_min": [0.4, 0.1]}, r"also computed from"),
            ({}, r"give the condition's tubulin_uM"),
            ({"tubulin_uM": 7, "growth_lifetimes": "one.csv"}, r"gamma shape .* no estimate"),
            ({"tubulin_uM": 7, "growth_lifetimes": "bad.csv"}, r"data row 3: a lifetime must")]:
        bad = {**data["conditions"][0], **entry}
        if "tubulin_uM" not in entry:
            del bad["tubulin_uM"]
        with pytest.raises(TargetsError, match=message):
            parse_targets({**data, "conditions": [bad]}, str(tmp_path))


@pytest.mark.parametrize("argv,message", [
    (["missing.yaml"], "missing.yaml: cannot read it"),
    (["bad.yaml"], "bad.yaml:2: not valid YAML"),
    (["twice.yaml"], "twice.yaml:3: the key 'fit' is given twice (first at line 2)"),
    (["latin1.yaml"], "latin1.yaml:2: not UTF-8 text"),
    (["binary.yaml"], "binary.yaml:1: a NUL byte"),
    (["typo.yaml"], "conditions[0].catastrophy_per_min: unknown key"),
    (["good.yaml", "--mtsim", "/nonexistent/mtsim"], "/nonexistent/mtsim is not an executable file"),
    (["good.yaml", "--cores", "0"], "--cores: must be at least 1"),
])
def test_command_line_errors_are_one_line_and_status_2(tmp_path, argv, message):
    (tmp_path / "bad.yaml").write_text("fit: {g_long_gtp: [7, 8]\nconditions: [\n")
    # The second fit: key would leave g_long_gtp fixed and fit k_hydro alone.
    (tmp_path / "twice.yaml").write_text(
        "master_seed: 1\nfit: {g_long_gtp: [7.5, 8.5]}\nfit: {k_hydro: [0.2, 0.8]}\n"
        "conditions: [{tubulin_uM: 10, growth_speed_um_per_min: [2.27, 0.02]}]\n")
    (tmp_path / "latin1.yaml").write_bytes(yaml.safe_dump(TARGETS).encode()
                                           .replace(b"\n", b"\n# \xb5M\n", 1))
    (tmp_path / "binary.yaml").write_bytes(b"\x7fELF\x02\x01\x01\x00\x00")
    (tmp_path / "typo.yaml").write_text(yaml.safe_dump(
        edited(["conditions", 0, "catastrophy_per_min"], [0.2, 0.02])))
    (tmp_path / "good.yaml").write_text(yaml.safe_dump(TARGETS))
    p = subprocess.run([sys.executable, FIT, *argv], cwd=tmp_path, capture_output=True, text=True)
    assert p.returncode == 2
    [error] = [line for line in p.stderr.splitlines() if line.startswith("mtsim-fit: error: ")]
    assert message in error and "Traceback" not in p.stderr


def test_surrogates_recover_a_known_quadratic():
    rng = np.random.default_rng(4)
    box = Box(np.array([7.5, math.log(0.2)]), np.array([8.5, math.log(0.8)]))
    x = box.low + rng.random((60, 2)) * (box.high - box.low)

    def log_rate(x):      # per minute
        u = box.scaled(x)
        return -1.0 + 2.0 * u[:, 0] + 0.8 * u[:, 1] + 0.5 * u[:, 0] ** 2 - 0.3 * u[:, 0] * u[:, 1]

    exposure = rng.uniform(100, 400, len(x))
    counts = rng.poisson(exposure * np.exp(log_rate(x)))
    sur = fit_rate(box, x, counts, exposure)
    probe = box.low + rng.random((200, 2)) * (box.high - box.low)
    z = (sur.log_value(probe) - log_rate(probe)) / np.sqrt(sur.log_variance(probe))
    # The predicted error covers the truth: z is about standard normal.
    assert abs(np.mean(z)) < 1.0 and 0.3 < np.std(z) < 2.0
    assert np.max(np.abs(sur.log_value(probe) - log_rate(probe))) < 0.2
    # Speeds: ln(speed) with noise variance 0.2 / phase time.
    phase_time = rng.uniform(1000, 5000, len(x))
    speed = np.exp(log_rate(x) + 2 + rng.normal(0, np.sqrt(0.2 / phase_time)))
    sur = fit_speed(box, x, speed, phase_time)
    assert sur.dispersion == pytest.approx(0.2, rel=0.35)
    assert np.max(np.abs(sur.log_value(probe) - log_rate(probe) - 2)) < 0.02
    g = sur.log_gradient(np.array([8.0, math.log(0.4)]))
    h = 1e-6
    num = [(sur.log_value(np.array([[8.0 + h, math.log(0.4)]]))[0] -
            sur.log_value(np.array([[8.0 - h, math.log(0.4)]]))[0]) / (2 * h)]
    assert g[0] == pytest.approx(num[0], rel=1e-5)


# -- the staged fit on a stand-in for the sweeps ----------------------------

class ModelExecutor:
    """Runs nothing: each run's statistics are drawn from closed forms of the
    parameters, growth speed v = 2 exp(0.9 (g_long_gtp - 8) - 0.1 ln(k_hydro/0.4))
    (tubulin/10)^2, catastrophe per min f = 0.2 exp(3 (g_long_gtp - 8) + 1.5
    ln(k_hydro / 0.4)) (10/tubulin)^3, with Poisson counts over the growth
    time and speed noise of 0.18 / growth time in ln v."""

    def __init__(self, model=None, seed=0):
        self.cores = 4
        self.costs = []
        self.rng = np.random.default_rng(seed)
        self.model = model or self.default_model

    @staticmethod
    def default_model(p):
        dg, dk = p["g_long_gtp"] - 8, math.log(p["k_hydro"] / 0.4)
        c = p.get("tubulin_uM", 10) / 10
        return (2 * math.exp(0.9 * dg - 0.1 * dk) * c ** 2,
                0.2 * math.exp(3 * dg + 1.5 * dk) / c ** 3)

    def whole_rounds(self, runs, cpu):
        return runs

    def run(self, name, master_seed, points, replicates, time_limit, cpu, analyze_args=()):
        runs = []
        for point, values in points:
            v, f = self.model(values)
            for rep in range(replicates):
                growth = 0.85 * time_limit
                k = int(self.rng.poisson(f * growth / 60))
                speed = v * math.exp(self.rng.normal(0, math.sqrt(0.18 / growth)))
                stats = {"time": {"end_s": time_limit, "span_s": time_limit},
                         "time_s": {"growth": growth, "shortening": 0.15 * time_limit},
                         "growth_speed_um_per_min": {"n": k + 1, "mean": speed,
                                                     "sd": speed * math.sqrt(0.18 / growth * (k + 1))},
                         "catastrophe": {"count": k, "exposure_s": growth}}
                runs.append(SweepRun(point, rep, 0, "", stats, 0.0, 0.0))
        cost = SweepCost(name, len(runs), 1, 4, 0.0, 0.0, 0.0, 0.0, time_limit * len(runs))
        self.costs.append(cost)
        return runs, cost


def test_the_model_runs_statistics_are_spelt_as_the_analysis_writes_them():
    # The fit reads the model's runs as it reads stats.json: each key the
    # fake writes (and the height-limit tests add) is one a real analysis has.
    from conftest import make_table
    from mtsim.analysis.analyze import analyze_table
    # Growth at 3 um/min for gamma-distributed times, falls at 20 um/min to
    # 0.5 um, a row a second.
    rng, length = np.random.default_rng(1), [0.5]
    while len(length) < 3000:
        grow = length[-1] + 0.05 * np.arange(1, int(rng.gamma(3, 20)) + 11)
        fall = np.maximum(grow[-1] - np.arange(1, int((grow[-1] - 0.5) / 0.333) + 2) / 3, 0.5)
        length += [*grow, *fall]
    real = analyze_table(make_table(np.arange(3000.0), (1625 * np.array(length[:3000])).astype(int))
                         ).to_dict()
    [run], _ = ModelExecutor().run("stage1", 1, [("p000-c0", {"g_long_gtp": 8.0, "k_hydro": 0.4})],
                                   1, 600.0, 1.0)
    fake = dict(run.stats, stop_reason="height_limit")
    for key, value in fake.items():
        assert key in real, key
        if isinstance(value, dict):
            assert set(value) <= set(real[key]), (key, set(value) - set(real[key]))
    f = run.figures
    assert f.sim_time_s == 600.0 and f.catastrophes == fake["catastrophe"]["count"]
    # The real analysis read as the fit reads it: every figure found.
    r = RunFigures.from_dict(real)
    assert r.speed("growth") == (real["growth_speed_um_per_min"]["mean"],
                                 real["growth_speed_um_per_min"]["n"],
                                 real["growth_speed_um_per_min"]["sd"])
    assert r.phase_time_s("growth") == real["time_s"]["growth"] > 0
    assert r.gamma_shape > 0 and (r.gamma_shape, list(r.gamma_shape_ci)) == (
        real["growth_lifetime_gamma"]["shape"], real["growth_lifetime_gamma"]["shape_ci"])
    assert SweepRun("p", 0, 0, "", fake, 0.0, 0.0).figures.stop_reason == "height_limit"


def model_targets(truth, conditions, rel=(0.01, 0.1), fit=None, model=None):
    model = model or ModelExecutor.default_model
    conds = []
    for c in conditions:
        v, f = model({**truth, **c})
        conds.append({**c, "growth_speed_um_per_min": [v, rel[0] * v],
                      "catastrophe_per_min": [f, rel[1] * f]})
    return parse_targets({"fit": fit or {"g_long_gtp": [7.5, 8.5], "k_hydro": [0.2, 0.8]},
                          "conditions": conds, "master_seed": 3})


def messages(r, code):
    """The messages of a fit's warnings of one code."""
    return [w.message for w in r.warnings if w.code == code]


def quiet(_):
    pass


@pytest.mark.parametrize("truth", [{"g_long_gtp": 8.2, "k_hydro": 0.5},
                                   {"g_long_gtp": 7.7, "k_hydro": 0.25}])
def test_staged_fit_recovers_the_model_within_its_errors(truth):
    t = model_targets(truth, [{"tubulin_uM": 10}])
    fit = Fit(t, ModelExecutor(seed=1), say=quiet)
    r = fit.run()
    fit.validate(r)
    assert r.converged, r.notes
    se = r.standard_errors()
    for name, true in truth.items():
        assert abs(r.values[name] - true) < 3 * se[name], (name, r.values[name], se[name])
    # The Laplace errors match the closed form: targets exact, J from the model's slopes.
    J = np.array([[0.9, -0.1], [3.0, 1.5]]) / np.array([[0.01], [0.1]])
    cov = np.linalg.inv(J.T @ J)
    assert r.se_x == pytest.approx(np.sqrt(np.diag(cov)), rel=0.35)
    assert r.correlation[0, 1] == pytest.approx(cov[0, 1] / math.sqrt(cov[0, 0] * cov[1, 1]),
                                                abs=0.1)
    assert len(r.stages) >= 2 and r.stages[-1].box.half[0] < r.stages[0].box.half[0]
    chi2, dof, p = r.validation_chi2()
    assert dof == 0 and p is None and chi2 < 12
    assert not r.warnings


def test_an_unconstrained_combination_is_named():
    # Growth speed alone cannot separate the two energies, which enter as a sum.
    def model(p):
        s = p["g_long_gtp"] + p["g_lat"] + 7 - 8
        return 2 * math.exp(0.9 * s), 0.2 * math.exp(3 * s)
    t = model_targets({"g_long_gtp": 8.0, "g_lat": -7.0}, [{"tubulin_uM": 10}],
                      fit={"g_long_gtp": [7.5, 8.5], "g_lat": [-7.5, -6.5]}, model=model)
    fit = Fit(t, ModelExecutor(model=lambda p: model(p), seed=2), say=quiet, max_stages=2)
    r = fit.run()
    sv, _ = r.singular()
    assert sv[1] < 0.02 * sv[0]
    [warning] = [w for w in messages(r, "poorly_identified") if "do not fix" in w]
    assert re.search(r"combination 0\.7\d\*g_(long_gtp|lat) - 0\.7\d\*g_(lat|long_gtp):", warning)
    # The condition number (above 30) and the correlation (beyond 0.9) say so too.
    poorly = messages(r, "poorly_identified")
    assert any(w.startswith("poorly identified: the singular values") for w in poorly)
    assert any(re.search(r"g_long_gtp and g_lat correlate -(0\.9\d|1\.00) ", w) for w in poorly)
    # Along it the error is the bounds' own (uniform: width / sqrt(12)), not the targets'.
    _, vt = r.singular()
    assert math.sqrt(vt[1] @ r.cov_x @ vt[1]) == pytest.approx(1 / math.sqrt(12), rel=0.2)
    # Fewer targets than parameters: the missing direction has singular value 0.
    t = model_targets({"g_long_gtp": 8.0, "k_hydro": 0.4}, [{"tubulin_uM": 10}],
                      fit={"g_long_gtp": [7.5, 8.5], "k_hydro": [0.2, 0.8], "g_lat": [-7.5, -6.5]})
    r = Fit(t, ModelExecutor(seed=2), say=quiet, max_stages=2).run()
    sv, vt = r.singular()
    assert len(sv) == 3 and sv[2] == 0 and abs(vt[2][2]) == pytest.approx(1, abs=1e-2)
    assert any("do not fix the combination 1.00*g_lat" in w
               for w in messages(r, "poorly_identified"))
    assert r.standard_errors()["g_lat"] == pytest.approx(1 / math.sqrt(12), rel=0.05)


def test_conditions_that_cannot_be_fitted_together_are_reported():
    # The targets at 12 uM come from another hydrolysis rate than those at 10 uM.
    t10 = model_targets({"g_long_gtp": 8.0, "k_hydro": 0.4}, [{"tubulin_uM": 10}])
    t12 = model_targets({"g_long_gtp": 8.0, "k_hydro": 0.7}, [{"tubulin_uM": 12}])
    data = {"fit": {"g_long_gtp": [7.5, 8.5], "k_hydro": [0.2, 0.8]}, "master_seed": 3,
            "conditions": [{"tubulin_uM": 10, **{s: list(v) for s, v in t10.conditions[0].targets.items()}},
                           {"tubulin_uM": 12, **{s: list(v) for s, v in t12.conditions[0].targets.items()}}]}
    fit = Fit(parse_targets(data), ModelExecutor(seed=3), say=quiet)
    r = fit.run()
    fit.validate(r)
    chi2, dof, p = r.validation_chi2()
    assert dof == 2 and p < 0.01
    per = [r.condition_chi2(c) for c in (0, 1)]
    assert all(c["own_best"] < 3 for c in per) and sum(c["surrogate"] for c in per) > 20
    assert any("cannot be fitted together" in w for w in messages(r, "validation_misfit"))


class ScriptedExecutor(ModelExecutor):
    """ModelExecutor with hooks: ``edit(name, point, values, stats)`` may
    change (or replace) each run's statistics; every call is recorded."""

    def __init__(self, edit, **kw):
        super().__init__(**kw)
        self.edit = edit
        self.calls = []

    def run(self, name, master_seed, points, replicates, time_limit, cpu, analyze_args=()):
        self.calls.append((name, time_limit, dict(points)))
        runs, cost = super().run(name, master_seed, points, replicates, time_limit, cpu)
        values = dict(points)
        for r in runs:
            r.stats = self.edit(name, r.point, values[r.point], r.stats) or r.stats
        return runs, cost


def fit_with(edit, truth=None, conditions=({"tubulin_uM": 10},), data=None, seed=1, **kw):
    t = model_targets(truth or {"g_long_gtp": 8.2, "k_hydro": 0.5}, list(conditions))
    if data:
        t = parse_targets({**{"fit": {f.name: [f.low, f.high] for f in t.free},
                              "conditions": [{**c.values, **{s: list(v) for s, v in c.targets.items()}}
                                             for c in t.conditions]}, **data})
    said = []
    ex = ScriptedExecutor(edit, seed=seed)
    fit = Fit(t, ex, say=said.append, **kw)
    r = fit.run()
    fit.validate(r)
    return r, said, ex


def test_a_target_unproduced_at_the_fit_counts_in_chi2_and_is_named():
    def no_growth_speed_in_validation(name, point, values, stats):
        if name == "validation":
            stats["growth_speed_um_per_min"] = {"n": 0, "mean": None, "sd": None}
    r, _, _ = fit_with(no_growth_speed_in_validation, data={"unproduced_chi2": 16})
    key = (0, "growth_speed_um_per_min")
    assert key in r.unproduced and "no estimate; " in r.unproduced[key]
    chi2, dof, _ = r.validation_chi2()
    pull = r.validation[(0, "catastrophe_per_min")]["pull"]
    assert dof == 0 and chi2 == pytest.approx(16 + pull ** 2)
    assert r.codes.count("target_unproduced") == 1
    from mtsim.fit.report import as_dict, format_text
    text = format_text(r)
    assert "unproduced" in text and "1 unproduced at 16 each" in text
    d = json.loads(json.dumps(as_dict(r)))
    assert d["conditions"][0]["statistics"]["growth_speed_um_per_min"]["unproduced"]
    # fit.json: the messages, and their codes in a list beside them; the
    # report prints each message once.
    assert d["warning_codes"] == r.codes and "target_unproduced" in d["warning_codes"]
    assert d["warnings"] == [w.message for w in r.warnings]
    assert all(text.count(f"warning: {m}\n") == 1 for m in d["warnings"])
    # Drawn at zero, which is -100 % of the target below, not 0 % (a target met).
    import matplotlib
    matplotlib.use("Agg")
    from mtsim.plots.fit import plot_targets
    fig = plot_targets(r)
    col = [ax.get_title() for ax in fig.axes].index("growth_speed_um_per_min (µm/min)")
    top, bottom = fig.axes[col], fig.axes[col + len(fig.axes) // 2]
    marks = [[list(line.get_ydata()) for line in ax.get_lines() if line.get_marker() == "x"]
             for ax in (top, bottom)]
    assert marks == [[[0.0]], [[-100.0]]]


@pytest.mark.parametrize("unreachable", ["continue", "stop"])
def test_a_target_the_box_stops_producing_is_left_out_or_ends_the_fit(unreachable):
    def no_growth_speed_from_stage_2(name, point, values, stats):
        if name not in ("stage1", "validation"):
            stats["growth_speed_um_per_min"] = {"n": 0, "mean": None, "sd": None}
    if unreachable == "stop":
        with pytest.raises(NoSurrogate, match="stage 2: too few points inside the box have "
                                              "conditions.0..growth_speed_um_per_min"):
            fit_with(no_growth_speed_from_stage_2, data={"unreachable": unreachable})
        return
    r, said, ex = fit_with(no_growth_speed_from_stage_2, data={"unreachable": unreachable},
                           max_stages=3)
    assert ex.calls[-1][0] == "validation" and len(r.stages) >= 2
    [warning] = [w.message for w in r.warnings if w.code == "target_unreachable"]
    assert warning.startswith("stage 2: conditions[0].growth_speed_um_per_min: too few points")
    assert (0, "growth_speed_um_per_min") not in r.predicted
    assert r.validation[(0, "growth_speed_um_per_min")]["pull"] is not None
    chi2, dof, _ = r.validation_chi2()
    assert chi2 >= r.validation[(0, "growth_speed_um_per_min")]["pull"] ** 2


def test_failed_analyses_are_left_out_and_the_stage_goes_on():
    def fail_some(name, point, values, stats):
        if name == "stage1" and point in ("p000-c0", "p003-c0"):
            return {"analysis_failed": {"status": 2, "log": "analyze.log"}}
    r, said, _ = fit_with(fail_some)
    assert r.converged and r.codes.count("run_analysis_failed") == 1
    assert "the analysis of 2 of" in messages(r, "run_analysis_failed")[0]
    stage1 = [p for p in r.design if p.stage == 1]
    assert sum(not p.runs for p in stage1) == 2 and all(p.observed.get(0) is None
                                                        for p in stage1 if not p.runs)


def test_a_surrogate_that_misses_the_validation_widens_the_intervals():
    def faster_in_validation(name, point, values, stats):
        if name == "validation":
            stats["growth_speed_um_per_min"]["mean"] *= 1.08
    r, _, _ = fit_with(faster_in_validation)
    check = r.surrogate_check[(0, "growth_speed_um_per_min")]
    assert check["z"] < -2 and "surrogate_error_understated" in r.codes
    before, after = np.sqrt(np.diag(r.cov_x_surrogate)), r.se_x
    assert np.all(after >= before - 1e-12) and np.any(after > 1.5 * before)


def test_bounds_and_height_stops_are_told_while_the_fit_runs():
    def height_limit(name, point, values, stats):     # fast growth: the limit at 1000 s
        if values["g_long_gtp"] > 8.3 and stats["time"]["end_s"] > 1000:
            stats["stop_reason"] = "height_limit"
            stats["time"]["end_s"] = 1000.0
    # The truth beyond the upper bound of g_long_gtp.
    r, said, ex = fit_with(height_limit, truth={"g_long_gtp": 8.7, "k_hydro": 0.4},
                           data={"unreachable": "continue"}, max_stages=2, max_hours=20.0)
    assert "target_unreachable" in r.codes
    bound = [line for line in said if "rests on its upper bound 8.5" in line]
    assert bound and bound[0].startswith("warning: stage 1: g_long_gtp")
    assert "parameter_on_bound" in r.codes and not r.converged
    # Stage 2's runs, in the box at the upper bound, all stop at the limit;
    # the validation's then end before it, at most 0.8 of the median stop.
    assert r.height_stops == {"stage2": {0: 15}} and ex.calls[1][1] > 1000
    assert any(line.startswith("warning: stage2: 15 of 15 run(s) of tubulin_uM=10 stopped "
                               "at the height limit, after 17 to 17 min") for line in said)
    assert ex.calls[-1][0] == "validation" and ex.calls[-1][1] <= 800 + 1e-9


LONG = [(4800.0, True)] * 60 + [(9000.0, False)] * 40      # 2.5 h runs, most stopped at 80 min
SHORT = [(1680.0, True)] * 6 + [(1680.0, False)] * 294    # 28 min runs, a few stopped at their end


@pytest.mark.parametrize("ends, length", [
    (LONG, 0.8 * 4800.0),
    # Short runs that did not stop say nothing of stops after their end: the
    # length stays (a share of all runs would have been 66 in 400, no cap).
    (LONG + SHORT, 0.8 * 4800.0),
    (SHORT, 9000.0),                          # a share of 0.02 stopped by 28 min
    ([(1000.0, True)] * 15, 800.0),
    ([(9000.0, False)] * 10, 9000.0),
    ([(30.0, True)] * 10, 60.0),              # never under a minute
])
def test_runs_are_shortened_where_a_quarter_would_stop_at_the_height_limit(ends, length):
    t = model_targets({"g_long_gtp": 8.2, "k_hydro": 0.5}, [{"tubulin_uM": 10}])
    fit = Fit(t, ModelExecutor(seed=1), say=quiet)
    x = fit.bounds.centre
    fit.run_ends = [(x, 0, e, st) for e, st in ends]
    assert fit._run_length(9000.0, fit.bounds) == pytest.approx(length)


def test_a_validation_cut_by_the_height_limit_is_made_up_with_shorter_runs():
    def height_limit(name, point, values, stats):     # only the long validation runs stop
        if name == "validation" and stats["time"]["end_s"] > 1000:
            stats["stop_reason"] = "height_limit"
            stats["time"]["end_s"] = 1000.0
            stats["time_s"] = {k: v * 1000.0 / stats["time"]["span_s"]
                               for k, v in stats["time_s"].items()}
    r, said, ex = fit_with(height_limit, max_hours=5.0)
    (_, t1, _), (name, t2, _) = ex.calls[-2:]
    assert name == "validation-2" and t2 == pytest.approx(800.0) and t1 > 1000
    runs = r.validation_runs[0]
    covered = sum(x.stats["time"]["end_s"] for x in runs)
    assert 5 * 3600 <= covered < 5 * 3600 + 800
    assert r.validation[(0, "catastrophe_per_min")]["runs"] == len(runs)
    assert any(w.startswith("validation: 18 more run(s) of 13 min at tubulin_uM=10")
               for w in messages(r, "height_limit_reached")), r.warnings


def test_ties_priors_and_a_time_cap_reach_the_simulations_and_the_fit():
    r, _, ex = fit_with(lambda *a: None, max_hours=2.0, data={
        "tie": {"g_seam": {"to": "g_long_gtp", "factor": -1, "offset": 1}},
        "prior": {"g_long_gtp": [8.0, 0.002]}})
    # (Capped at 2 h per stage, and told what that does.)
    cap = messages(r, "time_capped")[0]
    assert re.search(r"errors about [\d.]+ times those the full time would give", cap)
    for _, _, points in ex.calls:
        assert all(v["g_seam"] == pytest.approx(1 - v["g_long_gtp"]) for v in points.values())
    # A prior five times tighter than the targets' information (about 0.01
    # kT) wins over them, and its sd bounds the error.
    assert r.values["g_long_gtp"] == pytest.approx(8.0, abs=0.015)
    assert r.standard_errors()["g_long_gtp"] < 0.0021


def test_observation_reads_the_analysis():
    stats = {"time_s": {"growth": 600.0, "shortening": 0.0},
             "growth_speed_um_per_min": {"n": 3, "mean": 2.5, "sd": 0.1},
             "shortening_speed_um_per_min": {"n": 0, "mean": None, "sd": None},
             "catastrophe": {"count": 4, "exposure_s": 600.0},
             "rescue": {"count": 0, "exposure_s": 0.0}}

    def read(stat):
        run = RunFigures.from_dict(stats)
        return observation(STATISTICS[stat], run), log_noise(STATISTICS[stat], run)
    assert read("catastrophe_per_min") == ((0.4, 4.0, 600.0), None)
    assert read("growth_speed_um_per_min") == ((2.5, 600.0, 600.0),
                                               (0.1 / 2.5) ** 2 / 3 * 600.0)
    assert read("shortening_speed_um_per_min") == (None, None)
    assert read("rescue_per_min") == (None, None)
    gamma = "growth_lifetime_gamma_shape"
    assert read(gamma) == (None, None)
    stats["growth_lifetime_gamma"] = {"shape": 2.0, "shape_ci": [1.0, 4.0]}
    (value, weight, exposure), noise = read(gamma)
    assert value == 2.0 and weight == pytest.approx((2 * 1.959964 / math.log(4)) ** 2)
    assert noise == pytest.approx(600.0 / weight)
    stats["growth_lifetime_gamma"] = {"shape": None, "shape_ci": [None, None]}
    assert read(gamma) == (None, None)


# -- the real thing ----------------------------------------------------------

needs_sweep = pytest.mark.skipif(not os.access(MTSIM, os.X_OK), reason=f"needs {MTSIM}")


def snakemake_or_fail():
    if not shutil.which("snakemake", path="/usr/bin:" + os.environ.get("PATH", "")):
        pytest.fail("mtsim-fit needs snakemake (workflows/sweep/setup.sh)")


def mtsim_fit(tmp_path, targets, *args):
    path = tmp_path / "targets.yaml"
    path.write_text(yaml.safe_dump(targets, sort_keys=False))
    return subprocess.run([sys.executable, FIT, str(path), "--mtsim", MTSIM, "-o",
                           str(tmp_path / "out"), *args], capture_output=True, text=True)


@needs_sweep
def test_end_to_end_fit_recovers_hidden_parameters(tmp_path):
    """Targets simulated at hidden (g_long_gtp, k_hydro) = (8.2, 0.5), one
    hour at 10 uM; the fit starts from the bounds and must land within
    three of its standard errors."""
    snakemake_or_fail()
    from mtsim.fit.engine import Executor
    from mtsim.fit.synthetic import synthetic_targets

    truth = {"g_long_gtp": 8.2, "k_hydro": 0.5}
    targets = synthetic_targets(
        Executor(str(tmp_path / "truth"), cores=4, mtsim=MTSIM), truth,
        {"g_long_gtp": [7.6, 8.6], "k_hydro": [0.25, 1.0]}, [{"tubulin_uM": 10}],
        ["growth_speed_um_per_min", "catastrophe_per_min"], hours=1, replicates=2,
        master_seed=5)
    p = mtsim_fit(tmp_path, targets, "--cores", "4", "--json")
    assert p.returncode == 0, p.stderr
    result = json.loads(p.stdout)
    assert result["status"] == "converged"
    for name, true in truth.items():
        fitted = result["parameters"][name]
        assert abs(fitted["value"] - true) < 3 * fitted["se"], (name, fitted)
        assert fitted["ci95"][0] < fitted["value"] < fitted["ci95"][1]
    assert result["validation_chi2"]["p"] is None or result["validation_chi2"]["p"] > 1e-3
    out = tmp_path / "out"
    for f in ("fit.json", "summary.txt", "design.csv", "targets.yaml", "command.sh",
              "plots/targets.png", "plots/design.png", "plots/uncertainty.png"):
        assert (out / f).is_file(), f
    # A run's tables are removed once it is analysed; its run.sh makes them
    # again, and their analysis is the run's stats.json.
    import csv
    assert not list(out.rglob("table.txt")) and not list(out.rglob("table.csv"))
    with open(out / "design.csv") as f:
        rows = list(csv.DictReader(f))
    assert len(rows) == sum(s["points"] for s in result["stages"])
    row = rows[-1]
    again_dir = tmp_path / "again"
    again_dir.mkdir()
    with open(again_dir / "table.txt", "wb") as f:
        subprocess.run(["sh", os.path.join(row["run_dir"], "run.sh")], stdout=f, check=True,
                       env=dict(os.environ, MTSIM_TABLE=str(again_dir / "table.csv")))
    config = json.loads((Path(row["run_dir"]).parents[1] / ".config.json").read_text())
    analysed = subprocess.run([str(PYTHON_DIR / "bin" / "mtsim-analyze"), "table.csv", "--json",
                               *config["analyze_args"]], cwd=again_dir, capture_output=True,
                              check=True).stdout
    assert analysed == open(os.path.join(row["run_dir"], "stats.json"), "rb").read()
    assert f"MTSIM_SEED={row['seed']}\n" in open(os.path.join(row["run_dir"], "run.sh")).read()
    cost = result["cost"]
    assert cost["simulation_cpu_s"] > 0 and cost["cpu_s"] > cost["simulation_cpu_s"]
    # Run again in its folder: every sweep is found made, the fit is the same,
    # and the cost still counts the work, as done by the earlier invocation.
    again = mtsim_fit(tmp_path, targets, "--cores", "4", "--json", "--no-plots")
    assert again.returncode == 0, again.stderr
    again = json.loads(again.stdout)
    assert again["parameters"] == result["parameters"]
    assert again["cost"]["simulation_cpu_s"] == pytest.approx(cost["simulation_cpu_s"])
    assert again["cost"]["resumed_simulation_cpu_s"] == again["cost"]["simulation_cpu_s"]


@needs_sweep
def test_a_fit_to_a_trace_file_recovers_the_hidden_parameter(tmp_path):
    """A trace file recorded (3 s frames, 50 nm, 0.3 um detection) from
    runs at a hidden k_hydro = 0.5: the fit measures its catastrophe
    frequency from the file, observes every simulated run by the same
    microscope, and must land within three of its standard errors."""
    snakemake_or_fail()
    import mtsim

    truth = {"tubulin_uM": 10, "g_long_gtp": 8.2, "k_hydro": 0.5}
    runs = mtsim.run_many([{**truth, "time_limit": 600}] * 8, cores=2, master_seed=7,
                          workdir=tmp_path / "experiment", binary=MTSIM)
    scope = {"frame_interval_s": 3.0, "noise_um": 0.05, "detect_um": 0.3}
    mtsim.write_traces(mtsim.observe([r.table for r in runs], seed=7, **scope),
                       tmp_path / "traces.csv")
    targets = {"base": {"g_long_gtp": 8.2}, "fit": {"k_hydro": [0.3, 0.8]}, "master_seed": 3,
               "conditions": [{"tubulin_uM": 10, "traces": "traces.csv", "observe": scope,
                               "statistics": ["catastrophe_per_min"]}]}
    p = mtsim_fit(tmp_path, targets, "--cores", "2", "--json", "--no-plots",
                  "--max-hours", "0.5")
    assert p.returncode == 0, p.stderr
    result = json.loads(p.stdout)
    assert result["status"] == "converged"
    fitted = result["parameters"]["k_hydro"]
    assert abs(fitted["value"] - truth["k_hydro"]) < 3 * fitted["se"], fitted
    assert fitted["se"] < 0.1 * truth["k_hydro"]           # the file constrains it
    # The simulated runs were analysed as the microscope recorded them.
    import csv
    with open(tmp_path / "out" / "design.csv") as f:
        run_dir = next(csv.DictReader(f))["run_dir"]
    with open(os.path.join(run_dir, "stats.json")) as f:
        stats = json.load(f)
    assert stats["observation"] == {"frame_interval_s": 3.0, "noise_um": 0.05,
                                    "noise_measured": False}


@needs_sweep
def test_unreachable_target_and_a_fit_cut_short(tmp_path):
    snakemake_or_fail()
    one = {"fit": {"k_hydro": [0.3, 0.6]}, "master_seed": 2,
           "conditions": [{"tubulin_uM": 10, "catastrophe_per_min": [40.0, 10.0]}]}
    p = mtsim_fit(tmp_path, one, "--cores", "4")
    assert p.returncode == 2
    assert "conditions[0].catastrophe_per_min: the target 40 /min is outside what the design " \
           "produces" in p.stderr and "Traceback" not in p.stderr
    assert (tmp_path / "out" / "design.csv").is_file()
    one["conditions"][0]["catastrophe_per_min"] = [0.5, 0.25]
    shutil.rmtree(tmp_path / "out")
    p = mtsim_fit(tmp_path, one, "--cores", "4", "--max-stages", "1", "--no-plots")
    assert p.returncode == 1, p.stderr
    assert "did not converge: the box was still shrinking after 1 stage(s)" in p.stderr
    result = json.loads((tmp_path / "out" / "fit.json").read_text())
    assert result["status"] == "not converged" and result["parameters"]["k_hydro"]["se"] > 0


@pytest.mark.parametrize("cores,profile,runs,cpu,jobs,filled", [
    (8, None, 134, 3.1, 16, 144),    # two rounds of 8 jobs of 9 runs: 10 more runs, no more wall
    (8, None, 50, 2.3, 5, 50),       # 115 CPU-s: five jobs of at least 20 s, fewer than cores
    (8, None, 90, 2.3, 8, 96),       # one round of 12-run jobs
    (8, None, 15, 1.0, 1, 15),       # 15 CPU-s: one job (at least 20 s each), nothing to fill
    (8, None, 600, 3.0, 24, 600),    # three jobs per core of 25 runs
    (None, "profile", 600, 3.0, 15, 600),   # a cluster: jobs of about 120 s, no rounds
])
def test_jobs_keep_cores_busy_at_a_bounded_overhead(cores, profile, runs, cpu, jobs, filled):
    from mtsim.fit.engine import Executor
    from mtsim.sweep.jobs import MIN_JOB_CPU_S
    ex = Executor("/tmp/unused", cores=cores, profile=profile, mtsim="/bin/true")
    assert ex.whole_rounds(runs, cpu) == filled
    size = ex.batch_size(filled, cpu)
    assert -(-filled // size) == jobs
    assert size * cpu >= MIN_JOB_CPU_S or size == filled



def test_progress_counts_the_runs_analysed_while_the_sweep_runs(tmp_path, monkeypatch):
    from mtsim.fit import engine

    class Proc:       # Snakemake, finishing one run per wait
        def __init__(self):
            self.waits = 0

        def wait(self, timeout=None):
            self.waits += 1
            if self.waits > 3:
                return 0
            run = tmp_path / f"p{self.waits - 1}" / "0"
            run.mkdir(parents=True)
            (run / "stats.json").write_text("{}")
            raise subprocess.TimeoutExpired("snakemake", timeout)

    seen = []
    monkeypatch.setattr(engine, "PROGRESS_EVERY_S", 0.0)
    ex = engine.Executor(str(tmp_path), cores=1, progress=lambda *a: seen.append(a[:3]))
    assert ex._wait(Proc(), str(tmp_path), ["p0", "p1", "p2", "p3"], 1, 4, 0.0, "stage1") == 0
    assert seen == [("stage1", 1, 4), ("stage1", 2, 4), ("stage1", 3, 4)]


# -- fit folders under faults ---------------------------------------------------

TINY = {"fit": {"k_hydro": [0.3, 0.6]}, "master_seed": 2,
        "conditions": [{"tubulin_uM": 10, "catastrophe_per_min": [0.5, 0.25]}]}


def fit_command(tmp_path, targets, out, name="targets.yaml"):
    path = tmp_path / name
    path.write_text(yaml.safe_dump(targets, sort_keys=False))
    return [sys.executable, FIT, str(path), "--mtsim", MTSIM, "-o", str(out), "--cores", "2",
            "--max-stages", "1", "--no-plots"]


def descendants(pid):
    """Every process below ``pid``."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    kids = [int(c) for c in f.read().split()]
                found += kids
                todo += kids
        except FileNotFoundError:
            pass
    return found


def wait_for_sweep(out, sweep, proc):
    """Wait until Snakemake runs the sweep ``sweep`` of a fit (it holds its lock)."""
    import time
    locks = out / sweep / ".snakemake" / "locks"
    for _ in range(1200):
        if locks.is_dir() and os.listdir(locks):
            return
        assert proc.poll() is None, proc.communicate()
        time.sleep(0.05)
    pytest.fail(f"the sweep {sweep} never started")


@needs_sweep
def test_one_fit_per_folder_and_ctrl_c_stops_its_sweep(tmp_path):
    snakemake_or_fail()
    out = tmp_path / "out"
    first = subprocess.Popen(fit_command(tmp_path, TINY, out), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    wait_for_sweep(out, "stage1", first)
    provenance = {f: (out / f).read_bytes() for f in ("targets.yaml", "command.sh")}
    log = (out / "stage1" / "snakemake.log").read_bytes()
    other = json.loads(json.dumps(TINY))
    other["conditions"][0]["catastrophe_per_min"] = [0.3, 0.1]
    second = subprocess.run(fit_command(tmp_path, other, out, "other.yaml"),
                            capture_output=True, text=True)
    assert second.returncode == 2 and "in use by another fit" in second.stderr
    assert {f: (out / f).read_bytes() for f in provenance} == provenance
    assert (out / "stage1" / "snakemake.log").read_bytes().startswith(log)
    assert b"\0" not in (out / "stage1" / "snakemake.log").read_bytes()

    below = descendants(first.pid)
    first.send_signal(signal.SIGINT)
    _, err = first.communicate(timeout=120)
    assert first.returncode == 130 and "Traceback" not in err
    assert err.splitlines()[-1].startswith("mtsim-fit: error: interrupted; ")
    assert not [p for p in below if alive(p)]
    assert "interrupted" in (out / "INCOMPLETE").read_text()
    # Once it has ended, a fit of other targets is still refused: the folder is the first's.
    again = subprocess.run(fit_command(tmp_path, other, out, "other.yaml"),
                           capture_output=True, text=True)
    assert again.returncode == 2 and "holds the fit of other targets" in again.stderr
    assert {f: (out / f).read_bytes() for f in provenance} == provenance


@needs_sweep
def test_a_killed_fit_resumes_where_it_stopped(tmp_path):
    snakemake_or_fail()
    whole = subprocess.run(fit_command(tmp_path, TINY, tmp_path / "whole") + ["--json"],
                           capture_output=True, text=True)
    assert whole.returncode == 1, whole.stderr         # one stage: not converged, by design
    out = tmp_path / "out"
    cmd = fit_command(tmp_path, TINY, out) + ["--json"]
    killed = subprocess.Popen(cmd, start_new_session=True, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    wait_for_sweep(out, "validation", killed)
    # The fit, Snakemake and its jobs (Snakemake runs in a process group of its own).
    groups = {os.getpgid(p) for p in [killed.pid] + descendants(killed.pid)}
    for group in groups:
        os.killpg(group, signal.SIGKILL)
    killed.wait()
    assert os.listdir(out / "validation" / ".snakemake" / "locks")
    assert "running, or was killed" in (out / "INCOMPLETE").read_text()

    resumed = subprocess.run(cmd, capture_output=True, text=True)
    assert resumed.returncode == 1, resumed.stderr
    got, want = json.loads(resumed.stdout), json.loads(whole.stdout)
    assert got["parameters"] == want["parameters"]
    assert got["validation_chi2"] == want["validation_chi2"]
    stage1, validation = got["cost"]["sweeps"]
    # Stage 1 was found made, so its cost is the earlier invocation's; the validation was redone.
    assert stage1["simulation_cpu_s"] > 0 and stage1["resumed_cpu_s"] == stage1["simulation_cpu_s"]
    assert validation["simulation_cpu_s"] > validation["resumed_cpu_s"]
    # Overheads are of the work this invocation did: none for a sweep found
    # made, and never below zero.
    assert stage1["overhead"] is None and stage1["workflow_overhead"] is None
    assert got["cost"]["workflow_overhead"] > 0 and validation["workflow_overhead"] > 0
    assert not (out / "INCOMPLETE").exists()
    log = (out / "validation" / "snakemake.log").read_text()
    assert log.count("== mtsim-fit: sweep validation started") == 2
    assert "removed the stale Snakemake lock" in log
