"""Timing contenders in turns, with paired ratios.

The machines this runs on are noisy and drift by two to three times over tens
of seconds, so contenders are never timed one after the other in blocks: every
round times each contender once (A, B, C, then C, B, A in the next round), and
the figure of a peer is the median over the rounds of its time divided by
brevander's time in the same round. The garbage collector is paused while a
group is timed, as `timeit` does.
"""

from __future__ import annotations

import gc
import math
import signal
import statistics
import time
from collections.abc import Callable
from dataclasses import dataclass, field


@dataclass
class Settings:
    rounds: int = 7  # rounds per group; a slow contender may run in fewer
    target: float = 0.02  # seconds per sample: fast calls are repeated up to this
    budget: float = 6.0  # seconds a contender may spend over all its rounds
    timeout: float = 30.0  # seconds a single call may take before it is given up
    batch_nodes: int = 2_000_000  # nodes of prepared inputs held at once
    preparing: float = 0.1  # seconds of untimed preparation per sample, at most


@dataclass
class Contender:
    """One way of doing the work. `run(*args)` is timed; `prepare()` (untimed)
    makes the args of one call, for calls that change their input."""

    name: str
    run: Callable
    role: str = "peer"  # brevander, peer, floor (a lower bound), reference (native composite), layer (the Python layer)
    prepare: Callable[[], tuple] | None = None
    weight: int = 1  # nodes one prepared input holds
    one_by_one: bool = False  # prepare() before each call (it restores a shared input)


@dataclass
class Measured:
    name: str
    role: str
    times: dict[int, float] = field(default_factory=dict)  # round -> seconds per call
    calls: int = 0  # calls per sample
    status: str = "ok"  # ok, timeout, error
    note: str = ""

    @property
    def median(self) -> float:
        return statistics.median(self.times.values()) if self.times else math.nan


class Timeout(Exception):
    pass


def _alarm(signum, frame):
    raise Timeout


def _sample(c: Contender, calls: int, s: Settings) -> float:
    """Seconds per call over `calls` calls (prepared inputs made untimed, in batches)."""
    total = 0.0
    left = calls
    batch = max(1, min(calls, s.batch_nodes // max(1, c.weight))) if c.prepare else calls
    if c.one_by_one:
        batch = 1
    signal.setitimer(signal.ITIMER_REAL, s.timeout * max(1, calls) + 1)
    try:
        while left:
            n = min(batch, left)
            run = c.run
            if c.prepare:
                args = [c.prepare() for _ in range(n)]
                t0 = time.perf_counter()
                for a in args:
                    run(*a)
                total += time.perf_counter() - t0
                del args
            else:
                t0 = time.perf_counter()
                for _ in range(n):
                    run()
                total += time.perf_counter() - t0
            left -= n
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    return total / calls


def _calibrate(c: Contender, s: Settings, m: Measured) -> float:
    """Per-call time from a first call (under the time limit), then from a short loop."""
    try:
        first = _sample(c, 1, s)
    except Timeout:
        m.status, m.note = "timeout", f"one call takes over {s.timeout:g} s"
        return math.inf
    except Exception as e:  # a peer that cannot take this document (orjson and big ints, say)
        m.status, m.note = "error", f"{type(e).__name__}: {e}"[:120]
        return math.inf
    if first * 20 < s.target:
        first = _sample(c, max(1, int(s.target / 20 / max(first, 1e-9))), s)
    return first


def measure(contenders: list[Contender], s: Settings) -> list[Measured]:
    """Times every contender in turns; the first one is brevander."""
    previous = signal.signal(signal.SIGALRM, _alarm)
    gc.collect()
    gc.disable()
    try:
        out = [Measured(c.name, c.role) for c in contenders]
        plan = []
        for c, m in zip(contenders, out):
            per_call = _calibrate(c, s, m)
            calls = max(1, math.ceil(s.target / per_call)) if per_call < math.inf else 0
            if c.prepare and calls > 1:  # fresh inputs for a fast call can cost more than the call
                t0 = time.perf_counter()
                c.prepare()
                calls = max(1, min(calls, int(s.preparing / (time.perf_counter() - t0))))
            m.calls = calls
            plan.append(max(1, min(s.rounds, int(s.budget / (per_call * calls)))) if calls else 0)
        # A slow call gets fewer rounds; brevander's figure rests on three at least,
        # and a peer needs no rounds beyond brevander's, where it has no pair.
        plan[0] = max(plan[0], min(3, s.rounds)) if plan[0] else 0
        plan[1:] = [min(k, plan[0]) for k in plan[1:]]
        for r in range(s.rounds):
            order = list(range(len(contenders)))
            for i in order if r % 2 == 0 else reversed(order):
                if r < plan[i] and out[i].status == "ok":
                    try:
                        out[i].times[r] = _sample(contenders[i], out[i].calls, s)
                    except Timeout:
                        out[i].status, out[i].note = "timeout", f"a call took over {s.timeout:g} s"
        return out
    finally:
        gc.enable()
        signal.signal(signal.SIGALRM, previous)


def ratios(peer: Measured, base: Measured) -> list[float]:
    """Peer time / brevander time, paired round by round."""
    return [peer.times[r] / base.times[r] for r in peer.times if r in base.times and base.times[r] > 0]


def spread(values: list[float]) -> float:
    """Half the range over the median, as a fraction (0.1 is +-10 %)."""
    if len(values) < 2:
        return math.nan
    return (max(values) - min(values)) / 2 / statistics.median(values)


def geomean(values: list[float]) -> float:
    values = [v for v in values if v > 0 and math.isfinite(v)]
    return math.exp(sum(map(math.log, values)) / len(values)) if values else math.nan
