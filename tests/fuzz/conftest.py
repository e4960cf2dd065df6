"""Test configuration of the fuzz tests: the shared strategy modules on the path."""

import sys
from pathlib import Path

# The shared strategy modules live one folder up.
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
