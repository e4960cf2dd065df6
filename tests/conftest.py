"""Test configuration shared by every test module."""

import os

from hypothesis import settings

# CI runs the property tests on a fixed sequence of examples, so that a run is
# repeatable; locally every run draws new ones. (The fuzz stage stays random.)
settings.register_profile("ci", derandomize=True)
if os.environ.get("CI"):
    settings.load_profile("ci")
