# Lifetimes of the objects the binding hands out and takes in: a message outlives its adapter.
import gc

import Z8


def test_a_message_outlives_its_adapter(server):
    a = Z8.Z8(port=server.address)
    a.encoding = "raw"
    a.exception_level = 1
    a.connect()
    a.run("warn", "w1")
    kept = a.messages
    a.disconnect()
    del a
    gc.collect()
    # Other adapters take the memory the first one had.
    others = [Z8.Z8(encoding="utf-8") for _ in range(50)]
    assert [m.dict for m in kept] == [{b"text": b"w1"}]
    assert str(kept[0]) == "w1"
    del others

