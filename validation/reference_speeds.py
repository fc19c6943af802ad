#!/usr/bin/python3
"""Where the cap reference's speeds and the length-based ones part.

Runs the accuracy study's sets with its seeds (1000 * set + run, one-hour
runs) and, per set, pools (by the study's rule) the length-based growth
speed and the reference's growth speed fitted over four windows of each
capped episode: the whole episode, the episode up to its length maximum,
the episode from its last row within the seed distance of the seed, and
both (the reference's own rule, :mod:`mtsim.analysis.reference`; the script
checks that it gives ``cap_reference``'s figure).  It also measures what
the windows leave out:

* the capped time before the tube leaves the seed's neighbourhood, after
  its maximum (and how long and how far the tube shortens there, 10th /
  50th / 90th percentile), and in episodes that never leave it;
* the capped growth speed from the seed to the last row within the seed
  distance, and from there to three times that distance, over the
  episodes that start at the seed and get that far; the share of them
  that fall back 0.05 µm or more before leaving;
* per episode, matched to the length-based growth phases that overlap its
  window: the reference's speed over the episodes with a phase whose core
  is measured, those phases' core speed, the reference's speed over the
  others, and the length-based speed over all its phases;
* the shortening phases of at least ``CORE_MIN_ROWS`` rows (those with a
  three-piece core fit) that fell 1 µm or more, by the length they fell:
  their number, core speed, whether their cores are measured (fell at
  least ``CORE_MIN_UM``) and then their share of the length-based speed's
  weight, and how many overlap an uncapped episode the reference fits, with
  its speed and theirs over those.

    /usr/bin/python3 validation/reference_speeds.py build/release/mtsim \\
        [--runs 8] [--jobs 4] [--sets NAME ...]

A study script on top of the package, not part of it.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))
sys.path.insert(0, HERE)

from accuracy import PARAMETER_SETS  # noqa: E402
from mtsim.analysis.analyze import Settings, analyze_table  # noqa: E402
from mtsim.analysis.pooling import pool_speed  # noqa: E402
from mtsim.analysis.reference import CapEpisode, cap_reference  # noqa: E402
from mtsim.analysis.segment import CORE_MIN_ROWS, GROWTH, SHORTENING  # noqa: E402
from mtsim.io.readers import read_table  # noqa: E402
from mtsim.runs.parameters import arguments  # noqa: E402

FALL_UM = 0.05
HEIGHTS_UM = (1.0, 1.5, 2.0, 3.0, 5.0, np.inf)   # bins of the fall of a shortening phase
TRIM, MIN_TRIM = 0.1, 1.0       # the reference's defaults


def _slope(t, L, i, j):
    """(µm/min, span s) of rows i..j, or None."""
    if j - i < 2:
        return None
    ts, ls = t[i:j + 1], L[i:j + 1]
    d = ts - ts.mean()
    return 60.0 * float(d @ (ls - ls.mean())) / float(d @ d), float(ts[-1] - ts[0])


def _core(t, L, i, j):
    """The reference's trimmed slope of rows i..j, (µm/min, span), or None."""
    margin = max(TRIM * (t[j] - t[i]), MIN_TRIM)
    keep = np.flatnonzero((t[i:j + 1] >= t[i] + margin) & (t[i:j + 1] <= t[j] - margin))
    if keep.size < 3:
        return None
    return _slope(t, L, i + int(keep[0]), i + int(keep[-1]))


def _windows(L, e: CapEpisode, near: float):
    """Rows (first, last) of episode e for each window; the last two are
    None when the episode never leaves the seed's neighbourhood."""
    top = e.start + int(np.argmax(L[e.start:e.end + 1]))
    close = np.flatnonzero(L[e.start:top + 1] <= near)
    first = e.start + (int(close[-1]) if close.size else 0)
    leaves = L[top] > near and top > first
    return {"whole": (e.start, e.end), "to the maximum": (e.start, top),
            "away from the seed": (first, e.end) if leaves else None,
            "both": (first, top) if leaves else None}


def _pooled(fits):
    fits = [f for f in fits if f]
    span = sum(w for _, w in fits)
    return sum(v * w for v, w in fits) / span if span > 0 else None


