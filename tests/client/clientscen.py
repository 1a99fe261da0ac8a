# Stand-in scenarios for the client connection tests: commands that succeed quietly, leave
# output behind a client-side fatal error, or drop the connection in the middle of a command.


def ok(session, command):
    pass


def leftover(session, command):
    # The client cannot run this function, so it gives up on the command; the message after it
    # must never reach the client's next command.
    session.call("client-NoSuchFunction")
    session.message("leftover output")


def drop(session, command):
    session.message("before the drop")
    session.flush()
    session.no_release()
    session.final = True  # ends the connection without a release


SCENARIOS = {"ok": ok, "help": ok, "trustx": ok, "discover": ok, "leftover": leftover,
             "drop": drop}
