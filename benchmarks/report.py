"""The table, the goals, the raw figures and the charts of a run."""

from __future__ import annotations

import json
import math
import statistics
from dataclasses import dataclass

from benchmarks.suite import Group
from benchmarks.timing import Measured, Settings, geomean, ratios, spread


@dataclass
class Result:
    group: Group
    measured: list[Measured]

    @property
    def base(self) -> Measured:
        return self.measured[0]

    def peer(self, name: str) -> Measured | None:
        return next((m for m in self.measured[1:] if m.name == name), None)

    def ratio(self, name: str, timeout: float) -> tuple[float, bool]:
        """Median paired ratio peer/brevander, and whether it is only a lower
        bound (the peer ran out of time)."""
        m = self.peer(name)
        if m is None or m.status == "error" or not self.base.times:
            return math.nan, False
        if m.status == "timeout":
            return timeout / self.base.median, True
        return statistics.median(ratios(m, self.base)), False


def fmt_time(t: float) -> str:
    if not math.isfinite(t):
        return "-"
    for unit, scale in (("s", 1), ("ms", 1e-3), ("µs", 1e-6)):
        if t >= scale:
            return f"{t / scale:.3g} {unit}"
    return f"{t / 1e-9:.3g} ns"


def fmt_bytes(n: int | None) -> str:
    if n is None:
        return "-"
    for unit, scale in (("MB", 1e6), ("KB", 1e3)):
        if n >= scale:
            return f"{n / scale:.3g} {unit}"
    return f"{n} B"


def fmt_ratio(r: float, lower: bool = False) -> str:
    if not math.isfinite(r):
        return "-"
    return (">" if lower else "") + (f"{r:.3g}x" if r < 1000 else f"{r:,.0f}x")


HEAD = ("workload", "function", "brevander", "peer", "peer time", "peer / brevander", "spread")


def rows(results: list[Result], s: Settings) -> list[tuple[str, ...]]:
    """One row per peer; the workload, function and brevander's time on the first of a group."""
    out = []
    for res in results:
        for i, m in enumerate(res.measured[1:]):
            r, lower = res.ratio(m.name, s.timeout)
            sp = spread(ratios(m, res.base)) if m.status == "ok" else math.nan
            time_ = {"timeout": f"> {s.timeout:g} s", "error": m.note}.get(m.status) or fmt_time(m.median)
            out.append(
                (
                    res.group.workload.name if i == 0 else "",
                    res.group.function if i == 0 else "",
                    fmt_time(res.base.median) if i == 0 else "",
                    m.name,
                    time_,
                    fmt_ratio(r, lower),
                    f"±{sp * 100:.0f}%" if math.isfinite(sp) else "-",
                )
            )
    return out


def table(results: list[Result], s: Settings) -> str:
    body = rows(results, s)
    widths = [max(len(h), *(len(row[i]) for row in body)) if body else len(h) for i, h in enumerate(HEAD)]
    right = {2, 4, 5, 6}

    def line(cells):
        padded = (c.rjust(w) if i in right else c.ljust(w) for i, (c, w) in enumerate(zip(cells, widths)))
        return "  ".join(padded).rstrip()

    return "\n".join([line(HEAD), line(["-" * w for w in widths]), *map(line, body)])


def markdown_table(results: list[Result], s: Settings) -> str:
    """The same table in Markdown, for the README."""
    return "\n".join(
        [
            "| " + " | ".join(HEAD) + " |",
            "|---|---|--:|---|--:|--:|--:|",
            *("| " + " | ".join(row) + " |" for row in rows(results, s)),
        ]
    )


# ------------------------------------------------------------------ goals


def _every(label: str, pairs, within, fmt, low: bool = True) -> tuple[str, str]:
    """A goal that must hold on every workload: the worst one and how many hold."""
    pairs = [p for p in pairs if math.isfinite(p[0])]
    if not pairs:
        return _line(f"{label}: -", None)
    worst = (min if low else max)(pairs, key=lambda p: p[0])
    good = sum(1 for v, _ in pairs if within(v))
    return _line(f"{label}: worst {fmt(worst[0])} ({worst[1]}), {good} of {len(pairs)} within", good == len(pairs))


def _line(text: str, ok: bool | None) -> tuple[str, str]:
    return text, "not measured" if ok is None else ("met" if ok else "NOT MET")


