# Makes the TLS test certificates into a directory unless a recent set is there (see
# standin/certs.py, make_set and ensure_set):
#     /usr/bin/python3 tests/standin/makecerts.py DIR
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from standin import certs  # noqa: E402

if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit("usage: makecerts.py DIR")
    certs.ensure_set(sys.argv[1])
