# Lifetimes of the objects the binding hands out and takes in: a message outlives its adapter,
# a progress object may be replaced while it reports, and an adapter caught in a reference
# cycle through the program's own objects is collected with its connection.
import gc
import threading
import weakref

import pytest

import Z8
from standin import merge as merging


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


class Replacing(Z8.Progress):
    """Replaces the adapter's progress from inside its own update: the reporter keeps it."""

    def __init__(self, adapter):
        super().__init__()
        self.adapter, self.updates = adapter, []

    def update(self, position):
        self.updates.append(position)
        if self.adapter:
            self.adapter.progress = Z8.Progress()
            self.adapter = None
            gc.collect()


@pytest.fixture
def long_progress(server):
    server.register("longprogress",
                    lambda s, cmd: merging.progress(s, "p", int(cmd.args[0]), type=4))
    return server


def test_progress_replaced_from_inside_update(long_progress, z8):
    p = Replacing(z8)
    z8.progress = p
    seen = weakref.ref(p)
    del p  # the adapter held the only reference until update replaced it
    z8.run("longprogress", "3")
    assert type(z8.progress) is Z8.Progress
    assert seen() is None  # let go once its reporter ended


def test_progress_replaced_from_another_thread(long_progress, z8):
    stop = threading.Event()

    def replace():
        while not stop.is_set():
            z8.progress = Z8.Progress()

    z8.progress = Z8.Progress()
    t = threading.Thread(target=replace, daemon=True)
    t.start()
    try:
        z8.run("longprogress", "2000")
    finally:
        stop.set()
        t.join(60)
    assert not t.is_alive(), "the thread replacing the progress did not end"


class Back:
    """Refers back to the adapter it is given to."""

    def __init__(self, adapter):
        self.adapter = adapter

    def debug(self, text):
        pass


class BackHandler(Z8.OutputHandler, Back):
    pass


class BackProgress(Z8.Progress, Back):
    pass


CYCLES = {
    "handler": BackHandler,
    "progress": BackProgress,
    "resolver": Back,
    "logger": Back,
    "input": lambda a: [a],
}


@pytest.mark.parametrize("attribute", CYCLES)
def test_an_adapter_in_a_cycle_is_collected_with_its_connection(server, attribute):
    a = Z8.Z8(port=server.address)
    a.connect()
    setattr(a, attribute, CYCLES[attribute](a))
    gone = weakref.ref(a)
    del a
    gc.collect()
    assert gone() is None
    assert server.wait_closed(1, timeout=60)


def test_an_adapter_in_its_own_result_is_collected_with_its_connection(server):
    # The adapter keeps the dict of its last record to fill again: one that the program made
    # refer back to the adapter is a cycle the collector sees.
    a = Z8.Z8(port=server.address)
    a.connect()
    for _ in range(2):
        a.run("tagged", "x")
    out = a.run("tagged", "x")
    out[0]["adapter"] = a
    gone = weakref.ref(a)
    del a, out
    gc.collect()
    assert gone() is None
    assert server.wait_closed(1, timeout=60)
