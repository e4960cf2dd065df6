"""`python -m brevander`: the command line tool."""

import sys

from brevander.cli import main

sys.exit(main())
