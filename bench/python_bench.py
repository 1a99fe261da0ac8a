#!/usr/bin/env python3
"""Tagged-record throughput of the Python binding against the stand-in server, with
json.loads over the same records as JSON lines as the baseline in the same run.

    Z8_BUILD_DIR=build /usr/bin/python3 bench/python_bench.py [records]
"""
import json
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("Z8_BUILD_DIR", ROOT / "build"))
sys.path[:0] = [str(BUILD / "python"), str(ROOT / "python"), str(ROOT / "tests" / "standin"),
                str(ROOT / "tests" / "python")]

import Z8  # noqa: E402
import pyscenarios  # noqa: E402
from standin import StandinServer  # noqa: E402


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200000
    server = StandinServer(timeout=120, flow_control=False)
    server.register_module(pyscenarios)
    server.start()
    try:
        z8 = Z8.Z8(port=server.address)
        z8.connect()
        z8.run("benchrecords", "10")          # warm up; the server pre-encodes below
        z8.run("benchrecords", str(count))
        start = time.perf_counter()
        out = z8.run("benchrecords", str(count))
        binding = time.perf_counter() - start
        z8.disconnect()
    finally:
        server.stop()
    assert len(out) == count and len(out[0]) == 10, (len(out), out[:1])

    lines = [json.dumps(dict(pyscenarios.bench_record(i))) for i in range(count)]
    start = time.perf_counter()
    parsed = [json.loads(line) for line in lines]
    baseline = time.perf_counter() - start
    assert parsed[5] == out[5]

    rate, base_rate = count / binding, count / baseline
    print("records: %d of 10 fields" % count)
    print("Z8 run (tagged, stand-in over loopback): %12.0f records/s" % rate)
    print("json.loads over JSON lines:              %12.0f records/s" % base_rate)
    print("ratio binding/json.loads: %.2f" % (rate / base_rate))


if __name__ == "__main__":
    main()
