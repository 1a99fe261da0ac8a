# The personal server of the stand-in: the two modes of the z8d executable (make a server root;
# serve one connection over standard input and output) with the commands that the client's
# personal-server helper runs, and the commands a remote server answers when it is cloned from.
# A personal server keeps its state as JSON in its root, so that it lives across connections.

import json
import os
import sys
import urllib.parse

from . import workspace
from .server import StandinServer

STATE = "standin.json"
E_USAGE = 2


# -- forms as the helper writes them -------------------------------------------------------

def parse_spec(text):
    """Field name -> list of lines, in order: "Name: value" starts a field, tab-indented lines
    continue it."""
    fields, current = {}, None
    for line in text.split("\n"):
        if line.startswith("\t"):
            if current is not None:
                fields[current].append(line[1:])
        elif ":" in line and line[:1].isalpha():
            name, _, value = line.partition(":")
            current = name
            fields[name] = [value.strip()] if value.strip() else []
    return fields


def spec_record(fields):
    """A form as tagged output: list fields indexed (DepotMap0, ...), Description as text."""
    record = {}
    for name, lines in fields.items():
        if name in ("DepotMap", "ArchiveLimits"):
            for i, line in enumerate(lines):
                record["%s%d" % (name, i)] = line
        elif name == "Description":
            record[name] = "".join(line + "\n" for line in lines)
        else:
            record[name] = lines[0] if lines else ""
    record.setdefault("LastPush", "0")
    record["specFormatted"] = ""
    return record


# -- the personal server (z8d) -------------------------------------------------------------

class Personal:
    """The commands of one personal server; the state is saved after every command."""

    def __init__(self, root):
        self.root = root
        with open(os.path.join(root, STATE)) as f:
            self.state = json.load(f)

    def save(self):
        path = os.path.join(self.root, STATE)
        with open(path + ".new", "w") as f:
            json.dump(self.state, f, indent=1, sort_keys=True)
        os.replace(path + ".new", path)

    def register(self, server):
        for name in ("server", "switch", "remote", "fetch", "counter"):
            server.register(name, self._saving(getattr(self, "cmd_" + name)))

    def _saving(self, fn):
        def run(s, cmd):
            self.state.setdefault("commands", []).append([cmd.name] + cmd.args)
            fn(s, cmd)
            self.save()
        return run

    def cmd_server(self, s, cmd):
        if cmd.args != ["-i"]:
            return s.error("Usage: server -i")
        reply = workspace.input_data(s, confirm="dm-SpecIn")
        self.state["server"] = reply.get("data") if reply else None
        s.info("Server %s saved." % self.state["serverid"])

    def cmd_switch(self, s, cmd):
        self.state.setdefault("switches", []).append(cmd.args)
        s.info("%s - switched" % (cmd.args[-1] if cmd.args else "-"))

    def cmd_remote(self, s, cmd):
        remotes = self.state.setdefault("remotes", {})
        if cmd.args == ["-i"]:
            reply = workspace.input_data(s, confirm="dm-SpecIn")
            text = reply.get("data") if reply else ""
            fields = parse_spec(text)
            name = (fields.get("RemoteID") or ["?"])[0]
            remotes[name] = {"text": text, "fields": fields}
            s.info("Remote %s saved." % name)
        elif len(cmd.args) == 2 and cmd.args[0] == "-o" and cmd.args[1] in remotes:
            record = spec_record(remotes[cmd.args[1]]["fields"])
            record.update(json.loads(os.environ.get("Z8D_SPEC_EXTRA", "{}")))
            s.tagged(record)
        else:
            s.error("Usage: remote -i | remote -o NAME")

    def cmd_fetch(self, s, cmd):
        """Asks the origin's server for its changes (the remote's "changes" command) and keeps
        them; reports how many came."""
        origin = self.state.get("remotes", {}).get("origin")
        if not origin:
            return s.error("No remote origin.")
        address = origin["fields"]["Address"][0]
        host, _, port = address.rpartition(":")
        sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        from miniclient import MiniClient
        client = MiniClient.tcp(int(port), host or "127.0.0.1")
        try:
            args = list(cmd.args) + origin["fields"].get("DepotMap", [])
            got = client.run("changes", args=args)
        finally:
            client.close()
        changes = [(int(v[b"change"]), int(v[b"files"])) for func, v, _ in got
                   if func == "client-FstatInfo"]
        self.state["fetched"] = changes
        self.state.setdefault("counters", {})["maxCommitChange"] = max(
            [c for c, _ in changes], default=0)
        s.tagged({"changeCount": len(changes), "totalFileCount": sum(f for _, f in changes)})

    def cmd_counter(self, s, cmd):
        name = cmd.args[0] if cmd.args else ""
        value = self.state.get("counters", {}).get(name, 0)
        s.tagged({"counter": name, "value": str(value)})


