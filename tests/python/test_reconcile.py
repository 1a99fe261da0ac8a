# Reconcile through the Python binding: the stand-in reconciles the adapter's workspace with its
# depot, and the adapter's ignore_file keeps ignored files out of the add walk.
import Z8
from standin.workspace import DepotFile


def test_reconcile_reports_each_kind_of_file(server, tmp_path):
    ws = tmp_path / "ws"
    (ws / "d").mkdir(parents=True)
    (ws / "same.txt").write_text("same\n")
    (ws / "changed.txt").write_text("changed\n")
    (ws / "d" / "moved.txt").write_text("moved away\n")
    (ws / "new.c").write_text("int x;\n")
    (ws / "new.o").write_bytes(b"\0")
    (ws / ".z8ignore").write_text("*.o\n.z8ignore\n")
    server.depot.put("same.txt", DepotFile("0", b"same\n"))
    server.depot.put("changed.txt", DepotFile("0", b"original\n"))
    server.depot.put("gone.txt", DepotFile("0", b"moved away\n"))
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws),
              ignore_file=".z8ignore")
    a.connect()
    try:
        out = a.run("reconcile")
    finally:
        a.disconnect()
    assert out == [
        "changed.txt - changed",
        "gone.txt - missing",
        "same.txt - same",
        "d/moved.txt - added size=11",
        "new.c - added size=7",
        "batches: 2",
        "gone.txt - moved to d/moved.txt (exact)",
    ]
