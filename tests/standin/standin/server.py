# The stand-in versioning server: accepts client connections on loopback or serves its own
# standard input and output, answers the built-in functions, runs a scenario for each
# command the client sends, and records every message the client sent.

import ipaddress
import json
import socket
import sys
import threading
import time
import traceback

from . import wire
from .stream import FdTransport, FrameStream, SocketTransport, StreamTimeout
from .forms import FormStore
from .workspace import Depot

# Messages the stand-in raises itself. Codes are (subsystem, sub-code, generic).
UNKNOWN_COMMAND = (wire.code_word(wire.E_FAILED, 7, 1, generic=1),
                   "Unknown command.  Try '%'z8 help'%' for info.")
SCENARIO_FAILED = (wire.code_word(wire.E_FAILED, 7, 900, generic=0, argc=2),
                   "Stand-in scenario %command% failed: %error%")

DEFAULT_PROTOCOL = {"server2": "51", "xfiles": "7", "security": "0", "extensionsEnabled": "1"}

# Functions every connection understands; they take no part in flow-control counting.
BUILTIN_FUNCS = ("compress1", "compress2", "echo", "flush1", "flush2", "protocol",
                 "release", "release2")


class ClientGone(Exception):
    """The client ended the connection (end of stream or "release2") while a scenario
    still expected something from it."""


class Command:
    """A command as the client sent it: "user-" + name, positional arguments, variables.
    Texts are UTF-8 decoded with surrogateescape, so bytes that are not UTF-8 survive
    being sent back; raw_args keeps the bytes."""

    def __init__(self, message):
        self.message = message
        self.name = message.func[len("user-"):]
        self.args = message.text_args
        self.raw_args = list(message.args)
        self.vars = {k: message.get(k) for k in message.vars if k != "func"}

    def __repr__(self):
        return "Command(%r, args=%r)" % (self.name, self.args)


