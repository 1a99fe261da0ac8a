# Built-in commands of the stand-in server. Each is handler(session, command); a handler
# that sends no "release" of its own gets one when it returns.

import socket

from . import altsync, forms, merge, reconcile, transfer, wire, workspace

ECHO_SUBCODE = 901
FAIL_SUBCODE = 902


def echo(s, cmd):
    """Each argument back as an info message "%arg%"."""
    for a in cmd.args:
        s.message("%arg%", {"arg": a}, subcode=ECHO_SUBCODE)


def info(s, cmd):
    """Each argument back as client-OutputInfo (level 0)."""
    for a in cmd.args:
        s.info(a)


def tagged(s, cmd):
    """One tagged record per argument: {"arg": argument, "index": its position}."""
    for i, a in enumerate(cmd.args):
        s.tagged({"arg": a, "index": i})


def fail(s, cmd):
    """An error message: the arguments joined by blanks, or "requested failure"."""
    s.error("%text%", {"text": " ".join(cmd.args) or "requested failure"},
            subcode=FAIL_SUBCODE)


def badfunc(s, cmd):
    """Calls a client function that no client has; the client reports it, ends its
    dispatch by itself and gets no "release"."""
    s.call("client-NoSuchFunction", {"data": "x"})
    s.no_release()


def prompt(s, cmd):
    """client-Prompt with the first argument as prompt text (default "Enter: "), waits for
    the answer and sends the answer back as an info message."""
    text = cmd.args[0] if cmd.args else "Enter: "
    reply = s.call_and_wait("client-Prompt", {"data": text, "confirm": "dm-PromptReply"})
    s.message("%arg%", {"arg": reply.raw("data", b"")}, subcode=ECHO_SUBCODE)


def compress(s, cmd):
    """Turns compression on, then echoes the arguments compressed."""
    s.compress()
    echo(s, cmd)


def flush(s, cmd):
    """Sends "flush1" (himark 2000, fseq 760) and echoes the "flush2" answer's himark and
    fseq as one info message "%himark% %fseq%"."""
    reply = s.flush1(himark=2000, fseq=760)
    s.message("%himark% %fseq%", {"himark": reply.raw("himark", b""),
                                   "fseq": reply.raw("fseq", b"")}, subcode=ECHO_SUBCODE)


def bulk(s, cmd):
    """Argument count (default 100) info messages of 100 bytes each, enough to make the
    stand-in's flow control send "flush1" and wait for the answers."""
    count = int(cmd.args[0]) if cmd.args else 100
    for i in range(count):
        s.info(("%06d " % i) + "x" * 93)


def handle_error(s, cmd):
    """client-HandleError with the arguments as one message in the older text form."""
    text = " ".join(cmd.args) or "requested failure"
    s.call("client-HandleError",
           {"data": wire.legacy_error_text(wire.E_FAILED, 0, [("%s", [text])])})


def tls_close(s, cmd):
    """Over TLS: echoes the arguments, then closes TLS (close_notify) with no "release" and
    waits for the client's answering close; records the event "tls-closed" with "answered" or
    the reason it was not."""
    echo(s, cmd)
    s.no_release()
    s.flush()
    sock = s.stream.transport.sock
    try:
        sock.unwrap()
        outcome = "answered"
    except (OSError, ValueError) as e:
        outcome = "not answered: %s" % e
    s.server.add_event(s.conn, "tls-closed", outcome)


def tls_drop(s, cmd):
    """Over TLS: echoes the arguments, then drops the TCP connection without closing TLS."""
    echo(s, cmd)
    s.no_release()
    s.flush()
    s.stream.transport.sock.shutdown(socket.SHUT_RDWR)


SCENARIOS = {
    "echo": echo,
    "info": info,
    "tagged": tagged,
    "fail": fail,
    "badfunc": badfunc,
    "prompt": prompt,
    "compress": compress,
    "flush": flush,
    "bulk": bulk,
    "handleerror": handle_error,
    "tls-close": tls_close,
    "tls-drop": tls_drop,
    **workspace.COMMANDS,
    **transfer.COMMANDS,
    **forms.COMMANDS,
    **merge.COMMANDS,
    **reconcile.COMMANDS,
    **altsync.COMMANDS,
}
