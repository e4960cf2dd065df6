"""The type information shipped with the package matches the module."""

import ast
import inspect
from importlib import resources
from pathlib import Path

import pytest

from brevander import _core, _options, _version


@pytest.mark.parametrize("module", [_core, _options], ids=lambda m: m.__name__)
def test_stub_matches_the_functions(module):
    name = module.__name__.rpartition(".")[2]
    stub = ast.parse(resources.files("brevander").joinpath(f"{name}.pyi").read_text())
    declared = {node.name: [a.arg for a in node.args.args] for node in stub.body if isinstance(node, ast.FunctionDef)}
    actual = {
        name: list(inspect.signature(getattr(module, name)).parameters)
        for name in module.__all__
        if callable(getattr(module, name))
    }
    assert declared == actual


def test_package_is_marked_typed():
    assert resources.files("brevander").joinpath("py.typed").is_file()


# jsonpatch ships type stubs from 1.45 on (with the names the usage file uses).
typed_jsonpatch = pytest.mark.skipif(
    _version.JSONPATCH < (1, 45), reason="jsonpatch ships the stubs brevander's types build on from 1.45 on"
)


@typed_jsonpatch
@pytest.mark.parametrize(
    "target", [["-p", "brevander"], [str(Path(__file__).parent / "typing" / "usage.py")]], ids=["package", "usage"]
)
def test_mypy_strict_is_clean(target):
    """mypy --strict on the package, and on a usage file whose assert_type
    lines are the types a caller gets (and whose ignores must be needed)."""
    mypy = pytest.importorskip("mypy.api")
    out, err, status = mypy.run(["--strict", "--no-incremental", *target])
    assert status == 0, out + err
