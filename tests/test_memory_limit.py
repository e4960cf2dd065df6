"""Out of memory: every native call ends with MemoryError under an address
space limit, never with a signal.

Each case runs in a child process that builds its inputs, then lowers its
soft RLIMIT_AS to what it already uses plus a margin and makes one call. A
C++ exception that unwinds where glibc would first have to load libgcc_s
aborts the child; an allocation failure turned into anything other than
MemoryError is caught as well. The margins are far below what the calls
need, and differ, so that the allocations fail at different places.
"""

import os
import subprocess
import sys
import textwrap

import pytest

resource = pytest.importorskip("resource")

# Under AddressSanitizer (scripts/sanitize) the sanitizer's own allocator
# needs the address space that the limit takes away, and fails first.
pytestmark = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="the sanitizer runtime cannot run under a memory limit",
)

CHILD = textwrap.dedent(
    """
    import resource, sys
    import brevander
    from brevander import _options

    call, margin = sys.argv[1], int(sys.argv[2])

    def inputs(n):
        records = [{"id": i, "name": f"n{i}", "tags": [i, i + 1]} for i in range(n)]
        shifted = [{"id": -1}] + records
        changed = [{"id": i, "name": f"m{i}", "tags": [i, i + 2]} for i in range(n)]
        patch = [{"op": "add", "path": f"/{i}/extra", "value": [i, {"k": i}]} for i in range(n)]
        return records, shifted, changed, patch

    calls = {
        "make_patch compact invertible": lambda r, s, c, p: brevander.make_patch(
            r, s, compact=True, invertible=True),
        "make_patch": lambda r, s, c, p: brevander.make_patch(r, c),
        "compact_diff": lambda r, s, c, p: _options.compact_diff(r, c),
        "deepcopy": lambda r, s, c, p: brevander.deepcopy(r),
        "apply_patch": lambda r, s, c, p: brevander.apply_patch(r, p),
        "JsonPatch": lambda r, s, c, p: brevander.JsonPatch(p * 8),
    }
    # One small call first, so that the modules a path imports on first use
    # are in before the limit: what runs out of memory is then the call.
    calls[call](*inputs(3))
    big = inputs(200_000)

    def used():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmSize"):
                    return int(line.split()[1]) * 1024

    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (used() + margin * 2**20, hard))
    try:
        calls[call](*big)
        outcome = "finished"
    except MemoryError:
        outcome = "MemoryError"
    except BaseException as exc:
        outcome = type(exc).__name__
    # Printing needs memory of its own: the limit goes first.
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    print(outcome)
    """
)

CALLS = ["make_patch compact invertible", "make_patch", "compact_diff", "deepcopy", "apply_patch", "JsonPatch"]


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
@pytest.mark.parametrize("margin", [1, 6, 24])
@pytest.mark.parametrize("call", CALLS)
def test_out_of_memory_raises_memory_error(call, margin):
    child = subprocess.run(
        [sys.executable, "-c", CHILD, call, str(margin)], capture_output=True, text=True, timeout=120
    )
    assert child.returncode == 0, f"child ended with {child.returncode}: {child.stderr[-2000:]}"
    assert child.stdout.strip() == "MemoryError", child.stderr[-2000:]
    assert "unraisable" not in child.stderr, child.stderr[-2000:]