def study_set(mtsim, name, index, runs, jobs, workdir, s=Settings()):
    args = [mtsim, *arguments({**PARAMETER_SETS[name], "event_limit": 10 ** 9,
                               "time_limit": 3600.0})]

    def one(run):
        env = dict(os.environ, MTSIM_SEED=str(1000 * index + run), MTSIM_PROGRESS="0")
        path = os.path.join(workdir, f"{index}.{run}.txt")
        with open(path, "wb") as out:
            subprocess.run(args, stdout=out, env=env, check=True)
        table = read_table(path)
        return table, analyze_table(table, s)

    with ThreadPoolExecutor(max_workers=jobs) as pool:
        done = list(pool.map(one, range(runs)))
    near = s.seed_distance
    speeds = {k: [] for k in ("whole", "to the maximum", "away from the seed", "both")}
    length, length_all, refs = [], [], []
    left = {"before": 0.0, "after": 0.0, "never": 0.0}
    capped_time, tails, drops = 0.0, [], []
    inner, outer, started, fell = [], [], 0, 0
    matched, unmatched, phases = [], [], []
    falls = []      # (height bin, core speed, core duration, reference fit or None)
    for table, a in done:
        t = table["time"].to_numpy()
        L = table["n_tub"].to_numpy() / s.tubulins_per_um
        ref = cap_reference(t, L, table["n_gtp"].to_numpy(), seed_distance=near)
        refs.append((ref.growth_speed, ref.growth_time))
        grow = [p for p in a.phases if p.kind == GROWTH]
        length.append((a.growth_speed.mean, a.time_in[GROWTH]))
        length_all.append((_pooled([(p.core_speed, p.core_duration) for p in grow]),
                           a.time_in[GROWTH]))
        fits = {k: [] for k in speeds}
        ids = set()
        for e in ref.episodes:
            if not e.capped:
                continue
            capped_time += e.t1 - e.t0
            w = _windows(L, e, near)
            for k, rows in w.items():
                if rows:
                    fits[k].append(_core(t, L, *rows))
            if w["both"] is None:
                left["never"] += e.t1 - e.t0
                continue
            i, j = w["both"]
            left["before"] += t[i] - e.t0
            left["after"] += e.t1 - t[j]
            tails.append(e.t1 - t[j])
            drops.append(L[j] - L[e.end])
            if L[e.start] <= near and L[j] >= 3 * near:
                started += 1
                seg = L[e.start:i + 1]
                fell += float((np.maximum.accumulate(seg) - seg).max()) >= FALL_UM
                far = i + int(np.flatnonzero(L[i:j + 1] >= 3 * near)[0])
                inner.append(_slope(t, L, e.start, i))
                outer.append(_slope(t, L, i, far))
            f = _core(t, L, i, j)
            if f is None:
                continue
            cores = [k for k, p in enumerate(grow) if p.core_measured and
                     min(p.t1, t[j]) - max(p.t0, t[i]) > 0]
            (matched if cores else unmatched).append(f)
            ids.update(cores)
        phases += [(grow[k].core_speed, grow[k].core_duration) for k in sorted(ids)]
        for k in speeds:
            speeds[k].append((_pooled(fits[k]), ref.growth_time))
        uncapped = [(e, _core(t, L, e.start, e.end)) for e in ref.episodes if not e.capped]
        for p in a.phases:
            if p.kind != SHORTENING or p.end - p.start + 1 < CORE_MIN_ROWS or \
                    p.l0 - p.l1 < HEIGHTS_UM[0]:
                continue
            f = [f for e, f in uncapped if f and min(p.t1, e.t1) - max(p.t0, e.t0) > 0]
            falls.append((int(np.searchsorted(HEIGHTS_UM, p.l0 - p.l1, side="right")) - 1,
                          -p.core_speed, p.core_duration,
                          (-f[0][0], f[0][1]) if f else None, p.core_measured))
    out = {k: pool_speed(*zip(*v)).mean for k, v in speeds.items()}
    reference = pool_speed(*zip(*refs)).mean
    assert abs(out["both"] - reference) <= 1e-9 * abs(reference), (out["both"], reference)
    weight = sum(w for _, _, w, _, measured in falls if measured)
    by_height = []
    for b in range(len(HEIGHTS_UM) - 1):
        these = [x for x in falls if x[0] == b]
        fitted = [x for x in these if x[3]]
        measured = [x for x in these if x[4]]
        by_height.append((len(these), _pooled([(v, w) for _, v, w, _, _ in these]),
                          len(measured) == len(these),
                          sum(w for _, _, w, _, _ in measured) / weight if weight else 0.0,
                          len(fitted), _pooled([x[3] for x in fitted]),
                          _pooled([(v, w) for _, v, w, _, _ in fitted])))
    return dict(name=name, runs=runs, by_height=by_height, length=pool_speed(*zip(*length)).mean,
                length_all=pool_speed(*zip(*length_all)).mean, speeds=out,
                left={k: v / capped_time for k, v in left.items()},
                tails=np.percentile(tails, [10, 50, 90]), drops=np.percentile(drops, [10, 50, 90]),
                inner=_pooled(inner), outer=_pooled(outer), started=started, fell=fell,
                matched=_pooled(matched), matched_n=len(matched),
                their_cores=_pooled(phases),
                unmatched=_pooled(unmatched), unmatched_n=len(unmatched),
                unmatched_share=sum(w for _, w in unmatched if w) /
                max(sum(w for _, w in matched + unmatched), 1e-300))


