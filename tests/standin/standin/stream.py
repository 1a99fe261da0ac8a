# The stand-in's byte stream: a socket or a pair of descriptors, buffered, with raw deflate
# switched on per direction, and whole frames read and written on top of it.

import os
import select
import socket
import zlib

from . import wire


class StreamTimeout(Exception):
    """The peer sent nothing for the configured time."""


class SocketTransport:
    """A connected socket (plain or TLS-wrapped)."""

    def __init__(self, sock, timeout):
        self.sock = sock
        self.sock.settimeout(timeout)

    def recv(self, n):
        try:
            return self.sock.recv(n)
        except socket.timeout:
            raise StreamTimeout("no data from the client") from None
        except ConnectionResetError:
            return b""

    def sendall(self, data):
        try:
            self.sock.sendall(data)
        except socket.timeout:
            raise StreamTimeout("the client takes no data") from None

    def shutdown(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def close(self):
        self.shutdown()
        self.sock.close()


class FdTransport:
    """Two descriptors: the stand-in serving over its own standard input and output."""

    def __init__(self, rfd, wfd, timeout):
        self.rfd = rfd
        self.wfd = wfd
        self.timeout = timeout

    def recv(self, n):
        ready, _, _ = select.select([self.rfd], [], [], self.timeout)
        if not ready:
            raise StreamTimeout("no data from the client")
        try:
            return os.read(self.rfd, n)
        except OSError:
            return b""

    def sendall(self, data):
        view = memoryview(data)
        while view:
            _, ready, _ = select.select([], [self.wfd], [], self.timeout)
            if not ready:
                raise StreamTimeout("the client takes no data")
            n = os.write(self.wfd, view)
            view = view[n:]

    def shutdown(self):
        pass

    def close(self):
        for fd in {self.rfd, self.wfd}:
            try:
                os.close(fd)
            except OSError:
                pass


class FrameStream:
    """Buffered frames over a transport. Output collects until flush(); with send
    compression every flush ends the deflate block with a full flush, so the peer can
    inflate all that was sent. Compression starts at a frame boundary: bytes already
    received after that frame are inflated too."""

    def __init__(self, transport, send_chunk=0):
        self.transport = transport
        self.send_chunk = send_chunk      # >0: write in pieces of this size (partial reads)
        self.inbuf = bytearray()          # received bytes, inflated when compressing
        self.outbuf = bytearray()         # bytes ready for the transport
        self.deflater = None
        self.inflater = None
        self.eof = False

    # sending

    def write(self, data):
        if self.deflater is not None:
            self.outbuf += self.deflater.compress(data)
        else:
            self.outbuf += data

    def write_frame(self, body):
        self.write(wire.frame(body))

    def flush(self):
        if self.deflater is not None:
            self.outbuf += self.deflater.flush(zlib.Z_FULL_FLUSH)
        if not self.outbuf:
            return
        data = bytes(self.outbuf)
        self.outbuf.clear()
        step = self.send_chunk or len(data)
        for i in range(0, len(data), step):
            self.transport.sendall(data[i:i + step])

    def start_send_compression(self):
        if self.deflater is None:
            self.flush()
            self.deflater = zlib.compressobj(-1, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY)

    # receiving

    def start_receive_compression(self):
        if self.inflater is None:
            self.inflater = zlib.decompressobj(-15)
            pending = bytes(self.inbuf)
            self.inbuf.clear()
            self._take(pending)

    def _take(self, raw):
        if self.inflater is None:
            self.inbuf += raw
            return
        if self.inflater.eof:
            raise wire.WireError("Inflate failed! (data after the end of the deflate stream)")
        try:
            self.inbuf += self.inflater.decompress(raw)
        except zlib.error as e:
            raise wire.WireError("Inflate failed! (%s)" % e) from None

    def _fill(self):
        """Reads more from the transport; False at end of stream. Output waiting to go is
        pushed first, so that a reply the peer waits for is never held back."""
        self.flush()
        raw = self.transport.recv(65536)
        if not raw:
            self.eof = True
            return False
        self._take(raw)
        return True

    def _read_exact(self, n):
        while len(self.inbuf) < n:
            if not self._fill():
                return None
        data = bytes(self.inbuf[:n])
        del self.inbuf[:n]
        return data

    def read_frame(self):
        """The body of the next frame, or None at a clean end of stream (no byte of a
        header read). A broken header, an end inside a frame or a bad length raises."""
        while not self.inbuf:
            if not self._fill():
                return None
        header = self._read_exact(wire.HEADER_SIZE)
        if header is None:
            raise wire.WireError(wire.PARTNER_EXITED + " (inside a frame header)")
        n = wire.header_length(header)
        body = self._read_exact(n)
        if body is None:
            raise wire.WireError(wire.PARTIAL_READ)
        return body

    def close(self):
        self.transport.close()
