"""python -m benchmarks.readme: the figures of the README, from one run.

Times brevander's public API against jsonpatch's on a selection of the
suite's workloads (`make_patch`, and `apply_patch` as programs call them),
the command line against jsonpatch's own commands as whole processes
(`jsondiff`, `jsonpatch`), and measures the JSON text of the patches (the
default diff, the compact one, jsonpatch's). It then writes the README's
table (between its markers), docs/performance.md (every figure, with the
spread and the machine) and the two charts, docs/bench-speedup.png and
docs/bench-patch-size.png (each name ending in -1.49 under jsonpatch 1.35
and later). The tables and charts are those of the installed jsonpatch's
family; the other family's stay as they are.

    python -m benchmarks.readme            # the full run, a few minutes
    python -m benchmarks.readme --quick    # fewer rounds and workloads; writes nothing unless asked
"""

from __future__ import annotations

import argparse
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

import jsonpatch

import brevander
from benchmarks.__main__ import machine as machine_facts
from benchmarks.report import fmt_bytes, fmt_ratio, fmt_time
from benchmarks.timing import Contender, Measured, Settings, measure, ratios, spread
from benchmarks.workloads import Library, all_workloads, edit, find_data, nodes
from brevander import _version

ROOT = Path(__file__).resolve().parent.parent
FULL = Settings(rounds=7, target=0.02, budget=6.0, timeout=30.0)
QUICK = Settings(rounds=3, target=0.004, budget=0.5, timeout=3.0, preparing=0.02)

# The diff workloads of the README: real documents with small and large
# edits, equal documents (where a diff can only walk both: no speed-up to be
# had), real version pairs, generated records and lists.
DIFFS = [
    "tweet scalars",
    "twitter equal",
    "twitter moves",
    "citm_catalog list-edits",
    "canada equal",
    "aws-endpoints renamed",
    "caniuse-1812 -> caniuse-1813",
    "ghes-3.18 -> ghes-3.19",
    "records-1MB rewrite",
    "list-10000 10 moved",
    "records-20,000 one inserted at the front",
]
APPLIES = [
    "tweet 10 ops",
    "twitter 100 ops",
    "citm_catalog 1000 ops",
    "caniuse-1812 -> 1813 patch",
    "records-1MB 100 ops",
]
QUICK_DIFFS = ["tweet scalars", "twitter equal", "list-1000 1 moved"]
QUICK_APPLIES = ["tweet 10 ops", "twitter 100 ops"]
CLI_RUNS = 20
# One block of figures per family of jsonpatch releases: the run writes the
# block of the jsonpatch it finds installed.
FAMILY = "jsonpatch 1.35+" if _version.MATCHED_RUNS else "jsonpatch 1.33"
START, END = f"<!-- benchmark table, {FAMILY}: start -->", f"<!-- benchmark table, {FAMILY}: end -->"
CHART_SUFFIX = "-1.49" if _version.MATCHED_RUNS else ""


@dataclass
class Row:
    """One workload: its measured contenders (brevander first) and facts."""

    kind: str  # make_patch, apply_patch, command
    name: str
    measured: list[Measured]
    facts: dict = field(default_factory=dict)

    def time(self, index: int) -> float:
        return self.measured[index].median

    def speedup(self, index: int = 1) -> float:
        """The median paired ratio contender / brevander."""
        peer, base = self.measured[index], self.measured[0]
        paired = ratios(peer, base)
        return statistics.median(paired) if paired else math.nan

    def spread(self, index: int = 1) -> float:
        return spread(ratios(self.measured[index], self.measured[0]))


def text_size(patch) -> int | None:
    return None if patch is None else len(json.dumps(patch, ensure_ascii=False))


def diff_row(name: str, x: dict, s: Settings) -> Row:
    src, dst = x["src"], x["dst"]
    ours = brevander.make_patch(src, dst).patch
    if jsonpatch.apply_patch(brevander.deepcopy(src), brevander.deepcopy(ours)) != dst:
        raise AssertionError(f"{name}: brevander's patch does not turn src into dst")
    compact = brevander.make_patch(src, dst, compact=True).patch
    count = nodes(src)
    theirs = jsonpatch.make_patch(src, dst).patch
    measured = measure(
        [
            Contender("brevander.make_patch", lambda: brevander.make_patch(src, dst), "brevander"),
            Contender("jsonpatch.make_patch", lambda: jsonpatch.make_patch(src, dst)),
            Contender("brevander.make_patch(compact=True)", lambda: brevander.make_patch(src, dst, compact=True)),
        ],
        s,
    )
    facts = {
        "nodes": count,
        "bytes": len(json.dumps(src)),
        "ops": len(ours),
        "text": {"jsonpatch": text_size(theirs), "default": text_size(ours), "compact": text_size(compact)},
    }
    return Row("make_patch", name, measured, facts)