# The sizes a growth exponent rests on, at least: with two, one noisy point
# decides it.
GROWTH_POINTS = 3


def _growth_points(
    results: list[Result], function: str, series: str, who: str, smallest: int = 0
) -> list[tuple[int, float]]:
    """(size, median time) of `who` (brevander or a peer) on the workloads of
    `series` for `function` from `smallest` on, by size."""
    pts = []
    for res in results:
        w = res.group.workload
        if res.group.function != function or w.series != series or w.size() < smallest:
            continue
        m = res.base if who == "brevander" else res.peer(who)
        if m is not None and m.times:
            pts.append((w.size(), m.median))
    return sorted(pts)


def _growth(results: list[Result], function: str, series: str, peer: str, smallest: int) -> dict[str, float]:
    """Exponent b of time ~ size**b (least squares on log-log) for brevander and
    a peer, for those measured on enough sizes."""
    out = {}
    for who in ("brevander", peer):
        pts = [(math.log(size), math.log(t)) for size, t in _growth_points(results, function, series, who, smallest)]
        if len(pts) >= GROWTH_POINTS:
            mx, my = statistics.fmean(p[0] for p in pts), statistics.fmean(p[1] for p in pts)
            sxx = sum((p[0] - mx) ** 2 for p in pts)
            out[who] = sum((p[0] - mx) * (p[1] - my) for p in pts) / sxx if sxx else math.nan
    return out


def _cost_at_most(title, results, reference, bound, T, unit=" x"):
    """The goal that brevander takes at most `bound` times the reference's time on each result."""
    return _every(
        title,
        [(1 / r.ratio(reference, T)[0], r.group.workload.name) for r in results],
        lambda v: v <= bound,
        lambda v: f"{v:.2f}{unit}",
        low=False,
    )


def _speedup_at_least(title, results, peer, bound, T):
    """The goal that brevander is at least `bound` times faster than the peer on each result."""
    return _every(
        title, [(r.ratio(peer, T)[0], r.group.workload.name) for r in results], lambda v: v >= bound, fmt_ratio
    )


# How much more a reordered list of the largest size may cost than one of the
# smallest (4 times as many items).
REORDER_GROWTH = 6.0


def reorder_goals(results: list[Result]) -> list[tuple[str, str]]:
    """The cost of reordered lists, default and compact: the time at the
    largest size over the time at the smallest, for brevander and jsonpatch."""
    out = []
    for function, label in (("diff", "default"), ("compact", "compact")):
        for series in sorted(
            {
                r.group.workload.series
                for r in results
                if r.group.function == function and (r.group.workload.series or "").startswith("reorder")
            }
        ):
            rows = sorted(
                (r for r in results if r.group.function == function and r.group.workload.series == series),
                key=lambda r: r.group.workload.size(),
            )
            if len(rows) < 2:
                continue
            small, large = rows[0], rows[-1]
            sizes = f"{large.group.workload.size():,} items over {small.group.workload.size():,}"
            parts, ok = [], None
            for who in ("brevander", "jsonpatch.make_patch"):
                a = small.base if who == "brevander" else small.peer(who)
                b = large.base if who == "brevander" else large.peer(who)
                if a is None or b is None or not a.times or not b.times:
                    continue
                growth = b.median / a.median
                parts.append(f"{who} {growth:.1f}x")
                if who == "brevander":
                    ok = growth <= REORDER_GROWTH
            out.append(
                _line(
                    f"{series.split()[1]} list, {label} diff, {sizes} at most "
                    f"{REORDER_GROWTH:g}x: " + (", ".join(parts) if parts else "-"),
                    ok,
                )
            )
    return out


# The diff of jsonpatch 1.35 and later against jsonpatch: the geometric mean
# and the per-workload bound on the real documents, where jsonpatch takes
# this long or more.
REAL_GEOMEAN = 50
REAL_EACH = 20
REAL_EACH_FROM = 1e-3
# Near-equal documents, whose patch holds under 1% of their nodes: the
# matched diff against the positional walk of the same documents.
NEAR_EQUAL_EACH = 1.5
NEAR_EQUAL_MOST = 2.0
MATCHING_WORST = 20


