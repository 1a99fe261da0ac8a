"""Stand-in scenarios for the parallel transfer tests: worker connections that a server
misuses, on top of the stand-in's own psync and transmit."""
import time

from standin import transfer, workspace


def pnested(s, cmd):
    """pnested: one worker connection whose server asks it for a parallel transfer of its
    own; what the worker answered is reported as info."""

    def nested(ws, entry):
        got = workspace.call_fenced(ws, "client-ReceiveFiles",
                                    [("token", "inner"), ("peer", "2"),
                                     ("confirm", "dm-NestedFailed")], ["dm-NestedFailed"])
        ws.info("nested answer %s" % (got[0].func if got else "none"))
        return True

    entry = transfer.Entry("nested", workspace._path(s, cmd, "nested"))
    job, answer = transfer.run(s, cmd, [entry], threads=1, token=cmd.args[0], sender=nested)
    transfer.report(s, job, answer, "synced")


def plate(s, cmd):
    """plate TOKEN URL: two worker connections; the one that takes the only file waits until
    the other connection has closed, then asks its client to open URL."""

    def late(ws, entry):
        job = transfer.registry(ws.server).get(cmd.args[0])
        with ws.server.lock:
            ws.server.lock.wait_for(
                lambda: any(e["event"] == "close" and e["conn"] != ws.conn and
                            any(w.conn == e["conn"] for w in job.workers)
                            for e in ws.server.events), 30)
        workspace.call_fenced(ws, "client-OpenUrl", [("url", cmd.args[1])], [])
        return True

    entry = transfer.Entry("late", workspace._path(s, cmd, "late"))
    job, answer = transfer.run(s, cmd, [entry], threads=2, token=cmd.args[0], sender=late)
    transfer.report(s, job, answer, "synced")


def pause(s, cmd):
    """pause SECONDS: answers with one info line after that long."""
    time.sleep(float(cmd.args[0]))
    s.info("paused")


SCENARIOS = {"pnested": pnested, "plate": plate, "pause": pause}