def apply_row(name: str, x: dict, s: Settings) -> Row:
    doc, patch = x["doc"], x["patch"]
    if brevander.apply_patch(doc, brevander.deepcopy(patch)) != jsonpatch.apply_patch(doc, brevander.deepcopy(patch)):
        raise AssertionError(f"{name}: brevander and jsonpatch give different documents")
    # A fresh copy of the patch for each call: jsonpatch stores the patch's
    # own values in the result, where later operations may change them.
    keep = lambda: (doc, brevander.deepcopy(patch))  # noqa: E731
    weight = 3 * len(patch)
    measured = measure(
        [
            Contender("brevander.apply_patch", lambda d, p: brevander.apply_patch(d, p), "brevander", keep, weight),
            Contender("jsonpatch.apply_patch", lambda d, p: jsonpatch.apply_patch(d, p), "peer", keep, weight),
        ],
        s,
    )
    return Row("apply_patch", name, measured, {"nodes": nodes(doc), "bytes": len(json.dumps(doc)), "ops": len(patch)})


def command(name: str) -> str | None:
    return shutil.which(name, path=os.path.dirname(sys.executable))


def process_times(commands: list[list[str]], runs: int) -> list[list[float]]:
    """Wall times of whole processes, run in turns (A, B, then B, A)."""
    times: list[list[float]] = [[] for _ in commands]
    for r in range(runs + 2):
        order = list(range(len(commands)))
        for i in order if r % 2 == 0 else reversed(order):
            t0 = time.perf_counter()
            subprocess.run(commands[i], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            if r >= 2:  # two rounds to warm the caches of the files
                times[i].append(time.perf_counter() - t0)
    return times


def command_rows(lib: Library, runs: int) -> tuple[list[Row], list[str]]:
    """brevander diff and apply against jsondiff and jsonpatch, on the
    examples (tiny files) and on twitter.json with a few values changed."""
    ours, diff_peer, apply_peer = command("brevander"), command("jsondiff"), command("jsonpatch")
    if not (ours and diff_peer and apply_peer):
        return [], ["the commands brevander, jsondiff and jsonpatch are not all installed beside this Python"]
    notes = []
    if not any(Path(brevander.__file__).is_relative_to(p) for p in map(Path, sys.path) if p.name == "site-packages"):
        # An editable install reads brevander's modules from the checkout,
        # where they may be compiled anew at every start.
        notes.append(
            "brevander is not a regular install (make bench-readme makes one): "
            "the command line figures are not those a user gets"
        )
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        big_old = lib.doc("twitter")
        big_new = edit(big_old, "scalars", "twitter")
        cases = {"tiny files (examples/)": (ROOT / "examples" / "old.json", ROOT / "examples" / "new.json")}
        old, new = Path(folder, "old.json"), Path(folder, "new.json")
        old.write_text(json.dumps(big_old))
        new.write_text(json.dumps(big_new))
        cases[f"twitter.json ({fmt_bytes(old.stat().st_size)}), a few values changed"] = (old, new)
        for label, (a, b) in cases.items():
            patch = Path(folder, "patch.json")
            patch.write_text(
                json.dumps(jsonpatch.make_patch(json.loads(a.read_text()), json.loads(b.read_text())).patch)
            )
            for kind, pair in (
                ("diff", ([ours, "diff", a, b], [diff_peer, a, b])),
                ("apply", ([ours, "apply", a, patch], [apply_peer, a, patch])),
            ):
                times = process_times([[str(part) for part in c] for c in pair], runs)
                measured = [
                    Measured(os.path.basename(c[0]) + (f" {c[1]}" if c[0] == ours else ""), role, dict(enumerate(t)))
                    for c, t, role in zip(pair, times, ("brevander", "peer"))
                ]
                rows.append(Row("command", f"{kind}: {label}", measured))
    return rows, notes


# ------------------------------------------------------------------- output


# Each table: its kind of row, its head, and the cells of a row after the
# workload's name (the speed-up is given apart, for its spread).
TABLES = [
    (
        "make_patch",
        "| make_patch | document | jsonpatch | brevander | speed-up | compact | patch: jsonpatch | default | compact |",
        lambda r: [
            fmt_bytes(r.facts["bytes"]),
            fmt_time(r.time(1)),
            fmt_time(r.time(0)),
            None,
            fmt_time(r.time(2)),
            *(fmt_bytes(r.facts["text"][key]) for key in ("jsonpatch", "default", "compact")),
        ],
    ),
    (
        "apply_patch",
        "| apply_patch | document | operations | jsonpatch | brevander | speed-up |",
        lambda r: [fmt_bytes(r.facts["bytes"]), f"{r.facts['ops']:,}", fmt_time(r.time(1)), fmt_time(r.time(0)), None],
    ),
    (
        "command",
        "| command line (whole process) | jsonpatch's command | brevander | speed-up |",
        lambda r: [fmt_time(r.time(1)), fmt_time(r.time(0)), None],
    ),
]


def tables(rows: list[Row], spreads: bool = False) -> str:
    """The Markdown tables: make_patch with the patch sizes, apply_patch, the commands."""
    out = []
    for kind, head, cells in TABLES:
        chosen = [r for r in rows if r.kind == kind]
        if not chosen:
            continue
        out += [head, "|---" + "|--:" * (head.count("|") - 2) + "|"]
        for r in chosen:
            spread_ = r.spread(1)
            speedup = f"**{fmt_ratio(r.speedup(1))}**" + (
                f" ±{spread_ * 100:.0f}%" if spreads and math.isfinite(spread_) else ""
            )
            name = r.name + (f" ({r.measured[1].name})" if kind == "command" else "")
            out.append("| " + " | ".join([name] + [speedup if c is None else c for c in cells(r)]) + " |")
        out.append("")
    return "\n".join(out)


def machine() -> str:
    facts = machine_facts()
    return (
        f"brevander {facts['brevander']}, jsonpatch {jsonpatch.__version__}, Python {facts['python']}, "
        f"{facts['cpu']} ({facts['nproc']} CPUs), {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}"
    )


def replace_block(path: Path, block: str) -> None:
    """Put `block` between the markers of the file `path`."""
    text = path.read_text(encoding="utf-8")
    pattern = re.compile(re.escape(START) + ".*?" + re.escape(END), re.DOTALL)
    if not pattern.search(text):
        raise SystemExit(f"{path}: the markers {START} and {END} are missing")
    path.write_text(pattern.sub(lambda _: f"{START}\n{block}\n{END}", text), encoding="utf-8")


# ------------------------------------------------------------------- charts

BLUE, ORANGE, GREEN, GREY = "#1f77b4", "#ff7f0e", "#2ca02c", "#7f7f7f"


def plot_speedups(rows: list[Row], path: Path, title: str) -> None:
    """Bars of brevander's speed-up over jsonpatch, one panel for each kind."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FixedLocator, FuncFormatter, NullLocator

    kinds = [
        (k, label)
        for k, label in (
            ("make_patch", "make_patch against jsonpatch.make_patch"),
            ("apply_patch", "apply_patch against jsonpatch.apply_patch"),
            ("command", "the command line against jsondiff and jsonpatch"),
        )
        if any(r.kind == k for r in rows)
    ]
    counts = [sum(r.kind == k for r in rows) for k, _ in kinds]
    fig, axes = plt.subplots(
        len(kinds),
        1,
        figsize=(8.8, 1.0 + 0.32 * sum(counts) + 0.5 * len(kinds)),
        gridspec_kw={"height_ratios": counts},
        squeeze=False,
        sharex=True,
    )
    top = max([r.speedup(1) for r in rows if math.isfinite(r.speedup(1))] + [2])
    ticks = [t for t in (0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000) if t <= top * 2]
    for ax, (kind, label) in zip(axes[:, 0], kinds):
        chosen = [r for r in rows if r.kind == kind]
        values = [r.speedup(1) for r in chosen]
        colours = [GREY if v < 1.5 else BLUE for v in values]
        y = range(len(chosen))
        ax.barh(y, values, color=colours, height=0.7)
        for i, v in enumerate(values):
            ax.text(v, i, f" {fmt_ratio(v)}", va="center", fontsize=9)
        ax.set_yticks(list(y), [r.name for r in chosen], fontsize=9)
        ax.invert_yaxis()
        ax.set_xscale("log")
        ax.set_xlim(0.5, top * 3)
        ax.xaxis.set_major_locator(FixedLocator(ticks))
        ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}x"))
        ax.xaxis.set_minor_locator(NullLocator())
        ax.axvline(1, color="black", linewidth=1)
        ax.set_title(label, fontsize=10, loc="left")
        ax.tick_params(axis="x", labelsize=9)
        ax.grid(axis="x", which="major", alpha=0.3)
    axes[-1, 0].set_xlabel("jsonpatch's time / brevander's time (log scale; grey: under 1.5x)", fontsize=9)
    fig.suptitle(title, fontsize=9)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def plot_patch_sizes(rows: list[Row], path: Path, title: str) -> None:
    """The JSON text of the patches: jsonpatch's, the default diff's, the compact diff's."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter

    # Equal documents have the empty patch, "[]", whatever makes it.
    chosen = [r for r in rows if r.kind == "make_patch" and r.facts["ops"]]
    fig, ax = plt.subplots(figsize=(8.8, 1.4 + 0.5 * len(chosen)))
    series = [
        ("jsonpatch", "jsonpatch.make_patch", GREY),
        ("default", "brevander (default)", BLUE),
        ("compact", "brevander, compact=True", ORANGE),
    ]
    height = 0.26
    for k, (key, label, colour) in enumerate(series):
        y = [i + (k - 1) * height for i in range(len(chosen))]
        values = [r.facts["text"][key] or 0 for r in chosen]
        ax.barh(y, [max(v, 1) for v in values], height=height, color=colour, label=label)
        for yy, v, r in zip(y, values, chosen):
            ax.text(max(v, 1), yy, " " + fmt_bytes(r.facts["text"][key]), va="center", fontsize=8)
    ax.set_yticks(range(len(chosen)), [r.name for r in chosen], fontsize=9)
    ax.invert_yaxis()
    ax.set_xscale("log")
    ax.set_xlabel("bytes of JSON text (log scale)", fontsize=9)
    ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: fmt_bytes(int(v))))
    ax.legend(fontsize=9, loc="lower center", bbox_to_anchor=(0.5, 1.0), ncol=3, frameon=False)
    ax.grid(axis="x", alpha=0.3)
    fig.suptitle(title, fontsize=9)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


