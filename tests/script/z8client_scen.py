# Stand-in commands for the script client's tests (with --scenarios).

from standin import workspace


def wsdiff(s, cmd):
    """wsdiff NAME THEIRS TYPE [FLAGS]: the built-in diff of CWD/NAME against THEIRS."""
    name, theirs, ftype = cmd.args[0], cmd.args[1], cmd.args[2]
    flags = cmd.args[3] if len(cmd.args) > 3 else None
    workspace.send_file(s, cmd.vars["cwd"] + "/" + name, theirs, mode="diff", type=ftype,
                        diffFlags=flags)
    workspace.ack(s)


SCENARIOS = {"wsdiff": wsdiff}
