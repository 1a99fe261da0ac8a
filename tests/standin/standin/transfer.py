# Parallel file transfer: a command asks the client (client-ReceiveFiles) for extra connections,
# each running "transmit" with the command's token, and the stand-in delivers the command's files
# over all of them at once from one shared queue; the command ends when the client is done.

import threading
import time
import uuid
import weakref

from . import workspace

TRANSFER_SUBCODE = 904      # sub-code of the stand-in's transfer messages (subsystem 7)
FAILED_REPLY = "dm-ReceiveFilesFailed"

_registries = weakref.WeakKeyDictionary()
_registries_lock = threading.Lock()


class Entry:
    """One file of a transfer: its depot name, its workspace path, and what it is (a
    DepotFile for files sent; None for files the client sends back)."""

    def __init__(self, name, path, file=None):
        self.name = name
        self.path = path
        self.file = file


class Worker:
    """One "transmit" connection: its number and the command's arguments (texts)."""

    def __init__(self, conn, args):
        self.conn = conn
        self.args = args


class Job:
    """The files of one parallel transfer and what became of them. Workers take files from
    the queue in batches; `sender(session, entry)` delivers one (the default sends the depot
    file and asks the client whether it arrived) and returns True when it did."""

    def __init__(self, token, entries, *, threads=1, delay=0.0, stall=(), fail=(),
                 sender=None):
        self.token = token
        self.entries = list(entries)
        self.threads = threads        # the worker connections asked for
        self.delay = delay            # seconds slept before each file
        self.stall = set(stall)       # names sent in part, then the connection is held
        self.fail = set(fail)         # names answered with an error instead of the file
        self.sender = sender or send_entry
        self.lock = threading.Condition()
        self.next = 0
        self.done = []                # names delivered
        self.failed = []              # names not delivered
        self.workers = []

    def take(self, count):
        with self.lock:
            batch = self.entries[self.next:self.next + count]
            self.next += len(batch)
            return batch

    def settle(self, entry, ok):
        with self.lock:
            (self.done if ok else self.failed).append(entry.name)

    def join(self, worker):
        with self.lock:
            self.workers.append(worker)
            self.lock.notify_all()

    def wait_for_workers(self, timeout=30.0):
        """Waits until every worker connection asked for has started transmitting."""
        with self.lock:
            return self.lock.wait_for(lambda: len(self.workers) >= self.threads, timeout)


class Registry:
    """The running transfers of one server, by token."""

    def __init__(self):
        self._lock = threading.Lock()
        self._jobs = {}

    def put(self, job):
        with self._lock:
            self._jobs[job.token] = job

    def get(self, token):
        with self._lock:
            return self._jobs.get(token)

    def remove(self, token):
        with self._lock:
            self._jobs.pop(token, None)


def registry(server):
    """The server's running transfers."""
    with _registries_lock:
        return _registries.setdefault(server, Registry())


def send_entry(s, entry):
    """Sends one depot file under a handle of its own and asks the client about it."""
    f = entry.file
    handle = "t-" + entry.name
    s.info("%s - transmitting %s" % (entry.name, entry.path))
    workspace.send_file(s, entry.path, f.content, type=f.type, handle=handle, time=f.time,
                        perms="rw" if f.writable else None)
    return workspace.ack(s, handle=handle).func == "dm-Synced"


def receive_entry(s, entry):
    """Has the client send one workspace file; its content goes into the depot."""
    got = workspace.receive_file(s, entry.path, handle="t-" + entry.name)
    if got.final is None or got.final.func != "dm-SubmitFile":
        return False
    s.server.depot.put(entry.name, workspace.DepotFile("0", got.content))
    s.info("%s - received %d bytes" % (entry.name, len(got.content)))
    return True