# --------------------------------------------------------------------- main


def parse(argv):
    p = argparse.ArgumentParser(prog="python -m benchmarks.readme", description=__doc__.split("\n\n")[0])
    p.add_argument("--quick", action="store_true", help="fewer rounds and workloads (a smoke run)")
    p.add_argument(
        "--write",
        action="store_true",
        help="write the README table, docs/performance.md and the charts (the default of a full run)",
    )
    p.add_argument("--data", metavar="DIR", help="the bench-data folder (default: found beside the repository)")
    return p.parse_args(argv)


def main(argv=None) -> int:
    args = parse(argv)
    settings = QUICK if args.quick else FULL
    write = args.write or not args.quick
    lib = Library(find_data(args.data))
    wanted = {
        "make_patch": QUICK_DIFFS if args.quick else DIFFS,
        "apply_patch": QUICK_APPLIES if args.quick else APPLIES,
    }
    by_name = {}
    for w in all_workloads(lib):
        kind = "make_patch" if w.function in ("diff", "compact") else "apply_patch" if w.function == "apply" else None
        if kind and w.name in wanted[kind]:
            by_name.setdefault((kind, w.name), w)
    title = machine()
    print(title, f"\ndocuments: {lib.source()}", flush=True)
    rows: list[Row] = []
    for kind, names in wanted.items():
        for name in names:
            w = by_name[(kind, name)]
            t0 = time.perf_counter()
            rows.append((diff_row if kind == "make_patch" else apply_row)(name, w.build(), settings))
            lib.forget()
            print(f"  {kind} {name}: {time.perf_counter() - t0:.1f} s", file=sys.stderr, flush=True)
    commands, notes = command_rows(lib, 3 if args.quick else CLI_RUNS)
    rows += commands
    for note in notes:
        print(f"note: {note}")
    print(tables(rows, spreads=True))
    if write:
        docs = ROOT / "docs"
        summary = f"One run: {title}. The method and the spreads: [docs/performance.md](docs/performance.md)."
        replace_block(ROOT / "README.md", tables(rows) + "\n" + summary)
        replace_block(docs / "performance.md", f"One run: {title}.\n\n" + tables(rows, spreads=True))
        # The charts name the versions; the README names the machine.
        versions = ", ".join(title.split(", ")[:3])
        plot_speedups(rows, docs / f"bench-speedup{CHART_SUFFIX}.png", versions)
        plot_patch_sizes(
            rows,
            docs / f"bench-patch-size{CHART_SUFFIX}.png",
            f"The size of the patch (equal documents left out: their patch is []) · {versions}",
        )
        print(f"written: the {FAMILY} figures of README.md and docs/performance.md, and their charts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
