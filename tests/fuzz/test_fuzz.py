"""Hostile inputs to the native functions, a few of each per test run.

Longer runs: `python scripts/fuzz --seconds N` (and under the sanitizers,
`scripts/sanitize python scripts/fuzz --seconds N`).
"""

import pytest
from targets import TARGETS, fuzz_test


@pytest.mark.parametrize("name", list(TARGETS))
def test_hostile_inputs(name):
    fuzz_test(TARGETS[name], max_examples=25)()
