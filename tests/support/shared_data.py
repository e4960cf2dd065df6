"""Where the project's shared data lies: a `shared/` folder beside the checkout
or one of its parents (CI lays it beside the clone)."""

import os
from pathlib import Path


def shared_folder(name, variable=None):
    """`shared/<name>` from the nearest parent that has one, or None.

    The environment variable `variable`, when given and set, names the folder.
    """
    if variable and os.environ.get(variable):
        return Path(os.environ[variable])
    for parent in Path(__file__).resolve().parents:
        if (parent / "shared" / name).is_dir():
            return parent / "shared" / name
    return None
