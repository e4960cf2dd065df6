"""Hypothesis strategies shared by the test modules.

The knobs below keep generated documents small and their alphabets narrow, so
that equal values, duplicates and moves are frequent.
"""

from hypothesis import strategies as st

# Size knobs.
MAX_LEAVES = 24  # leaves per generated document, roughly
MAX_ITEMS = 6  # items per generated container
KEYS = ["a", "b", "c", "d", "a/b", "~", "", "1"]

# Scalars that are equal under Python's == but differ as JSON are all here on
# purpose: 1, 1.0 and True; 0, 0.0, -0.0 and False.
scalars = st.sampled_from([0, 1, 2, 1.0, 0.0, -0.0, 2.5, True, False, None, "x", "y", ""])
keys = st.sampled_from(KEYS)


def documents(leaves=scalars, max_leaves=MAX_LEAVES):
    """JSON documents made of exact dicts, lists and the given leaves."""
    return st.recursive(
        leaves,
        lambda children: st.one_of(
            st.lists(children, max_size=MAX_ITEMS),
            st.dictionaries(keys, children, max_size=MAX_ITEMS),
        ),
        max_leaves=max_leaves,
    )


containers = st.one_of(
    st.lists(documents(), max_size=MAX_ITEMS),
    st.dictionaries(keys, documents(), max_size=MAX_ITEMS),
)
