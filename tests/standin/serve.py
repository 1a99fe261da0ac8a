#!/usr/bin/env python3
# Starts the stand-in versioning server; see README.md beside this file for the options.

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from standin.cli import main  # noqa: E402

if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        # Ctrl-C is how a server started by hand is stopped: no traceback for it.
        sys.exit(130)
