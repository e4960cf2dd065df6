"""jsonpatch's own test suites, run through brevander.

The set-up fetches the sdist of the installed jsonpatch from the package
index into `tests/.cache` (never committed) and runs its `tests.py` (and
`property_tests.py`, where the release has one) with pytest in a subprocess,
from a folder of their own:

- alone, for the tests that pass with jsonpatch itself;
- after `brevander.install()` (a conftest.py in that folder calls it);
- with `sys.modules["jsonpatch"]` bound to brevander, so that the suite's
  `import jsonpatch` gets brevander.

Every test that passes alone must pass in both runs, except the ones listed
in `LEFT_OUT`, which reach names of the module that are not its API (its
private helpers and its imports), and so only run against jsonpatch itself.
Hypothesis runs with a fixed seed, so the runs draw the same examples.
"""

import json
import os
import subprocess
import sys
import tarfile
import textwrap
import xml.etree.ElementTree as ET
from pathlib import Path

import jsonpatch
import pytest

CACHE = Path(__file__).parent / ".cache"
VERSION = jsonpatch.__version__
SUITE_FILES = ("tests.py", "property_tests.py", "tests.js")

# The tests that run only against jsonpatch itself when `import jsonpatch`
# gets brevander, with the name they reach; each release's suite holds those
# of them that it has.
LEFT_OUT = {
    "tests.py::ArrayItemsTests::test_insert_at_same_index": "jsonpatch._ArrayItems",
    "tests.py::AtomicApplyTests::test_operation_overriding_apply_on_the_instance": "jsonpatch._supports_journal",
    "tests.py::AtomicApplyTests::test_supports_journal": "jsonpatch._supports_journal",
    "tests.py::MakePatchTestCase::test_non_string_member_names_differ_from_strings": "jsonpatch._member_name",
    "tests.py::AppendAtomicTests::test_atomic_apply_does_not_copy_the_document": "jsonpatch.copy, the module's import of copy",
    "tests.py::OptimizationTests::test_long_list_of_repeated_items_is_compared_by_position": "jsonpatch.SequenceMatcher, the module's import from difflib",
    "tests.py::CommandLineTests::test_version": "jsonpatch.__version__, which in brevander is brevander's own version",
}

INSTALL = """
import brevander

brevander.install()
"""

BOUND = """
import sys

import jsonpatch
import brevander

sys.modules["jsonpatch"] = brevander
"""


def fetch_suite():
    """The folder of the installed release's sdist, fetched once into the cache."""
    folder = CACHE / f"jsonpatch-{VERSION}"
    if (folder / "tests.py").is_file():
        return folder
    CACHE.mkdir(exist_ok=True)
    downloads = CACHE / "downloads"
    done = subprocess.run(
        [
            sys.executable,
            "-m",
            "pip",
            "download",
            "-q",
            "--no-deps",
            "--no-binary",
            ":all:",
            f"jsonpatch=={VERSION}",
            "-d",
            str(downloads),
        ],
        capture_output=True,
        text=True,
        timeout=300,
        check=False,
    )
    archives = sorted(downloads.glob(f"jsonpatch-{VERSION}.tar.gz"))
    if done.returncode != 0 or not archives:
        last = (done.stderr.strip().splitlines() or ["no sdist found"])[-1]
        pytest.skip(f"the sdist of jsonpatch {VERSION} could not be fetched: {last}")
    with tarfile.open(archives[0]) as archive:
        archive.extractall(CACHE, filter="data")
    return folder


def run_suite(suite, workdir, conftest, nodes=(), deselect=()):
    """Runs the suite's test files from `workdir` (with `conftest` as its
    conftest.py, when given); {node id: "passed" | "failed" | "skipped"}."""
    workdir.mkdir(parents=True, exist_ok=True)
    files = [name for name in SUITE_FILES if (suite / name).is_file()]
    for name in files:
        (workdir / name).write_bytes((suite / name).read_bytes())
    if conftest:
        (workdir / "conftest.py").write_text(textwrap.dedent(conftest))
    report = workdir / "report.xml"
    args = [
        sys.executable,
        "-m",
        "pytest",
        "-q",
        "-p",
        "no:cacheprovider",
        "-p",
        "no:randomly",
        "--rootdir",
        str(workdir),
        "-c",
        os.devnull,
        "--hypothesis-seed=0",
        f"--junitxml={report}",
        "-n",
        "4",
    ]
    args += [arg for node in deselect for arg in ("--deselect", node)]
    args += list(nodes) or [name for name in files if name.endswith(".py")]
    env = {k: v for k, v in os.environ.items() if k not in ("PYTEST_XDIST_WORKER", "PYTEST_ADDOPTS")}
    subprocess.run(args, cwd=workdir, capture_output=True, timeout=1200, check=False, env=env)
    assert report.is_file(), f"the suite wrote no report in {workdir}"
    return outcomes(report)


def outcomes(report):
    found = {}
    for case in ET.parse(report).getroot().iter("testcase"):
        module, _, cls = case.get("classname").partition(".")
        node = f"{module}.py::{cls}::{case.get('name')}"
        tags = {child.tag for child in case}
        found[node] = "failed" if tags & {"failure", "error"} else "skipped" if "skipped" in tags else "passed"
    return found


@pytest.fixture(scope="module")
def suite():
    return fetch_suite()


@pytest.fixture(scope="module")
def alone(suite, tmp_path_factory):
    """The tests that pass with jsonpatch alone, cached beside the suite."""
    cached = suite / "passed-alone.json"
    if cached.is_file():
        return set(json.loads(cached.read_text()))
    results = run_suite(suite, tmp_path_factory.mktemp("alone"), None)
    passed = sorted(node for node, status in results.items() if status == "passed")
    assert passed, "no test of the suite passed with jsonpatch alone"
    partial = cached.with_suffix(f".{os.getpid()}")
    partial.write_text(json.dumps(passed, indent=0))
    partial.replace(cached)
    return set(passed)


@pytest.mark.parametrize("mode", ["install", "bound"])
def test_jsonpatch_suite_passes_through_brevander(suite, alone, tmp_path, mode):
    conftest = INSTALL if mode == "install" else BOUND
    left_out = LEFT_OUT if mode == "bound" else {}
    results = run_suite(suite, tmp_path / mode, conftest, deselect=left_out)
    failing = sorted(node for node in alone - set(left_out) if results.get(node) != "passed")
    assert not failing, f"{len(failing)} tests of jsonpatch {VERSION}'s suite fail through brevander: {failing}"
