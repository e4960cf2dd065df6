"""Ctrl-C inside a long native call: KeyboardInterrupt is raised within
0.1 s, the inputs are as they were, and nothing the call made is left behind.

Each case runs in a child process, which builds its inputs, takes their
text and the reference counts of all their nodes, says that it calls, and
calls. The test sends SIGINT a little later and reads from the child when
the interrupt arrived and what it found afterwards.
"""

import contextlib
import json
import signal
import subprocess
import sys
import textwrap
import time

import pytest

CHILD = textwrap.dedent(
    """
    import gc, json, signal, sys, time
    import brevander
    from brevander import _core, _options

    call = sys.argv[1]
    n = 300_000
    records = [{"id": i, "name": f"n{i}", "tags": [i, i + 1]} for i in range(n)]
    changed = [{"id": i, "name": f"m{i}", "tags": [i, i + 2]} for i in range(n)]
    keyed = {f"k{i}": {"v": i, "w": [i]} for i in range(n)}
    rekeyed = {f"k{i}": {"v": i + 1, "w": [i]} for i in range(n)}
    patch = [{"op": "replace", "path": f"/{i % n}/name", "value": i} for i in range(4 * n)]
    calls = {
        "diff": (lambda: _core.diff(records, changed), [records, changed]),
        "diff of dicts": (lambda: _core.diff(keyed, rekeyed), [keyed, rekeyed]),
        "compact diff": (lambda: _options.compact_diff(records, changed), [records, changed]),
        "make_patch": (lambda: brevander.make_patch(records, changed), [records, changed]),
        "deepcopy": (lambda: brevander.deepcopy([records, changed, keyed]), [records, changed, keyed]),
        "apply": (lambda: brevander.apply_patch(records, patch), [records, patch]),
        "validate": (lambda: _core.validate(patch, lambda op: None), [patch]),
    }
    work, inputs = calls[call]

    def refcounts(value):
        # Taken while walking, so that no list of the nodes adds a reference
        # to each (the copy would then take every one for shared).
        out, stack = [], [value]
        while stack:
            x = stack.pop()
            out.append(sys.getrefcount(x))
            if type(x) is dict:
                stack.extend(x.values())
            elif type(x) is list:
                stack.extend(x)
        return out

    raised = []

    def interrupt(signum, frame):
        # The default handler's KeyboardInterrupt, with the time it is raised.
        raised.append(time.time())
        raise KeyboardInterrupt

    signal.signal(signal.SIGINT, interrupt)
    text = json.dumps(inputs)
    gc.collect()
    counts = refcounts(inputs)
    blocks = sys.getallocatedblocks()
    # The cyclic collector's pauses come in any code that allocates: they
    # are not the call's.
    gc.disable()
    print("calling", flush=True)
    try:
        # Called again and again, so that on a fast machine the interrupt
        # still lands inside a call rather than after the last one.
        while True:
            work()
    except KeyboardInterrupt:
        caught = time.time()
    gc.collect()
    grown = sys.getallocatedblocks() - blocks
    changed_counts = sum(a != b for a, b in zip(refcounts(inputs), counts))
    print(json.dumps({"raised": raised[0] if raised else None, "caught": caught, "same": json.dumps(inputs) == text,
                      "counts": changed_counts, "blocks": grown}), flush=True)
    """
)

CALLS = ["diff", "diff of dicts", "compact diff", "make_patch", "deepcopy", "apply", "validate"]


