"""python -m benchmarks.memory: the peak memory of brevander's diff against the positional walk.

With jsonpatch 1.35 and later installed, `make_patch` aligns lists by matched
runs, and keeps the canonical hash of every list item it reads. This measures
what that costs in memory: the peak resident size of a process running one
diff, against the same process running the positional walk of the same
documents (`_core.diff`).

Each measure runs in a fresh process (Linux only). The process builds the
workload's documents, hands the memory its allocators hold free back to the
system (a collection, then `malloc_trim`), resets its high-water mark of
resident memory (`/proc/self/clear_refs`), runs one diff and reads the mark
(`VmHWM`). The peak counts the documents, as a program's own peak would; the
growth over the resident size just before the call is shown beside it.

    python -m benchmarks.memory                  # the workloads of 1 MB and more, and the quadratic lists
    python -m benchmarks.memory --match 'canada*'
"""

from __future__ import annotations

import argparse
import ctypes
import fnmatch
import gc
import json
import subprocess
import sys

from benchmarks.report import fmt_bytes
from benchmarks.workloads import Library, all_workloads, find_data

# The goal: the matched diff's peak at most this many times the positional
# walk's.
PEAK_RATIO = 1.5
# The workloads measured by default: every diff whose source document is this
# big, and the lists whose matching up is quadratic in jsonpatch.
DEFAULT_FROM_BYTES = 1_000_000
WALKS = ("positional", "matched")


def _status(field: str) -> int:
    with open("/proc/self/status", encoding="ascii") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) * 1024
    raise RuntimeError(f"no {field} in /proc/self/status")


def measure_one(data: str | None, name: str, walk: str) -> dict:
    """In this process: (peak, growth) in bytes of one diff of workload `name`."""
    from brevander import _core, _matched

    lib = Library(find_data(data))
    workload = next(w for w in all_workloads(lib) if w.function == "diff" and w.name == name)
    x = workload.build()
    src, dst = x["src"], x["dst"]
    del x
    run = (lambda: _core.diff(src, dst)) if walk == "positional" else (lambda: _matched.native(src, dst))
    gc.collect()
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    before = _status("VmRSS:")
    with open("/proc/self/clear_refs", "w", encoding="ascii") as f:
        f.write("5")
    result = run()
    peak = _status("VmHWM:")
    return {"peak": peak, "growth": peak - before, "declined": result is None}


def _measured(data: str | None, name: str, walk: str) -> dict:
    args = [sys.executable, "-m", "benchmarks.memory", "--one", name, "--walk", walk]
    if data is not None:
        args += ["--data", data]
    done = subprocess.run(args, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def selected(lib: Library, patterns: list[str] | None) -> list[str]:
    out = []
    for w in all_workloads(lib):
        if w.function != "diff":
            continue
        if patterns:
            if any(fnmatch.fnmatch(w.name, p) for p in patterns):
                out.append(w.name)
        elif w.matching_worst or lib.size(w.name.split(" ")[0]) >= DEFAULT_FROM_BYTES:
            out.append(w.name)
    return out


def main(argv: list[str] | None = None) -> int:
    p = argparse.ArgumentParser(prog="python -m benchmarks.memory", description=__doc__.split("\n\n")[0])
    p.add_argument("--match", metavar="GLOB", action="append", help="only workloads whose name matches (repeatable)")
    p.add_argument("--data", metavar="DIR", help="the bench-data folder (default: found beside the repository)")
    p.add_argument("--one", metavar="NAME", help=argparse.SUPPRESS)
    p.add_argument("--walk", choices=WALKS, help=argparse.SUPPRESS)
    args = p.parse_args(argv)
    if args.one is not None:
        print(json.dumps(measure_one(args.data, args.one, args.walk)))
        return 0

    from brevander import _version

    if not _version.MATCHED_RUNS:
        print("jsonpatch 1.33 is installed: make_patch is the positional walk, there is nothing to compare")
        return 0
    lib = Library(find_data(args.data))
    names = selected(lib, args.match)
    worst = 0.0
    print(f"{'workload':32s}  {'positional walk':>24s}  {'matched diff':>24s}  peak ratio")
    for name in names:
        m = {walk: _measured(args.data, name, walk) for walk in WALKS}
        ratio = m["matched"]["peak"] / m["positional"]["peak"]
        worst = max(worst, ratio)
        cells = [f"{fmt_bytes(m[walk]['peak'])} (+{fmt_bytes(max(0, m[walk]['growth']))})" for walk in WALKS]
        note = "  (declined: jsonpatch decides)" if m["matched"]["declined"] else ""
        print(f"{name:32s}  {cells[0]:>24s}  {cells[1]:>24s}  {ratio:9.2f}x{note}", flush=True)
    verdict = "met" if names and worst <= PEAK_RATIO else "NOT MET"
    print(
        f"\npeak: the high-water mark of the process, documents included (growth: over the resident size "
        f"before the call)\ndiff peak memory <= {PEAK_RATIO:g} x the positional walk's: worst {worst:.2f}x, "
        f"{len(names)} workloads  {verdict}"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
