"""The same output in every process, whatever its hash seed."""

import os
import subprocess
import sys

# Fixed seeds, including 0 (no randomisation), and one random one.
SEEDS = ("0", "1", "2", "4242", "12345", "random")


def output_under_every_hash_seed(script, *args, stdin=None):
    """Runs `python -c script *args` (with `stdin`, bytes, as its input) once
    under each of SEEDS; asserts that every run succeeds and prints the same,
    and returns that output (text)."""
    outputs = set()
    for seed in SEEDS:
        done = subprocess.run(
            [sys.executable, "-c", script, *args],
            input=stdin,
            env={**os.environ, "PYTHONHASHSEED": seed},
            capture_output=True,
            timeout=120,
            check=False,
        )
        assert done.returncode == 0, done.stderr.decode()
        outputs.add(done.stdout)
    assert len(outputs) == 1, f"{len(outputs)} different outputs"
    return outputs.pop().decode()
