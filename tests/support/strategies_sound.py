"""Hypothesis strategies for documents that the native diff declines: their
containers dict and list subclasses and `OrderedDict`s, their keys holding
lone surrogates (which a pointer cannot carry as UTF-8)."""

from collections import OrderedDict

from hypothesis import strategies as st

from .strategies import KEYS, MAX_ITEMS, DictSub, ListSub, edited_pairs, scalars

SURROGATE_KEYS = ["\ud800", "a\udfff", "\udc00/~"]
keys = st.sampled_from(KEYS + SURROGATE_KEYS)
MAPPINGS = [dict, OrderedDict, DictSub]
SEQUENCES = [list, ListSub]


def documents(max_leaves=16):
    return st.recursive(
        scalars,
        lambda children: st.one_of(
            *(st.lists(children, max_size=MAX_ITEMS).map(kind) for kind in SEQUENCES),
            *(st.dictionaries(keys, children, max_size=MAX_ITEMS).map(kind) for kind in MAPPINGS),
        ),
        max_leaves=max_leaves,
    )


@st.composite
def dressed(draw, doc):
    """`doc` with each container turned into one of the classes above, and
    some keys into keys holding lone surrogates."""
    if isinstance(doc, dict):
        kind = draw(st.sampled_from(MAPPINGS))
        items = []
        for key, value in doc.items():
            if draw(st.integers(0, 4)) == 0:
                key = draw(st.sampled_from(SURROGATE_KEYS))
            items.append((key, draw(dressed(value))))
        return kind(items)
    if isinstance(doc, list):
        return draw(st.sampled_from(SEQUENCES))([draw(dressed(item)) for item in doc])
    return doc


@st.composite
def dressed_pairs(draw):
    """(src, dst): an edited pair, so that moves and shared values are
    frequent, with both documents dressed independently."""
    src, dst = draw(edited_pairs(max_leaves=12))
    return draw(dressed(src)), draw(dressed(dst))
