# Command line of the stand-in server: TCP on loopback (the port on the first line of
# standard output) or one connection over standard input and output.

import argparse
import importlib
import importlib.util
import os
import signal
import ssl
import sys
import threading

from .server import StandinServer


def load_module(ref):
    """A module by file path (ending in .py) or by dotted name."""
    if ref.endswith(".py"):
        name = "standin_scenarios_" + os.path.splitext(os.path.basename(ref))[0]
        found = importlib.util.spec_from_file_location(name, ref)
        if found is None:
            raise SystemExit("standin: cannot load %s" % ref)
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
        return module
    return importlib.import_module(ref)


def parse_args(argv):
    p = argparse.ArgumentParser(prog="serve.py", description="Stand-in versioning server.")
    mode = p.add_mutually_exclusive_group()
    mode.add_argument("--stdio", action="store_true",
                      help="serve one connection over standard input and output")
    mode.add_argument("--listen", default="127.0.0.1", metavar="HOST",
                      help="loopback address to listen on (127.0.0.1, ::1 or localhost)")
    p.add_argument("--scenarios", action="append", default=[], metavar="MODULE",
                   help="file.py or dotted module with SCENARIOS and/or register(server)")
    p.add_argument("--command", action="append", default=[], metavar="NAME=MODULE:FUNC",
                   help="serve command NAME with FUNC from MODULE (file.py or dotted)")
    p.add_argument("--no-builtins", action="store_true", help="leave out the built-in commands")
    p.add_argument("--record", metavar="FILE", help="append every client message as a JSON line")
    p.add_argument("--compress", action="store_true",
                   help="turn compression on at the start of every connection's first command")
    p.add_argument("--no-flow-control", action="store_true",
                   help="send no flush1 of the stand-in's own")
    p.add_argument("--lowmark", type=int, default=700)
    p.add_argument("--himark", type=int, default=2000)
    p.add_argument("--protocol", action="append", default=[], metavar="NAME=VALUE",
                   help="variable of the server's protocol message; !NAME leaves one out")
    p.add_argument("--timeout", type=float, default=60.0,
                   help="seconds to wait for the client before dropping it")
    p.add_argument("--idle-exit", type=float, default=60.0,
                   help="TCP: exit when no connection was open for this long (0: never)")
    p.add_argument("--max-connections", type=int, default=0,
                   help="TCP: exit after this many connections ended")
    p.add_argument("--exit-on-stdin-eof", action="store_true",
                   help="TCP: exit when standard input reaches its end")
    p.add_argument("--tls-cert", metavar="FILE", help="TCP: serve TLS with this certificate")
    p.add_argument("--tls-key", metavar="FILE", help="private key of --tls-cert")
    p.add_argument("--tls-min", default="1.2", metavar="VERSION",
                   help="lowest TLS version accepted: 1.0, 1.1, 1.2 or 1.3 (default 1.2)")
    p.add_argument("--tls-max", default="1.3", metavar="VERSION",
                   help="highest TLS version accepted (default 1.3)")
    p.add_argument("--send-chunk", type=int, default=0,
                   help="write output in pieces of at most this many bytes")
    p.add_argument("--verbose", action="store_true", help="trace every message on stderr")
    return p.parse_args(argv)


def protocol_overrides(items):
    out = {}
    for item in items:
        if item.startswith("!"):
            out[item[1:]] = None
        else:
            name, _, value = item.partition("=")
            out[name] = value
    return out


TLS_VERSIONS = {"1.0": ssl.TLSVersion.TLSv1, "1.1": ssl.TLSVersion.TLSv1_1,
                "1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}


def tls_context(cert, key, lowest="1.2", highest="1.3"):
    if not cert:
        return None
    if lowest not in TLS_VERSIONS or highest not in TLS_VERSIONS:
        raise SystemExit("standin: TLS versions are 1.0, 1.1, 1.2 or 1.3")
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if lowest < "1.2":
        # The system's security level refuses the old versions unless lowered.
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    ctx.minimum_version = TLS_VERSIONS[lowest]
    ctx.maximum_version = TLS_VERSIONS[highest]
    ctx.load_cert_chain(cert, key)
    return ctx


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    if args.tls_key and not args.tls_cert:
        raise SystemExit("standin: --tls-key needs --tls-cert")
    try:
        server = StandinServer(
            host="127.0.0.1" if args.stdio else args.listen,
            builtins=not args.no_builtins, compress=args.compress,
            flow_control=not args.no_flow_control, lowmark=args.lowmark, himark=args.himark,
            protocol=protocol_overrides(args.protocol), record_path=args.record,
            timeout=args.timeout, tls_context=tls_context(args.tls_cert, args.tls_key, args.tls_min,
                                                   args.tls_max),
            send_chunk=args.send_chunk, verbose=args.verbose)
    except ValueError as e:
        raise SystemExit("standin: %s" % e)
    for ref in args.scenarios:
        server.register_module(load_module(ref))
    for item in args.command:
        name, _, target = item.partition("=")
        modref, _, func = target.rpartition(":")
        if not name or not modref or not func:
            raise SystemExit("standin: --command wants NAME=MODULE:FUNC, not %r" % item)
        server.register(name, getattr(load_module(modref), func))

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if args.stdio:
        signal.signal(signal.SIGINT, signal.SIG_IGN)   # Ctrl-C belongs to the client
        server.serve_stdio(0, 1)
        return 0

    port = server.listen()
    print(port, flush=True)
    stdin_closed = threading.Event()
    if args.exit_on_stdin_eof:
        def watch():
            while os.read(0, 4096):
                pass
            stdin_closed.set()
        threading.Thread(target=watch, daemon=True).start()
    server.serve_forever(max_connections=args.max_connections, idle_exit=args.idle_exit,
                         stop_when=stdin_closed.is_set)
    server.stop(timeout=1.0)
    return 0
