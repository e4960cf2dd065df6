"""Test configuration of the fuzz tests: the shared strategy modules on the path."""

import sys
from pathlib import Path

# The support package (the shared strategies among it) lives one folder up.
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
