"""The benchmark suite of brevander: run it with `python -m benchmarks`."""