def _stall(s, job, entry):
    """Sends the first half of the file and, once every worker of the transfer has
    started, says so; then holds the connection until the client gives up on it."""
    f = entry.file
    handle = "t-" + entry.name
    s.call("client-OpenFile", [("path", entry.path), ("handle", handle), ("type", f.type)])
    s.call("client-WriteFile", [("handle", handle),
                                ("data", f.content[:max(1, len(f.content) // 2)])])
    s.flush()
    job.wait_for_workers()
    s.info("%s - stalled" % entry.name)
    s.flush()
    s.wait_for("dm-NeverSent")


def run(s, cmd, entries, *, threads, token=None, peer=None, confirm=FAILED_REPLY,
        variables=(), delay=0.0, stall=(), fail=(), sender=None, client_send=False):
    """Runs a parallel transfer of entries from a command: client-ReceiveFiles with the
    token, "peer" (threads, or the text given as peer) and the variables given, then a fence.
    Returns (job, answer): answer is the client's failure reply or None."""
    token = token or uuid.uuid4().hex
    job = Job(token, entries, threads=threads, delay=delay, stall=stall, fail=fail,
              sender=sender or (receive_entry if client_send else send_entry))
    transfers = registry(s.server)
    transfers.put(job)
    try:
        items = [("token", token), ("peer", threads if peer is None else peer)]
        items += list(variables)
        if client_send:
            items.append(("clientSend", ""))
        if confirm:
            items.append(("confirm", confirm))
        got = workspace.call_fenced(s, "client-ReceiveFiles", items, [confirm])
    finally:
        transfers.remove(token)
    return job, (got[0] if got else None)


def _job_of(s, cmd):
    token = next((a[2:] for a in cmd.args if a.startswith("-t")), None)
    job = registry(s.server).get(token) if token is not None else None
    if job is None:
        s.error("Unknown transfer token %token%.", {"token": token or ""},
                subcode=TRANSFER_SUBCODE)
    return job


def transmit(s, cmd):
    """transmit -tTOKEN [-bCOUNT] [-sSIZE] [-r] [-p]: a worker connection of the transfer
    with that token; takes COUNT files at a time (default 1) until none are left."""
    job = _job_of(s, cmd)
    if job is None:
        return
    job.join(Worker(s.conn, list(cmd.args)))
    batch = 1
    for a in cmd.args:
        if a.startswith("-b") and a[2:].isdigit() and int(a[2:]) > 0:
            batch = int(a[2:])
    while True:
        entries = job.take(batch)
        if not entries:
            return
        for entry in entries:
            if job.delay:
                time.sleep(job.delay)
            if entry.name in job.fail:
                job.settle(entry, False)
                s.error("%name% - cannot be transmitted.", {"name": entry.name},
                        subcode=TRANSFER_SUBCODE)
                continue
            if entry.name in job.stall:
                job.settle(entry, False)
                _stall(s, job, entry)
                continue
            ok = False
            try:
                ok = job.sender(s, entry)
            finally:
                job.settle(entry, ok)


def _names(s, cmd, names):
    depot = s.server.depot
    out = []
    for name in names or depot.names():
        f = depot.get(name)
        if f is None:
            workspace._fail(s, "%name% - no such file.", {"name": name})
        out.append(Entry(name, workspace._path(s, cmd, name), f))
    return out


@workspace._command
def psync(s, cmd):
    """psync [--threads N] [--peer TEXT] [--token T] [--batch N] [--scan N] [--publish]
    [--app NAME] [--proxyload] [--proxyverbose] [--no-confirm] [--delay MS] [--stall NAME]
    [--fail NAME] [NAME...]: delivers the depot files (all when no names) over N worker
    connections (client-ReceiveFiles); then "N file(s) synced." or "Sync failed."."""
    usage = ("psync [--threads N] [--peer TEXT] [--token T] [--batch N] [--scan N] "
             "[--publish] [--app NAME] [--proxyload] [--proxyverbose] [--no-confirm] "
             "[--delay MS] [--stall NAME] [--fail NAME] [NAME...]")
    opts, names, stall, fail = _parse(s, cmd, usage)
    job, answer = run(s, cmd, _names(s, cmd, names), stall=stall, fail=fail, **opts)
    report(s, job, answer, "synced")


@workspace._command
def psubmit(s, cmd):
    """psubmit [--threads N] ... NAME...: the client sends the workspace files over N worker
    connections ("clientSend"); each goes into the depot."""
    usage = "psubmit [--threads N] [--token T] [--batch N] [--no-confirm] NAME..."
    opts, names, _, _ = _parse(s, cmd, usage)
    if not names:
        workspace._fail(s, "Usage: %usage%", {"usage": usage})
    entries = [Entry(n, workspace._path(s, cmd, n)) for n in names]
    job, answer = run(s, cmd, entries, client_send=True, **opts)
    report(s, job, answer, "submitted")


_FLAGS = ("--publish", "--proxyload", "--proxyverbose", "--no-confirm")
_VALUED = ("--threads", "--peer", "--token", "--batch", "--scan", "--app", "--delay")
_REPEATED = ("--stall", "--fail")


def _parse(s, cmd, usage):
    """Options before names ("--" ends them); --stall and --fail may repeat."""
    opts, repeated, args = {}, {k: [] for k in _REPEATED}, list(cmd.args)
    while args and args[0].startswith("--"):
        a = args.pop(0)
        if a == "--":
            break
        if a in _FLAGS:
            opts[a] = True
        elif a in _VALUED + _REPEATED and args:
            value = args.pop(0)
            if a in _REPEATED:
                repeated[a].append(value)
            else:
                opts[a] = value
        else:
            workspace._fail(s, "Usage: %usage%", {"usage": usage})
    variables = [(name, opts[o]) for o, name in (("--batch", "blockCount"),
                                                 ("--scan", "scanSize")) if o in opts]
    variables += [(name, "") for o, name in (("--publish", "doPublish"),
                                             ("--proxyload", "proxyload"),
                                             ("--proxyverbose", "proxyverbose")) if o in opts]
    if "--app" in opts:
        variables.append(("app", opts["--app"]))
    run_opts = {
        "threads": workspace._number(s, opts.get("--threads", "1"), usage),
        "peer": opts.get("--peer"),
        "token": opts.get("--token"),
        "confirm": None if "--no-confirm" in opts else FAILED_REPLY,
        "variables": variables,
        "delay": workspace._number(s, opts.get("--delay", "0"), usage) / 1000.0,
    }
    return run_opts, args, repeated["--stall"], repeated["--fail"]


def report(s, job, answer, verb):
    """The command's verdict: "N file(s) <verb>." when every file arrived and the client
    did not answer a failure, else the error "Sync failed."."""
    missing = len(job.entries) - len(job.done)
    if answer is not None or job.failed or missing:
        s.error("Sync failed.", subcode=workspace.WORKSPACE_SUBCODE)
    else:
        s.info("%d file(s) %s." % (len(job.done), verb))


COMMANDS = {
    "psync": psync,
    "psubmit": psubmit,
    "transmit": transmit,
}
