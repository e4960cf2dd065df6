"""Faults found by the fuzzers and the hardening checks, kept as cases."""

from brevander._core import deepcopy


def test_deepcopy_memo_is_not_fooled_by_a_reused_address():
    # A __deepcopy__ drops the last references to a list copied before and
    # puts a new list, shared so that it is memoised, further on; the
    # allocator tends to hand the new list the old one's address. The copy of
    # the new list must hold its own contents, not the old list's.
    keep = []
    doc = [["old", "contents"], None, None]
    keep += [doc[0], doc[0]]  # shared: entered into the memo

    class Swap:
        def __deepcopy__(self, memo):
            old_address = id(doc[0])
            doc[0] = None
            keep.clear()
            for _ in range(100):
                new = ["new", "contents"]
                if id(new) == old_address:
                    break
            doc[2] = new
            keep.extend([new, new])
            return self

    doc[1] = Swap()
    result = deepcopy(doc)
    assert result[2] == ["new", "contents"]
    assert result[2] is not doc[2]
