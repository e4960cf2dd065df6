"""python -m benchmarks: brevander against jsonpatch and the standard library.

Runs every workload in one process, times the contenders in turns and prints
per workload and function the median time of brevander and of each peer, the
ratio peer/brevander (the median of ratios paired round by round) and its
spread, then whether the goals are met.
"""

from __future__ import annotations

import argparse
import fnmatch
import gc
import os
import platform
import sys
import time
from importlib import metadata

from benchmarks import report
from benchmarks.suite import BUILDERS
from benchmarks.timing import Settings, measure
from benchmarks.workloads import Library, all_workloads, find_data
from brevander import _core

FULL = Settings(rounds=7, target=0.02, budget=6.0, timeout=30.0)
QUICK = Settings(rounds=3, target=0.004, budget=0.5, timeout=3.0, preparing=0.02)


def machine() -> dict:
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            cpu = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), cpu)
    except OSError:
        pass
    versions = {}
    for package in ("jsonpatch", "jsonpointer", "orjson"):
        try:
            versions[package] = metadata.version(package)
        except metadata.PackageNotFoundError:
            versions[package] = None
    return {
        "cpu": cpu,
        "nproc": os.cpu_count(),
        "python": platform.python_version(),
        "implementation": platform.python_implementation(),
        "platform": platform.platform(),
        "brevander": _core.__version__,
        **versions,
    }


def parse(argv):
    p = argparse.ArgumentParser(prog="python -m benchmarks", description=__doc__.split("\n\n")[0])
    p.add_argument("--quick", action="store_true", help="a subset with fewer rounds, under a minute (smoke run)")
    p.add_argument(
        "--only", metavar="FUNCS", help="comma-separated functions: diff, apply, validate, deepcopy, layer, compact"
    )
    p.add_argument(
        "--match",
        metavar="GLOB",
        action="append",
        help="only workloads whose name matches (fnmatch, repeatable), e.g. 'caniuse*'",
    )
    p.add_argument("--json", metavar="FILE", help="write the raw figures (every round) to FILE")
    p.add_argument(
        "--plot",
        metavar="FILE",
        help="draw the charts: FILE=docs/bench.png writes docs/bench-speedup.png and docs/bench-size.png",
    )
    p.add_argument("--markdown", metavar="FILE", help="write the table and the goals as Markdown to FILE")
    p.add_argument("--data", metavar="DIR", help="the bench-data folder (default: found beside the repository)")
    p.add_argument("--rounds", type=int, help="rounds per group (default 7, quick 3)")
    p.add_argument("--list", action="store_true", help="list the selected workloads and exit")
    args = p.parse_args(argv)
    if args.plot:
        # Found out now, not after a run of minutes.
        for chart in report.chart_paths(args.plot):
            folder = os.path.dirname(os.path.abspath(chart))
            if not os.path.isdir(folder):
                p.error(f"--plot: the folder {folder} does not exist")
            if not os.access(folder, os.W_OK):
                p.error(f"--plot: the folder {folder} is not writable")
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            p.error("--plot needs matplotlib (pip install '.[bench]')")
    if args.only:
        args.only = [f.strip() for f in args.only.split(",") if f.strip()]
        bad = [f for f in args.only if f not in BUILDERS]
        if bad:
            p.error(f"unknown function {', '.join(bad)} (choose from {', '.join(BUILDERS)})")
    return args


def main(argv=None) -> int:
    args = parse(argv)
    settings = QUICK if args.quick else FULL
    if args.rounds:
        settings.rounds = args.rounds
    lib = Library(find_data(args.data))
    selected = [
        w
        for w in all_workloads(lib)
        if (not args.quick or w.quick)
        and (not args.only or w.function in args.only)
        and (not args.match or any(fnmatch.fnmatchcase(w.name, g) for g in args.match))
    ]
    if args.list:
        for w in selected:
            print(f"{w.function:9} {w.name}")
        return 0

    info = machine()
    title = f"brevander {info['brevander']} · Python {info['python']} · {info['cpu']} ({info['nproc']} CPUs)" + (
        " · quick run" if args.quick else ""
    )
    print(title)
    print(f"peers: jsonpatch {info['jsonpatch']}, jsonpointer {info['jsonpointer']}, orjson {info['orjson']}")
    print(f"documents: {lib.source()}")
    print(
        f"timing: {settings.rounds} rounds in turns, samples of >= {settings.target * 1e3:g} ms, "
        f"a peer gets at most {settings.budget:g} s (fewer rounds) and {settings.timeout:g} s per call"
    )
    print(flush=True)

    results, notes, failures = [], [], []
    started = time.perf_counter()
    for i, w in enumerate(selected, 1):
        t0 = time.perf_counter()
        try:
            inputs = w.build()
            groups = BUILDERS[w.function](w, inputs)
        except Exception as e:  # a core that fails on a workload must not end the run
            failures.append(f"{w.name} ({w.function}): left out, {type(e).__name__}: {e}"[:200])
            continue
        for group in groups:
            measured = measure(group.contenders, settings)
            results.append(report.Result(group, measured))
            notes += [f"{w.name} ({group.function}): {n}" for n in group.notes]
            failures += [f"{w.name} ({group.function}): {n}" for n in group.faults]
            failures += [
                f"{w.name} ({group.function}): {m.name} failed, {m.note}"
                for m in measured
                if m.status == "error" and m.role != "peer"
            ]
            notes += [
                f"{w.name} ({group.function}): {m.name} {m.status}, {m.note}"
                for m in measured
                if m.status == "timeout" and m.role != "peer"
            ]
            group.contenders = []  # they hold the documents
        del inputs, groups
        lib.forget()
        gc.collect()
        print(
            f"  [{i}/{len(selected)}] {w.function} {w.name}: {time.perf_counter() - t0:.1f} s",
            file=sys.stderr,
            flush=True,
        )

    print(report.table(results, settings))
    for n in notes:
        print(f"note: {n}")
    for n in failures:
        print(f"FAILED: {n}")
    print(
        f"\n{len(results)} groups in {time.perf_counter() - started:.0f} s. "
        "Ratio = peer time / brevander time (above 1: brevander is faster); "
        "spread = half the range of the paired ratios over the rounds."
    )
    lines = report.goals(results, settings, quick=args.quick) + report.compact_goals(results, settings)
    print(
        "\nGoals" + (" (quick run: a subset of the workloads)" if args.quick else "") + "\n" + report.goal_text(lines)
    )

    meta = {
        **info,
        "quick": args.quick,
        "documents": lib.source(),
        "real_documents": lib.real,
        "settings": vars(settings),
        "notes": notes,
        "failures": failures,
        "date": time.strftime("%Y-%m-%d %H:%M:%S %Z"),
    }
    if args.json:
        report.write_json(args.json, report.raw(results, meta, lines))
        print(f"raw figures written to {args.json}")
    if args.markdown:
        with open(args.markdown, "w", encoding="utf-8") as f:
            f.write(report.markdown_table(results, settings) + "\n\n")
            f.write("\n".join(f"- {st}: {t}" for t, st in lines) + "\n")
        print(f"Markdown written to {args.markdown}")
    if args.plot:
        for path in report.plot(results, settings, args.plot, title):
            print(f"chart written to {path}")
    # The exit status says whether the suite ran soundly, never how fast: a
    # workload that could not run or a result that differs from jsonpatch's.
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