@contextlib.contextmanager
def interrupted_child(script, arg, delay):
    """`script` run in a child with `arg`, sent SIGINT `delay` seconds after
    it says that it calls: the child and the time the signal was sent."""
    child = subprocess.Popen(
        [sys.executable, "-c", script, arg], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    )
    try:
        assert child.stdout.readline().strip() == "calling", child.stderr.read()
        time.sleep(delay)
        sent = time.time()
        child.send_signal(signal.SIGINT)
        yield child, sent
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
@pytest.mark.parametrize("call", CALLS)
def test_ctrl_c_interrupts_a_long_call(call):
    with interrupted_child(CHILD, call, 0.1) as (child, sent):
        report = json.loads(child.stdout.readline() or "null")
        assert child.wait(timeout=120) == 0, child.stderr.read()
    assert report is not None
    assert report["raised"] - sent < 0.1
    # Letting go of what the call had made by then takes a little longer.
    assert report["caught"] - sent < 0.5
    assert report["same"], "the inputs changed"
    assert report["counts"] == 0, "reference counts of the inputs changed"
    # What a call leaves behind when it leaks is of the size of its inputs
    # (hundreds of thousands of blocks); the interpreter's own caches are a
    # few hundred.
    assert report["blocks"] < 2_000, f"{report['blocks']} blocks more than before"


# A SIGINT handler that returns, after emptying the documents, while the diff
# reads the common end of two long lists of records (one record inserted at
# the front): the diff must stop reading what it no longer holds. It answers
# with a patch, or (the walk by position of jsonpatch 1.33) with an
# exception where it finds the lists changed under it, never a crash.
CHANGING_HANDLER = textwrap.dedent(
    """
    import signal, sys
    import brevander

    n = 300_000
    src = [{"id": i, "name": f"n{i}", "tags": [i, i + 1]} for i in range(n)]
    dst = [{"new": 1}] + [{"id": i, "name": f"n{i}", "tags": [i, i + 1]} for i in range(n)]
    handled = []

    def empty(signum, frame):
        handled.append(signum)
        src.clear()
        dst.clear()

    signal.signal(signal.SIGINT, empty)
    print("calling", flush=True)
    try:
        while not handled:
            patch = brevander.make_patch({"l": src}, {"l": dst}, compact="compact" in sys.argv)
    except Exception as e:
        print(type(e).__name__, flush=True)
    else:
        print(type(patch.patch).__name__, flush=True)
    """
)


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
@pytest.mark.parametrize("mode", ["default", "compact"])
def test_a_returning_handler_that_changes_the_documents(mode):
    with interrupted_child(CHANGING_HANDLER, mode, 0.05) as (child, _):
        assert child.wait(timeout=120) == 0, child.stderr.read()
        assert child.stdout.readline().strip() in ("list", "IndexError")


# A handler that returns after reading every list the cyclic collector
# tracks, or after emptying every list of operations, run by a timer at
# almost every look at the signals while a diff writes many operations or
# copies their values: the diff must neither show a list before all its
# items are set nor read the items of one the handler may have changed (the
# child crashed on reading an unset item, and on reading the emptied list of
# operations again after the copy, before).
LOOKING_HANDLER = textwrap.dedent(
    """
    import gc, signal, sys
    from brevander import _core, _options

    action = sys.argv[1]
    dst = {f"k{i}": [i] for i in range(50_000)}
    handled = []

    def look(signum, frame):
        if handled and handled[-1] is None:
            return  # a run of its own is not over yet
        handled.append(None)
        for o in gc.get_objects(generation=0):
            if type(o) is not list:
                continue
            if action == "read":
                for item in o:
                    pass
            elif o and type(o[0]) is dict and "op" in o[0]:
                o.clear()
        handled[-1] = signum

    def copied(src, dst):
        return _options.matched_diff(src, dst, copy=True)

    # The lists made since the collector last ran stay in its youngest
    # generation, the one the handler reads.
    gc.disable()
    signal.signal(signal.SIGALRM, look)
    signal.setitimer(signal.ITIMER_REAL, 0.0005, 0.0005)
    for diff in [_core.diff, _options.compact_diff, _options.matched_diff, copied] * 3:
        patch = diff({}, dst)
        assert type(patch) is list
    signal.setitimer(signal.ITIMER_REAL, 0)
    print(len(handled), flush=True)
    """
)


@pytest.mark.skipif(sys.platform == "win32", reason="sets a timer signal")
@pytest.mark.parametrize("action", ["read", "clear"])
def test_a_handler_that_reads_or_empties_the_tracked_lists_while_a_diff_writes(action):
    child = subprocess.run([sys.executable, "-c", LOOKING_HANDLER, action], capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr
    assert int(child.stdout) > 0