def init_root(argv):
    """z8d -r ROOT (-xn | -xne | -xnn) -u USER -C0|-C1|-C2 -q -Joff: makes the root and the
    state. Any other argument is refused, so that a test sees exactly what the helper ran."""
    opts, i = {}, 0
    while i < len(argv):
        a = argv[i]
        if a in ("-r", "-u") and i + 1 < len(argv):
            opts[a] = argv[i + 1]
            i += 2
            continue
        if a in ("-xn", "-xne", "-xnn"):
            opts["mode"] = a
        elif a in ("-C0", "-C1", "-C2"):
            opts["case"] = a
        elif a in ("-q", "-Joff"):
            opts[a] = True
        else:
            print("z8d: unexpected argument %r" % a)
            return E_USAGE
        i += 1
    if "-r" not in opts or "-u" not in opts or "mode" not in opts or "case" not in opts:
        print("z8d: missing arguments")
        return E_USAGE
    if os.environ.get("Z8D_FAIL"):
        print(os.environ["Z8D_FAIL"])
        return 1
    root = opts["-r"]
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "server.id")) as f:
        server_id = f.read().strip()
    user = opts["-u"]
    if opts["mode"] == "-xne":
        user = urllib.parse.unquote(user)
    state = {"unicode": opts["mode"] != "-xnn", "case": opts["case"], "user": user,
             "serverid": server_id}
    with open(os.path.join(root, STATE), "w") as f:
        json.dump(state, f, indent=1, sort_keys=True)
    return 0


def serve(argv):
    """z8d -i -J off -r ROOT: one connection over standard input and output."""
    if len(argv) != 5 or argv[:4] != ["-i", "-J", "off", "-r"]:
        sys.stderr.write("z8d: unexpected arguments %r\n" % argv)
        return E_USAGE
    personal = Personal(argv[4])
    protocol = {}
    if personal.state["unicode"]:
        protocol["unicode"] = ""
    if personal.state["case"] == "-C1":
        protocol["nocase"] = ""
    server = StandinServer(builtins=False, protocol=protocol,
                           record_path=os.environ.get("Z8D_SERVE_RECORD"))
    personal.register(server)
    server.serve_stdio(0, 1)
    return 0


def main(argv):
    record = os.environ.get("Z8D_RECORD")
    if record:
        with open(record, "a") as f:
            f.write(json.dumps(argv) + "\n")
    if "-i" in argv:
        return serve(argv)
    return init_root(argv)


# -- a remote server to clone from ---------------------------------------------------------

class Remote:
    """What a remote server answers to the helper: "info" (case handling, Unicode, allowFetch),
    "remotes -E NAME", "remote -o NAME", "login -s", and "changes", which a personal server's
    fetch asks for. specs: name -> {field: [lines]}; changes: [(change, file count)]."""

    def __init__(self, specs=None, allow_fetch="2", case="sensitive", unicode=False,
                 logged_in=True, changes=()):
        self.specs = dict(specs or {})
        self.allow_fetch = allow_fetch
        self.case = case
        self.unicode = unicode
        self.logged_in = logged_in
        self.changes = list(changes)

    def register(self, server):
        for name in ("info", "remotes", "remote", "login", "changes"):
            server.register(name, getattr(self, "cmd_" + name))

    def cmd_info(self, s, cmd):
        record = {"serverVersion": "standin", "caseHandling": self.case}
        if self.allow_fetch is not None:
            record["allowFetch"] = self.allow_fetch
        if self.unicode:
            record["unicode"] = "enabled"
        s.tagged(record)

    def cmd_remotes(self, s, cmd):
        if not self.logged_in:
            return s.error("Quarlane password (Z8PASSWD) invalid or unset.")
        wanted = cmd.args[1] if cmd.args[:1] == ["-E"] and len(cmd.args) > 1 else None
        for name in sorted(self.specs):
            if wanted is None or name == wanted:
                s.tagged({"RemoteID": name, "Address": "elsewhere:1666"})

    def cmd_remote(self, s, cmd):
        if len(cmd.args) == 2 and cmd.args[0] == "-o" and cmd.args[1] in self.specs:
            s.tagged(spec_record(self.specs[cmd.args[1]]))
        else:
            s.error("Usage: remote -o NAME")

    def cmd_login(self, s, cmd):
        if not self.logged_in:
            return s.error("Your session has expired, please login again.")
        s.info("User is logged in.")

    def cmd_changes(self, s, cmd):
        changes = self.changes
        if cmd.args[:1] == ["-m"]:
            changes = changes[-int(cmd.args[1]):]
        for change, files in changes:
            s.tagged({"change": change, "files": files})