def matched_diff_goals(diff: list[Result], T: float) -> list[tuple[str, str]]:
    """The goals of the diff of jsonpatch 1.35 and later (empty for 1.33)."""
    if not any(r.peer("positional walk (_core.diff)") is not None for r in diff):
        return []
    peer = "jsonpatch.make_patch"
    name = lambda r: r.group.workload.name  # noqa: E731
    out = []
    real = [(r.ratio(peer, T)[0], name(r)) for r in diff if r.group.workload.real]
    real = [p for p in real if math.isfinite(p[0])]
    if real:
        gm = geomean([v for v, _ in real])
        out.append(
            _line(
                f"diff >= {REAL_GEOMEAN}x {peer} on the real documents, geometric mean over {len(real)} "
                f"workloads: {gm:.3g}x",
                gm >= REAL_GEOMEAN,
            )
        )
    slow = [
        r
        for r in diff
        if r.group.workload.real and (m := r.peer(peer)) is not None and m.times and m.median >= REAL_EACH_FROM
    ]
    out.append(
        _every(
            f"diff >= {REAL_EACH}x {peer} on the real documents where it takes {fmt_time(REAL_EACH_FROM)} or more",
            [(r.ratio(peer, T)[0], name(r)) for r in slow],
            lambda v: v >= REAL_EACH,
            fmt_ratio,
        )
    )
    near = [
        r
        for r in diff
        if r.group.facts.get("patch nodes") is not None and r.group.facts["patch nodes"] < 0.01 * r.group.facts["nodes"]
    ]
    times = [(1 / r.ratio("positional walk (_core.diff)", T)[0], name(r)) for r in near]
    for bound in (NEAR_EQUAL_EACH, NEAR_EQUAL_MOST):
        out.append(
            _every(
                f"diff <= {bound:g} x the positional walk on near-equal documents (patch < 1% of the nodes)",
                times,
                lambda v, bound=bound: v <= bound,
                lambda v: f"{v:.2f} x",
                low=False,
            )
        )
    out.append(
        _every(
            f"diff >= {MATCHING_WORST}x {peer} on lists whose matching is quadratic in jsonpatch",
            [(r.ratio(peer, T)[0], name(r)) for r in diff if r.group.workload.matching_worst],
            lambda v: v >= MATCHING_WORST,
            fmt_ratio,
        )
    )
    return out


