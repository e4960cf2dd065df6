# Developer and CI entry points. Every target makes (or reuses) a virtual
# environment in $(VENV), so it works on a fresh machine. Any CPython 3.12 or
# later will do: the newest one found is used unless PYTHON names one, as in
# `make test PYTHON=python3.13`.
PYTHON ?= $(shell scripts/find-python 3.12+)
VENV ?= .venv
PY := $(VENV)/bin/python
# The C++ build of `make demo`, `make test` and `make bench` is kept in the
# environment, so that a second run with nothing changed builds nothing.
# (`make dev` keeps its editable build in build/.)
BUILD_DIR ?= $(VENV)/build
INSTALL := $(PY) -m pip install -q --no-build-isolation -Cbuild-dir=$(BUILD_DIR)

.PHONY: demo test dev lint bench bench-readme build-tools

$(PY):
	@test -n "$(PYTHON)" || { echo "make: no CPython 3.12 or later found; name one with PYTHON=/path/to/python3" >&2; exit 1; }
	$(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip

# What the builds need in the environment, as the build runs without isolation.
build-tools: $(PY)
	$(PY) -m pip install -q scikit-build-core cmake ninja

# Install the package and run its main job on the example documents.
demo: build-tools
	$(INSTALL) .
	$(VENV)/bin/brevander diff --indent 2 examples/old.json examples/new.json || [ $$? -eq 1 ]  # 1: they differ
	$(VENV)/bin/brevander apply --indent 2 examples/old.json examples/patch.json

# Install the package with its test dependencies and run the test suite.
test: build-tools
	$(INSTALL) '.[test]'
	$(PY) -m pytest -q -n auto

# Editable development install: rebuilds the extension in build/ incrementally.
dev: build-tools
	$(PY) -m pip install -q --no-build-isolation -Cbuild-dir=build -e '.[test,bench,lint]'

# Fails when clang-format or ruff would change a file, or ruff's lint finds
# something; `scripts/format` makes the changes. It installs the pinned tools
# of the `lint` extra alone, so that an editable install stays as it is.
LINT_TOOLS = $(PY) -c 'import tomllib; print(*tomllib.load(open("pyproject.toml", "rb"))["project"]["optional-dependencies"]["lint"])'
lint: $(PY)
	$(PY) -m pip install -q $$($(LINT_TOOLS))
	VENV=$(VENV) scripts/format --check

# Smoke run of the benchmark suite (a subset, under a minute; asserts nothing
# about speed). The full run is `python -m benchmarks`, see the README.
bench: build-tools
	$(INSTALL) '.[bench]'
	$(PY) -m benchmarks --quick

# The README's table, docs/performance.md and the charts, from one run (a few
# minutes) on a regular install, as users get it.
bench-readme: build-tools
	$(INSTALL) '.[bench]'
	$(PY) -m benchmarks.readme