def _rel(a, b):
    return "-" if a is None or b is None else f"{a:.4g} ({100 * (b / a - 1):+.2f}%)"


def format_tables(rows) -> str:
    head = ["| set | runs | length-based | reference: whole capped episodes | to the maximum | "
            "away from the seed | both (the reference) | capped time left out: before "
            "leaving / after the maximum / never leaves | after the maximum, s / µm "
            "(10-50-90 %) |", "|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        sp, lf = r["speeds"], r["left"]
        head.append(
            f"| {r['name']} | {r['runs']} | {r['length']:.4g} | "
            + " | ".join(_rel(sp[k], r["length"]) for k in sp)
            + f" | {100 * lf['before']:.1f}% / {100 * lf['after']:.1f}% / "
            f"{100 * lf['never']:.1f}% | "
            + "-".join(f"{x:.1f}" for x in r["tails"]) + " / "
            + "-".join(f"{x:.2f}" for x in r["drops"]) + " |")
    head += ["", "| set | growth from the seed to its last row within the seed distance / "
             "from there to 3 times it, µm/min | episodes from the seed: fall back "
             f"{FALL_UM:g} µm or more near it | reference over episodes with a measured "
             "phase / those phases' cores | reference over the others (share of its span) | "
             "length-based over all its phases |", "|---|---|---|---|---|---|"]
    for r in rows:
        head.append(
            f"| {r['name']} | {r['inner']:.3f} / {r['outer']:.3f} | {r['fell']} of "
            f"{r['started']} | {r['matched']:.4f} / {r['their_cores']:.4f} "
            f"({r['matched_n']} episodes) | {r['unmatched']:.4f} "
            f"({100 * r['unmatched_share']:.0f}%, {r['unmatched_n']} episodes) | "
            f"{r['length_all']:.4f} |")
    head += ["", f"| set | fell, µm | shortening phases of {CORE_MIN_ROWS} rows or more | "
             "their core speed, µm/min | share of the length-based speed's weight (core "
             "measured) | of them, overlapping a fitted uncapped episode | reference / their "
             "cores over those |", "|---|---|---|---|---|---|---|"]
    for r in rows:
        for b, (n, v, measured, share, nf, vr, vl) in enumerate(r["by_height"]):
            if n:
                head.append(
                    f"| {r['name']} | {HEIGHTS_UM[b]:g}-{HEIGHTS_UM[b + 1]:g} | {n} | "
                    f"{v:.2f} | " + (f"{100 * share:.1f}%" if measured else "- (not measured)")
                    + f" | {nf} | " + (f"{vr:.2f} / {vl:.2f}" if nf else "-") + " |")
    return "\n".join(head) + "\n"


def main(argv=None) -> int:
    p = argparse.ArgumentParser(prog="validation/reference_speeds.py", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("mtsim", help="the simulator binary")
    p.add_argument("--runs", type=int, default=8)
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--sets", nargs="*",
                   default=["default", "8 uM tubulin", "fast shortening"])
    args = p.parse_args(argv)
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for name in args.sets:
            rows.append(study_set(args.mtsim, name, list(PARAMETER_SETS).index(name),
                                  args.runs, args.jobs, tmp))
    sys.stdout.write(format_tables(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
