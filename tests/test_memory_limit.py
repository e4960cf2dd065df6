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

from brevander import _version

resource = pytest.importorskip("resource")

# Under AddressSanitizer (scripts/sanitize) the sanitizer's own allocator
# needs the address space that the limit takes away, and fails first.
pytestmark = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="the sanitizer runtime cannot run under a memory limit",
)

# The call under the limit, in both children: `limited(work, margin)` lowers
# the soft RLIMIT_AS to what the child uses plus `margin` MiB, runs `work`
# and answers how it ended ("finished", "MemoryError" or the name of another
# exception), with the limit lifted again.
LIMITED = textwrap.dedent(
    """
    import resource

    def used():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmSize"):
                    return int(line.split()[1]) * 1024

    def limited(work, margin):
        hard = resource.getrlimit(resource.RLIMIT_AS)[1]
        resource.setrlimit(resource.RLIMIT_AS, (used() + margin * 2**20, hard))
        try:
            work()
            outcome = "finished"
        except MemoryError:
            outcome = "MemoryError"
        except BaseException as exc:
            outcome = type(exc).__name__
        # Printing needs memory of its own: the limit goes first.
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        return outcome
    """
)

CHILD = LIMITED + textwrap.dedent(
    """
    import sys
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
    print(limited(lambda: calls[call](*big), margin))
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


# An atomic apply in place of many replaces, whose record of the changes
# grows as it goes: when memory runs out there (a C++ allocation, which the
# apply did not undo before), every change made so far is undone.
ATOMIC_CHILD = LIMITED + textwrap.dedent(
    """
    import sys
    import brevander

    margin = int(sys.argv[1])
    n = 300_000
    doc = {f"k{i}": i for i in range(n)}
    patch = brevander.JsonPatch([{"op": "replace", "path": f"/k{i}", "value": -1} for i in range(n)])
    brevander.JsonPatch([{"op": "replace", "path": "/k", "value": 1}]).apply({"k": 0}, True, True)
    before = dict(doc)
    outcome = limited(lambda: patch.apply(doc, in_place=True, atomic=True), margin)
    print(outcome, doc == before)
    """
)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
@pytest.mark.skipif(not _version.ATOMIC, reason="atomic apply arrived in jsonpatch 1.42")
@pytest.mark.parametrize("margin", [32, 40, 48, 64])
def test_an_atomic_apply_out_of_memory_undoes_its_changes(margin):
    child = subprocess.run(
        [sys.executable, "-c", ATOMIC_CHILD, str(margin)], capture_output=True, text=True, timeout=120
    )
    assert child.returncode == 0, f"child ended with {child.returncode}: {child.stderr[-2000:]}"
    assert child.stdout.split() == ["MemoryError", "True"], child.stderr[-2000:]