def goals(results: list[Result], s: Settings, quick: bool = False) -> list[tuple[str, str]]:
    """The goal lines. A quick run leaves out the growth goals: its few sizes
    cannot measure them."""
    by = lambda f: [r for r in results if r.group.function == f]  # noqa: E731
    T = s.timeout
    out = []

    diff = by("diff")
    sparse = [
        r for r in diff if r.group.facts.get("ops") is not None and r.group.facts["ops"] < 0.01 * r.group.facts["nodes"]
    ]
    out.append(
        _every(
            "diff <= 1.5 x the deep-equality floor where ops < 1% of nodes",
            [(1 / r.ratio("src == twin (floor)", T)[0], r.group.workload.name) for r in sparse],
            lambda v: v <= 1.5,
            lambda v: f"{v:.2f} x floor",
            low=False,
        )
    )
    vs = [(r.ratio("jsonpatch.make_patch", T)[0], r.group.workload.name) for r in diff]
    out.append(_every("diff never slower than jsonpatch.make_patch", vs, lambda v: v >= 1, fmt_ratio))
    if vs:
        gm = geomean([v for v, _ in vs])
        lower = any(r.ratio("jsonpatch.make_patch", T)[1] for r in diff)
        out.append(
            (
                f"diff against jsonpatch.make_patch, geometric mean over {len(vs)} workloads: "
                + ("at least " if lower else "")
                + f"{gm:.3g}x",
                "info",
            )
        )

    out += matched_diff_goals(diff, T)

    vs = [(r.ratio("jsonpatch.apply_patch", T)[0], r.group.workload.name) for r in by("apply in place")]
    out.append(_every("apply in place >= 20x jsonpatch.apply_patch on every patch", vs, lambda v: v >= 20, fmt_ratio))
    if vs:
        out.append(
            (f"apply in place, geometric mean over {len(vs)} patches: {geomean([v for v, _ in vs]):.3g}x", "info")
        )
    copying = by("apply copying")
    out.append(
        _every(
            "apply copying <= 1.3 x (native deepcopy + in-place apply)",
            [(1 / r.ratio("deepcopy + in place", T)[0], r.group.workload.name) for r in copying],
            lambda v: v <= 1.3,
            lambda v: f"{v:.2f} x",
            low=False,
        )
    )
    out.append(
        _every(
            "apply copying >= 5x jsonpatch.apply_patch on documents of 10,000 nodes and more",
            [
                (r.ratio("jsonpatch.apply_patch", T)[0], r.group.workload.name)
                for r in copying
                if r.group.facts["nodes"] >= 10_000
            ],
            lambda v: v >= 5,
            fmt_ratio,
        )
    )

    atomic = by("apply atomic")
    if atomic:
        out.append(
            _cost_at_most("apply atomic <= 1.3 x the plain in-place apply", atomic, "in place, not atomic", 1.3, T)
        )
        out.append(
            _speedup_at_least(
                "apply atomic >= 10x jsonpatch's atomic apply on every patch", atomic, "jsonpatch atomic", 10, T
            )
        )

    out.append(
        _every(
            "validate >= 20x jsonpatch.JsonPatch(...) on 10,000 classified operations",
            [
                (r.ratio("jsonpatch.JsonPatch", T)[0], r.group.workload.name)
                for r in by("validate")
                if r.group.facts["ops"] >= 10_000
            ],
            lambda v: v >= 20,
            fmt_ratio,
        )
    )

    dc = by("deepcopy")
    for peer in ("pickle round trip", "orjson round trip"):
        out.append(
            _every(
                f"deepcopy faster than the {peer} on every document",
                [(r.ratio(peer, T)[0], r.group.workload.name) for r in dc],
                lambda v: v > 1,
                fmt_ratio,
            )
        )
    vs = [r.ratio("copy.deepcopy", T)[0] for r in dc]
    gm = geomean(vs) if vs else math.nan
    out.append(
        _line(
            f"deepcopy >= 10x copy.deepcopy, geometric mean over {len(vs)} documents: " + (f"{gm:.3g}x" if vs else "-"),
            gm >= 10 if vs else None,
        )
    )

    for function, core in (("make_patch", "_core.diff"), ("apply_patch", "the native apply")):
        out.append(
            _every(
                f"brevander.{function} <= 1.25 x {core} on documents up to 100 nodes",
                [
                    (r.ratio(f"brevander.{function}", T)[0], r.group.workload.name)
                    for r in by(function)
                    if r.group.facts["nodes"] <= 100
                ],
                lambda v: v <= 1.25,
                lambda v: f"{v:.2f} x",
                low=False,
            )
        )

    if quick:
        return out
    parts, oks = [], []
    for function, peer in (
        ("diff", "jsonpatch.make_patch"),
        ("apply copying", "jsonpatch.apply_patch"),
        ("deepcopy", "copy.deepcopy"),
    ):
        g = _growth(results, function, "size", peer, 100_000)
        if "brevander" in g:
            parts.append(f"{function} ~ size^{g['brevander']:.2f}")
            oks.append(g["brevander"] <= 1.15)
    out.append(
        _line(
            "cost linear in document size, 100 KB and up (exponent <= 1.15): " + (", ".join(parts) if parts else "-"),
            all(oks) if oks else None,
        )
    )
    out += reorder_goals(results)
    g = _growth(results, "diff", "list", "jsonpatch.make_patch", 1_000)
    ok = None if len(g) < 2 else g["brevander"] <= g["jsonpatch.make_patch"] + 0.1
    out.append(
        _line(
            "list with moved items grows no worse than jsonpatch's own growth: "
            + (", ".join(f"{k} ~ n^{v:.2f}" for k, v in g.items()) if g else "-"),
            ok,
        )
    )
    return out


