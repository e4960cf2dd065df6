"""The type information shipped with the package matches the module."""

import ast
import inspect
from importlib import resources

import pytest

from brevander import _core, _options


@pytest.mark.parametrize("module", [_core, _options], ids=lambda m: m.__name__)
def test_stub_matches_the_functions(module):
    name = module.__name__.rpartition(".")[2]
    stub = ast.parse(resources.files("brevander").joinpath(f"{name}.pyi").read_text())
    declared = {
        node.name: [a.arg for a in node.args.args]
        for node in stub.body
        if isinstance(node, ast.FunctionDef)
    }
    actual = {
        name: list(inspect.signature(getattr(module, name)).parameters)
        for name in module.__all__
        if callable(getattr(module, name))
    }
    assert declared == actual


def test_package_is_marked_typed():
    assert resources.files("brevander").joinpath("py.typed").is_file()