class Session:
    """One client connection. Scenarios receive it as their context and drive the client
    with it: call client functions, wait for the client's replies, end the command."""

    def __init__(self, server, stream, conn_id, peer):
        self.server = server
        self.stream = stream
        self.conn = conn_id
        self.peer = peer
        self.client_protocol = None       # the client's "protocol" message
        self.protocol_sent = False
        self.command = None               # the command being served
        self.inbox = []                   # messages read while waiting for another one
        self.released = False             # this command's release already sent
        self.skip_release = False
        self.final = False                # the client sent "release2"
        # Sending half of flow control, as a peer that counts what it sends.
        self.flow_control = server.flow_control
        self.lowmark = server.lowmark
        self.himark = server.himark
        self.sent_since_flush = 0
        self.sent_outstanding = 0

    # -- calls to the client -------------------------------------------------

    def call(self, func, variables=None, args=(), **named):
        """Invokes func on the client with named variables (a mapping or (name, value)
        pairs, plus keyword variables) and positional arguments. Buffered: the bytes leave
        before the next read, at the end of the command, or on flush()."""
        items = list(variables.items() if hasattr(variables, "items") else (variables or ()))
        items += list(named.items())
        body = wire.encode_body(func, items, args)
        self.stream.write_frame(body)
        self.server.trace("conn %d send %s (%d bytes)" % (self.conn, func, len(body) + 5))
        if func in ("release", "release2"):
            self.released = True
        if self.flow_control and func not in BUILTIN_FUNCS:
            self._count_sent(len(body) + wire.HEADER_SIZE)

    def message(self, fmt, args=None, severity=wire.E_INFO, subsystem=7, subcode=0,
                generic=0):
        """client-Message with one message: fmt is its format (%name% variables), args
        the values of those variables."""
        argc = min(len(args or ()), 15)
        code = wire.code_word(severity, subsystem, subcode, generic, argc)
        self.call("client-Message", wire.error_vars([(code, fmt)], args))

    def error(self, fmt, args=None, **kw):
        self.message(fmt, args, severity=kw.pop("severity", wire.E_FAILED), **kw)

    def messages(self, messages, args=None):
        """client-Message carrying several messages: (code word, format) pairs."""
        self.call("client-Message", wire.error_vars(messages, args))

    def info(self, data, level="0"):
        self.call("client-OutputInfo", {"data": data, "level": level})

    def text(self, data):
        self.call("client-OutputText", {"data": data})

    def binary(self, data):
        self.call("client-OutputBinary", {"data": data})

    def tagged(self, record):
        """One tagged record (client-FstatInfo) from a mapping or (name, value) pairs."""
        self.call("client-FstatInfo", record)

    def output_error(self, data, warning=False):
        self.call("client-OutputError", {"data": data, **({"warning": ""} if warning else {})})

    def release(self):
        self.call("release")

    def release2(self):
        self.call("release2")

    def no_release(self):
        """Ends the command without a "release" (after a call that makes the client end
        its dispatch itself, such as a function it does not know)."""
        self.skip_release = True

    def send_raw(self, data):
        """Puts bytes on the stream as they are (broken frames for the client's tests)."""
        self.stream.write(bytes(data))

    def flush(self):
        self.stream.flush()

    def compress(self):
        """Switches both directions to raw deflate: "compress1" goes out plain and
        everything after it is deflated; the client's "compress2" answer is read by the
        next wait and turns inflating on."""
        self.call("compress1")
        self.stream.start_send_compression()

    def flush1(self, himark=None, fseq=None, **extra):
        """Sends "flush1" and waits for the client's "flush2"; returns that message."""
        variables = {"himark": self.himark if himark is None else himark,
                     "fseq": 0 if fseq is None else fseq, **extra}
        self.call("flush1", variables)
        return self.wait_for("flush2")

    def call_and_wait(self, func, variables=None, args=(), reply=None, **named):
        """Calls func and waits for the client's answer, whose function name the call
        passes as "confirm" (or "decline"): the client invokes that name back."""
        items = dict(variables or {}, **named)
        names = [reply] if reply else [items[k] for k in ("confirm", "decline") if k in items]
        if not names:
            raise ValueError("call_and_wait needs a confirm/decline variable or reply=")
        self.call(func, items, args)
        return self.wait_for(*[n.decode() if isinstance(n, bytes) else str(n) for n in names])

    def wait_for(self, *funcs):
        """Reads until the client invokes one of funcs and returns that message.
        Built-in functions are answered meanwhile; other messages (a pipelined command)
        are kept for later."""
        for i, msg in enumerate(self.inbox):
            if msg.func in funcs:
                return self.inbox.pop(i)
        while True:
            msg = self._read()
            if msg is None:
                raise ClientGone("the client closed the connection while the stand-in "
                                 "waited for %s" % " or ".join(funcs))
            if msg.func in funcs:
                return msg
            if not self._builtin(msg):
                self.inbox.append(msg)
            if self.final:
                raise ClientGone("the client sent release2 while the stand-in waited for "
                                 "%s" % " or ".join(funcs))

    # -- flow control -----------------------------------------------------------

    def _count_sent(self, n):
        self.sent_since_flush += n
        self.sent_outstanding += n
        if self.sent_since_flush <= self.lowmark:
            return
        self.sent_since_flush += 60
        self.sent_outstanding += 60
        fseq = self.sent_since_flush
        self.sent_since_flush = 0
        self.stream.write_frame(wire.encode_body("flush1", {"himark": self.himark, "fseq": fseq}))
        while self.sent_outstanding > self.himark:
            msg = self._read()
            if msg is None:
                raise ClientGone("the client closed the connection while the stand-in "
                                 "waited for flush2")
            if not self._builtin(msg):
                self.inbox.append(msg)
            if self.final:
                raise ClientGone("the client sent release2 while the stand-in waited "
                                 "for flush2")

    # -- receiving ------------------------------------------------------------

    def _read(self):
        body = self.stream.read_frame()
        if body is None:
            return None
        msg = wire.parse_body(body, self.conn)
        self.server.trace("conn %d recv %s" % (self.conn, msg.func))
        self.server.add_record(msg)
        return msg

    def _builtin(self, msg):
        """Answers a built-in function; False when msg is not one."""
        f = msg.func
        if f == "flush1":
            copy = [(k, v) for k, v in msg.records if k not in ("", "func", "data")]
            self.stream.write_frame(wire.encode_body("flush2", copy))
        elif f == "flush2":
            if "fseq" in msg:
                try:
                    self.sent_outstanding -= int(msg.get("fseq"))
                except ValueError:
                    raise wire.WireError("flush2 with a bad fseq: %r" % msg.raw("fseq")) from None
        elif f == "compress1":
            self.stream.start_receive_compression()
            self.stream.write_frame(wire.encode_body("compress2"))
            self.stream.start_send_compression()
        elif f == "compress2":
            self.stream.start_receive_compression()
        elif f == "protocol":
            self.client_protocol = msg
            self._send_protocol()
        elif f == "release2":
            self.final = True
        elif f in ("echo", "release"):
            pass
        else:
            return False
        return True

    def _send_protocol(self):
        if not self.protocol_sent:
            self.protocol_sent = True
            self.call("protocol", self.server.protocol)

    # -- serving ----------------------------------------------------------------

    def serve(self):
        while not self.final:
            msg = self.inbox.pop(0) if self.inbox else self._read()
            if msg is None:
                return
            if self._builtin(msg):
                continue
            if msg.func.startswith("user-"):
                self._run_command(Command(msg))
            else:
                self.server.add_event(self.conn, "unexpected", "unexpected call %s" % msg.func)

    def _run_command(self, cmd):
        self._send_protocol()
        self.command = cmd
        self.released = False
        self.skip_release = False
        handler = self.server.lookup(cmd.name)
        if self.server.compress_all and self.stream.deflater is None:
            self.compress()
        try:
            handler(self, cmd)
        except (ClientGone, wire.WireError, StreamTimeout, OSError):
            raise
        except Exception as e:  # a broken scenario: tell the test through the client
            self.server.add_event(self.conn, "scenario-error", traceback.format_exc())
            self.messages([SCENARIO_FAILED], {"command": cmd.name, "error": repr(e)})
        if not self.released and not self.skip_release:
            self.release()
        self.stream.flush()
        self.command = None