def compact_goals(results: list[Result], s: Settings) -> list[tuple[str, str]]:
    """The goals of the compact diff, and the JSON text size of its patches
    against the default's and jsonpatch's."""
    T = s.timeout
    compact = [r for r in results if r.group.function == "compact"]
    if not compact:
        return []
    out = []
    sparse = [
        r
        for r in compact
        if r.group.facts.get("default ops") is not None and r.group.facts["default ops"] < 0.01 * r.group.facts["nodes"]
    ]
    out.append(
        _cost_at_most(
            "compact <= 1.5 x the default diff where ops < 1% of nodes",
            sparse,
            "brevander default",
            1.5,
            T,
            " x default",
        )
    )
    front = [r for r in compact if r.group.workload.series == "front"]
    out.append(
        _cost_at_most(
            "compact <= 3 x the floor on one record inserted at the front",
            front,
            "src == twin (floor)",
            3,
            T,
            " x floor",
        )
    )
    out.append(
        _speedup_at_least("compact never slower than jsonpatch.make_patch", compact, "jsonpatch.make_patch", 1, T)
    )
    for r in compact:
        f = r.group.facts
        out.append(
            (
                f"compact {r.group.workload.name}: {f['ops']} ops, {1 / r.ratio('brevander default', T)[0]:.2f} x "
                f"default, {1 / r.ratio('src == twin (floor)', T)[0]:.2f} x floor; default {f['default ops']} ops",
                "info",
            )
        )

    def sizes(label, texts):
        both = [(c, d, j) for c, d, j in zip(texts["compact"], texts["default"], texts["jsonpatch"]) if c is not None]
        if not both:
            return
        total = [sum(x[i] for x in both if x[i] is not None) for i in range(3)]
        with_j = [x for x in both if x[2] is not None]
        longer_d = sum(1 for c, d, _ in both if d is not None and c > d)
        longer_j = sum(1 for c, _, j in with_j if c > j)
        out.append(
            (
                f"patch text, {label}: compact {total[0]:,} B, default {total[1]:,} B, jsonpatch "
                f"{sum(x[2] for x in with_j):,} B on {len(with_j)} of {len(both)}; compact longer than the "
                f"default on {longer_d} of {len(both)}, than jsonpatch on {longer_j} of {len(with_j)}",
                "info",
            )
        )

    texts = {k: [r.group.facts["text"][k] for r in compact] for k in ("compact", "default", "jsonpatch")}
    sizes(f"{len(compact)} workloads", texts)
    from benchmarks.suite import list_edit_texts

    generated = list_edit_texts()
    sizes(f"{len(generated['compact'])} generated list edits", generated)
    return out


def goal_text(lines: list[tuple[str, str]]) -> str:
    width = max(len(t) for t, _ in lines)
    return "\n".join(f"  {t.ljust(width)}  {status}" for t, status in lines)


# ------------------------------------------------------------------- raw


def raw(results: list[Result], meta: dict, goal_lines) -> dict:
    return {
        "meta": meta,
        "goals": [{"goal": t, "status": st} for t, st in goal_lines],
        "groups": [
            {
                "workload": r.group.workload.name,
                "function": r.group.function,
                "facts": r.group.facts,
                "notes": r.group.notes,
                "series": r.group.workload.series,
                "size": r.group.workload.size() if r.group.workload.size else None,
                "contenders": [
                    {
                        "name": m.name,
                        "role": m.role,
                        "status": m.status,
                        "note": m.note,
                        "calls_per_sample": m.calls,
                        "median_s": m.median if m.times else None,
                        "seconds_per_call_by_round": {str(k): v for k, v in m.times.items()},
                        "paired_ratios": ratios(m, r.base) if i else None,
                    }
                    for i, m in enumerate(r.measured)
                ],
            }
            for r in results
        ],
    }


def write_json(path: str, data: dict) -> None:
    with open(path, "w", encoding="utf-8") as f:
        json.dump(data, f, indent=1, ensure_ascii=False, default=str)
        f.write("\n")


# ---------------------------------------------------------------- charts

FUNCTIONS = ["diff", "apply in place", "apply copying", "apply atomic", "validate", "deepcopy", "compact"]
PEER_COLOURS = {
    "jsonpatch.make_patch": "#1f77b4",
    "jsonpatch.apply_patch": "#1f77b4",
    "jsonpatch.JsonPatch": "#1f77b4",
    "copy.deepcopy": "#1f77b4",
    "pickle round trip": "#ff7f0e",
    "orjson round trip": "#2ca02c",
    "brevander default": "#9467bd",
}


GOAL_MARKS = {
    "apply in place": (20, "goal: 20x on every patch"),
    "validate": (20, "goal: 20x on 10,000 operations"),
    "deepcopy": (10, "goal: 10x copy.deepcopy (geometric mean); pickle, orjson: > 1x"),
}


def chart_paths(path: str) -> tuple[str, str]:
    """docs/bench.png -> docs/bench-speedup.png and docs/bench-size.png."""
    stem, dot, ext = path.rpartition(".")
    if not dot or "/" in ext:
        stem, ext = path, "png"
    return f"{stem}-speedup.{ext}", f"{stem}-size.{ext}"


