"""The type information shipped with the package matches the module."""

import ast
import inspect
from importlib import resources

from brevander import _core


def test_core_stub_matches_the_functions():
    stub = ast.parse(resources.files("brevander").joinpath("_core.pyi").read_text())
    declared = {
        node.name: [a.arg for a in node.args.args]
        for node in stub.body
        if isinstance(node, ast.FunctionDef)
    }
    actual = {
        name: list(inspect.signature(getattr(_core, name)).parameters)
        for name in _core.__all__
        if callable(getattr(_core, name))
    }
    assert declared == actual


def test_package_is_marked_typed():
    assert resources.files("brevander").joinpath("py.typed").is_file()
