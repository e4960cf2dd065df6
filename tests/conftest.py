"""Test configuration shared by every test module: the hypothesis profile,
the fixtures of `support` (`engine`, `diff_engine`, `files`) and the leak check."""

import gc
import os
import sys
import tracemalloc

import pytest
from hypothesis import settings

from support.cli import files  # noqa: F401 (fixture)
from support.engines import diff_engine, engine  # noqa: F401 (fixtures)
from support.strategies_hostile import snapshot

# CI runs the property tests on a fixed sequence of examples, so that a run is
# repeatable; locally every run draws new ones. (The fuzz stage stays random.)
settings.register_profile("ci", derandomize=True)
if os.environ.get("CI"):
    settings.load_profile("ci")

# What the measured rounds of a leak check may add to the memory that
# tracemalloc sees: room for the interpreter's own one-off allocations (under a
# hundred bytes were seen). The fewest rounds make one leaked 16-byte block a
# round (the smallest object) twice that much.
LEAK_ALLOWANCE = 1024
LEAK_ROUNDS_AT_LEAST = 2 * LEAK_ALLOWANCE // 16


def check_no_leaks(work, rounds, inputs=(), warmup=None):
    """Fails when the calls of `work()` leave anything behind.

    `work()` is one round: every call of interest once. The rule:

    - References: every object reachable from `inputs` has, after all the
      rounds, the reference count it had before the first.
    - Memory: `warmup` rounds (as many as `rounds` unless given) fill the
      caches, free lists and tables that calls keep; then, over `rounds` more
      rounds (at least 128), the memory that tracemalloc sees may grow by less
      than a fixed 1 KiB. A leak of a single 16-byte block once a round is
      twice that, so every leak that repeats each round fails the check, and
      more rounds catch rarer ones.
    """
    assert rounds >= LEAK_ROUNDS_AT_LEAST, f"a leak check measures {LEAK_ROUNDS_AT_LEAST} rounds or more"
    _, objects = snapshot(list(inputs))
    gc.collect()
    counts = [sys.getrefcount(o) for o in objects]
    # Traced from the start: a block made before tracing and replaced while
    # measuring would count as growth.
    tracemalloc.start()
    try:
        for _ in range(rounds if warmup is None else warmup):
            work()
        gc.collect()
        warm = tracemalloc.get_traced_memory()[0]
        for _ in range(rounds):
            work()
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - warm
    finally:
        tracemalloc.stop()
    after = [sys.getrefcount(o) for o in objects]
    changed = [(type(o).__name__, b, a) for o, b, a in zip(objects, counts, after) if a != b]
    assert not changed, f"reference counts changed: {changed[:5]}"
    assert grown < LEAK_ALLOWANCE, f"memory grew by {grown} bytes over {rounds} rounds"


@pytest.fixture
def leak_check():
    """The leak check of every test: `leak_check(work, rounds, inputs, warmup)`,
    see `check_no_leaks`."""
    return check_no_leaks
