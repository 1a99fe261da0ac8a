# Progress objects: the server's progress reports and file transfers reach the program's
# Z8.Progress; a failing callback ends the command with its exception.
import pytest

import Z8


class Recorder(Z8.Progress):
    def __init__(self, fail_in=None):
        super().__init__()
        self.calls = []
        self.fail_in = fail_in

    def _record(self, *call):
        self.calls.append(call)
        if call[0] == self.fail_in:
            raise ValueError("no " + call[0])

    def init(self, type):
        self._record("init", type)

    def setDescription(self, description, units):
        self._record("desc", description, units)

    def setTotal(self, total):
        self._record("total", total)

    def update(self, position):
        self._record("update", position)

    def done(self, fail):
        self._record("done", fail)


def progress_scenario(s, cmd):
    s.call("client-Progress", {"handle": "p", "type": "1", "desc": "Counting", "units": "2",
                               "total": "30"})
    s.call("client-Progress", {"handle": "p", "update": "10"})
    s.call("client-Progress", {"handle": "p", "update": "30", "done": "0"})


@pytest.fixture
def progress_server(server):
    server.register("count", progress_scenario)
    return server


def test_server_progress_reaches_the_object(progress_server, z8):
    rec = Recorder()
    z8.progress = rec
    z8.run("count")
    assert rec.calls == [("init", 1), ("desc", "Counting", 2), ("total", 30), ("update", 10),
                         ("update", 30), ("done", 1)]


@pytest.mark.parametrize("fail_in, printed", [
    ("update", "Exception thrown in update"),
    ("desc", "Exception thrown in setDescription"),
])
def test_a_failing_callback_ends_the_command_with_its_exception(progress_server, z8, capfd,
                                                                fail_in, printed):
    rec = Recorder(fail_in)
    z8.progress = rec
    with pytest.raises(ValueError, match="no " + fail_in):
        z8.run("count")
    assert printed in capfd.readouterr().out
    # Nothing more is called once a callback has raised.
    assert rec.calls[-1][0] == fail_in


def test_a_failing_init_is_printed_and_the_command_goes_on(progress_server, z8, capfd):
    rec = Recorder("init")
    z8.progress = rec
    z8.run("count")
    out = capfd.readouterr()
    assert "Exception thrown in init" in out.out
    assert "ValueError: no init" in out.err
    assert rec.calls[-1] == ("done", 1)
