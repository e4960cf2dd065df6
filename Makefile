# Developer and CI entry points. Every target makes (or reuses) a virtual
# environment in $(VENV) with Python 3.12, so it works on a fresh machine.
PYTHON ?= $(shell scripts/find-python 3.12)
VENV ?= .venv
PY := $(VENV)/bin/python

.PHONY: demo test dev bench

$(PY):
	$(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip

# Install the package and run its main job on the example documents.
demo: $(PY)
	$(PY) -m pip install -q .
	$(VENV)/bin/brevander diff --indent 2 examples/old.json examples/new.json || [ $$? -eq 1 ]  # 1: they differ
	$(VENV)/bin/brevander apply --indent 2 examples/old.json examples/patch.json

# Install the package with its test dependencies and run the test suite.
test: $(PY)
	$(PY) -m pip install -q '.[test]'
	$(PY) -m pytest -q -n auto

# Editable development install: rebuilds the extension in build/ incrementally.
dev: $(PY)
	$(PY) -m pip install -q scikit-build-core cmake ninja
	$(PY) -m pip install -q --no-build-isolation -Cbuild-dir=build -e '.[test,bench]'

# Smoke run of the benchmark suite (a subset, under a minute; asserts nothing
# about speed). The full run is `python -m benchmarks`, see the README.
bench: $(PY)
	$(PY) -m pip install -q '.[bench]'
	$(PY) -m benchmarks --quick