def unknown_command(session, cmd):
    code, fmt = UNKNOWN_COMMAND
    session.messages([(code, fmt)])


def _is_loopback(host):
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def _remember_server_name(sock, server_name, context):
    sock.z8_server_name = server_name


class StandinServer:
    """The server: scenarios by command name, the record of what clients sent, and the
    transports. Use start()/stop() (or a with block) for TCP in a thread, or serve_stdio()
    to serve one connection over standard input and output."""

    def __init__(self, scenarios=None, *, host="127.0.0.1", builtins=True, compress=False,
                 flow_control=True, lowmark=700, himark=2000, protocol=None,
                 record_path=None, timeout=60.0, tls_context=None, send_chunk=0,
                 verbose=False):
        if host == "localhost":
            host = "127.0.0.1"
        if not _is_loopback(host):
            raise ValueError("the stand-in listens on loopback only, not %r" % host)
        self.host = host
        self.compress_all = compress
        self.flow_control = flow_control
        self.lowmark = lowmark
        self.himark = himark
        self.protocol = dict(DEFAULT_PROTOCOL)
        for name, value in (protocol or {}).items():
            if value is None:
                self.protocol.pop(name, None)
            else:
                self.protocol[name] = value
        self.timeout = timeout
        self.tls_context = tls_context    # an ssl.SSLContext for the server side, or None
        if tls_context is not None:
            # Remembers the server name each client asked for, for the "tls" event.
            tls_context.sni_callback = _remember_server_name
        self.send_chunk = send_chunk
        self.verbose = verbose
        self.scenarios = {}
        if builtins:
            from . import scenarios as builtin
            self.scenarios.update(builtin.SCENARIOS)
        self.scenarios.update(scenarios or {})
        self.depot = Depot()              # files by name, shared by all connections
        self.forms = FormStore()          # forms by type and name, shared likewise
        self.record = []                  # every Message any client sent, in order
        self.events = []                  # connection events: dicts with conn, event, text
        self.lock = threading.Condition()
        self.record_file = open(record_path, "a", encoding="utf-8") if record_path else None
        self.listener = None
        self.port = None
        self.connections = 0
        self.closed_connections = 0
        self.last_activity = time.monotonic()
        self._threads = []
        self._streams = set()
        self._stopping = False

    # -- scenarios --------------------------------------------------------------

    def register(self, name, handler):
        """Serves the command name with handler(session, command); "*" serves every
        command that has no handler of its own."""
        with self.lock:
            self.scenarios[name] = handler

    def register_module(self, module):
        """Takes a module's SCENARIOS mapping and calls its register(server), if any."""
        for name, handler in getattr(module, "SCENARIOS", {}).items():
            self.register(name, handler)
        if callable(getattr(module, "register", None)):
            module.register(self)

    def lookup(self, name):
        with self.lock:
            return self.scenarios.get(name) or self.scenarios.get("*") or unknown_command

    # -- the record -------------------------------------------------------------

    def _write_line(self, obj):
        if self.record_file:
            self.record_file.write(json.dumps(obj, ensure_ascii=False) + "\n")
            self.record_file.flush()

    def add_record(self, msg):
        with self.lock:
            self.record.append(msg)
            self.last_activity = time.monotonic()
            self._write_line(msg.to_json())
            self.lock.notify_all()

    def add_event(self, conn, event, text=""):
        entry = {"conn": conn, "event": event, "text": text}
        with self.lock:
            self.events.append(entry)
            self._write_line(entry)
            self.lock.notify_all()
        if event not in ("connect", "close"):
            self.trace("conn %d %s: %s" % (conn, event, text), always=True)

    def trace(self, text, always=False):
        if self.verbose or always:
            print("standin: " + text.rstrip(), file=sys.stderr, flush=True)

    def calls(self, func=None, conn=None):
        """The recorded messages, optionally only those calling func / on one connection."""
        with self.lock:
            return [m for m in self.record
                    if (func is None or m.func == func) and (conn is None or m.conn == conn)]

    def commands(self):
        """The recorded command messages ("user-..."), in order."""
        with self.lock:
            return [m for m in self.record if m.func and m.func.startswith("user-")]

    def wait_closed(self, count=1, timeout=60.0):
        """Waits until count connections have ended; True when they have."""
        with self.lock:
            return self.lock.wait_for(lambda: self.closed_connections >= count, timeout)

    # -- connections ------------------------------------------------------------

    def _serve_connection(self, stream, peer, tls=None):
        with self.lock:
            self.connections += 1
            conn = self.connections
        self.add_event(conn, "connect", peer)
        if tls is not None:
            self.add_event(conn, "tls", tls)
        session = Session(self, stream, conn, peer)
        with self.lock:
            self._streams.add(stream)
        try:
            session.serve()
            session.stream.flush()
        except wire.WireError as e:
            self.add_event(conn, "protocol-error", str(e))
        except ClientGone as e:
            self.add_event(conn, "client-gone", str(e))
        except StreamTimeout as e:
            self.add_event(conn, "timeout", str(e))
        except OSError as e:
            self.add_event(conn, "io-error", str(e))
        finally:
            with self.lock:
                self._streams.discard(stream)
            try:
                stream.close()
            except OSError:
                pass
            self.add_event(conn, "close", "")
            with self.lock:
                self.closed_connections += 1
                self.last_activity = time.monotonic()
                self.lock.notify_all()

    def serve_stdio(self, rfd=0, wfd=1):
        """Serves one connection over two descriptors (a client that spawned the
        stand-in through an "rsh:" port)."""
        stream = FrameStream(FdTransport(rfd, wfd, self.timeout), self.send_chunk)
        self._serve_connection(stream, "stdio")

    def listen(self):
        family = socket.AF_INET6 if ":" in self.host else socket.AF_INET
        sock = socket.socket(family, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((self.host, 0))
        sock.listen(16)
        sock.settimeout(0.05)
        self.listener = sock
        self.port = sock.getsockname()[1]
        return self.port

    def _accept_one(self):
        try:
            sock, addr = self.listener.accept()
        except socket.timeout:
            return False
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        peer = "%s:%d" % (addr[0], addr[1])
        t = threading.Thread(target=self._handle_socket, args=(sock, peer), daemon=True)
        self._threads.append(t)
        t.start()
        return True

    def _handle_socket(self, sock, peer):
        try:
            if self.tls_context is not None:
                sock.settimeout(self.timeout)
                sock = self.tls_context.wrap_socket(sock, server_side=True)
        except OSError as e:
            with self.lock:
                self.connections += 1
                conn = self.connections
                self.closed_connections += 1
            self.add_event(conn, "tls-error", str(e))
            sock.close()
            return
        stream = FrameStream(SocketTransport(sock, self.timeout), self.send_chunk)
        if self.tls_context is not None:
            tls = "version=%s sni=%s" % (sock.version(), getattr(sock, "z8_server_name", None))
            self._serve_connection(stream, peer, tls)
        else:
            self._serve_connection(stream, peer)

    def serve_forever(self, max_connections=0, idle_exit=0.0, stop_when=None):
        """Accepts connections until stop(), until max_connections were served, until no
        connection was open for idle_exit seconds, or until stop_when() is true."""
        while not self._stopping:
            self._accept_one()
            with self.lock:
                done = self.closed_connections
                open_now = self.connections - self.closed_connections
                idle = time.monotonic() - self.last_activity
            if max_connections and done >= max_connections:
                break
            if idle_exit and open_now == 0 and idle >= idle_exit:
                break
            if stop_when is not None and stop_when():
                break
        self.listener.close()

    def start(self):
        """Listens and serves in a background thread; returns the port."""
        self.listen()
        self._accept_thread = threading.Thread(target=self.serve_forever, daemon=True)
        self._accept_thread.start()
        return self.port

    def stop(self, timeout=5.0):
        self._stopping = True
        if getattr(self, "_accept_thread", None):
            self._accept_thread.join(timeout)
        with self.lock:
            streams = list(self._streams)
        for stream in streams:           # wakes sessions still waiting for a client
            stream.transport.shutdown()
        for t in list(self._threads):
            t.join(timeout)
        if self.record_file:
            self.record_file.close()
            self.record_file = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def address(self):
        """The port string a client connects to."""
        return ("[%s]:%d" if ":" in self.host else "%s:%d") % (self.host, self.port)