def plot(results: list[Result], s: Settings, path: str, title: str) -> list[str]:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    speed_path, size_path = chart_paths(path)
    present = [f for f in FUNCTIONS if any(r.group.function == f for r in results)]
    if not present:
        return []
    counts = [
        sum(sum(1 for m in r.measured if m.role == "peer") for r in results if r.group.function == f) for f in present
    ]
    fig, axes = plt.subplots(
        len(present),
        1,
        figsize=(10, 1.2 + 0.19 * sum(counts) + 0.6 * len(present)),
        gridspec_kw={"height_ratios": [max(c, 1) for c in counts]},
        squeeze=False,
    )
    for ax, function in zip(axes[:, 0], present):
        labels, values, colours, lowers = [], [], [], []
        for r in results:
            if r.group.function != function:
                continue
            for m in r.measured:
                if m.role != "peer":
                    continue
                v, lower = r.ratio(m.name, s.timeout)
                if not math.isfinite(v):
                    continue
                labels.append(f"{r.group.workload.name} · {m.name.replace('jsonpatch.', '')}")
                values.append(v)
                colours.append(PEER_COLOURS.get(m.name, "#7f7f7f"))
                lowers.append(lower)
        y = range(len(values))
        ax.barh(y, values, color=colours, hatch=None)
        for i, (v, lower) in enumerate(zip(values, lowers)):
            ax.text(v, i, f" {fmt_ratio(v, lower)}", va="center", fontsize=6)
        ax.set_yticks(list(y), labels, fontsize=6)
        ax.invert_yaxis()
        ax.set_xscale("log")
        ax.axvline(1, color="black", linewidth=0.8)
        if function in GOAL_MARKS:
            ax.axvline(
                GOAL_MARKS[function][0], color="#d62728", linewidth=0.8, linestyle="--", label=GOAL_MARKS[function][1]
            )
            ax.legend(fontsize=6, loc="lower right", bbox_to_anchor=(1, 1), frameon=False)
        ax.set_title(f"{function}: speedup of brevander (peer time / brevander time)", fontsize=8, loc="left")
        ax.tick_params(axis="x", labelsize=7)
        ax.grid(axis="x", which="both", alpha=0.3)
    fig.suptitle(title, fontsize=9)
    fig.tight_layout(rect=(0, 0, 1, 1 - 0.4 / fig.get_figheight()))
    fig.savefig(speed_path, dpi=80)
    plt.close(fig)

    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.2))
    lines = [
        ("diff", "jsonpatch.make_patch", "#1f77b4"),
        ("apply copying", "jsonpatch.apply_patch", "#d62728"),
        ("deepcopy", "copy.deepcopy", "#2ca02c"),
    ]
    for function, peer, colour in lines:
        # Each line its own look (solid with dots, dashed with crosses), so that
        # the legend tells brevander from the peer.
        for who, style, marker in (("brevander", "-", "o"), (peer, "--", "x")):
            pts = _growth_points(results, function, "size", who)
            if pts:
                left.plot(
                    *zip(*pts),
                    linestyle=style,
                    marker=marker,
                    markersize=4,
                    color=colour,
                    label=f"{function}: {'brevander' if who == 'brevander' else who}",
                )
    left.set(
        xscale="log",
        yscale="log",
        xlabel="document size (bytes of JSON)",
        ylabel="time per call (s)",
        title="time against document size",
    )
    for who, style, marker in (("brevander", "-", "o"), ("jsonpatch.make_patch", "--", "x")):
        pts = _growth_points(results, "diff", "list", who)
        if pts:
            right.plot(
                *zip(*pts),
                linestyle=style,
                marker=marker,
                markersize=4,
                color="#1f77b4",
                label=f"diff: {who}",
            )
    right.set(
        xscale="log",
        yscale="log",
        xlabel="list length (n items, n/1000 of them moved)",
        ylabel="time per call (s)",
        title="diff of a list with moved items",
    )
    for ax in (left, right):
        ax.grid(which="both", alpha=0.3)
        if ax.lines:
            ax.legend(fontsize=7)
        else:
            ax.text(0.5, 0.5, "no workload of this series was run", ha="center", transform=ax.transAxes)
    fig.suptitle(title, fontsize=9)
    fig.tight_layout()
    fig.savefig(size_path, dpi=110)
    plt.close(fig)
    return [speed_path, size_path]
