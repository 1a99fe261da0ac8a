// NetSslTransport: moving data over the TLS session. One poll() covers both directions; OpenSSL
// may ask a read to wait for writability or a write for readability, so each direction keeps
// what it waits on. Failures close the transport; the orderly close answers a peer's TLS close.
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "net/netdebug.h"
#include "net/netssltransport.h"
#include "support/error.h"
#include "support/msgos.h"
#include "support/msgrpc.h"

namespace {

using Clock = std::chrono::steady_clock;

// OpenSSL 3 reports a peer that closed the socket without a TLS close as a protocol error of
// its own; it is the end of the stream all the same.
bool IsUnexpectedEof() {
    const unsigned long code = ERR_peek_error();
    return ERR_GET_LIB(code) == ERR_LIB_SSL &&
           ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

}  // namespace

void NetSslTransport::Send(const char* buffer, int n, Error* e) {
    SendThroughDuplex(buffer, n, MsgRpc::SslSend, e);
}

int NetSslTransport::Receive(char* buffer, int size, Error* e) {
    return ReceiveThroughDuplex(buffer, size, e);
}

void NetSslTransport::NoteWait(const char* call, int code, bool& onRead, bool& onWrite) {
    const bool read = code == SSL_ERROR_WANT_READ;
    (read ? onRead : onWrite) = true;
    if (SslDebug() >= 4)
        NetTrace("%s %s returned %s\n", Marker(), call,
                 read ? "SSL_ERROR_WANT_READ" : "SSL_ERROR_WANT_WRITE");
}

int NetSslTransport::SendOrReceive(NetIoPtrs& io, Error* se, Error* re) {
    if (plainPeer) {
        // A client that does not speak TLS: it gets what is pending in the clear (the message
        // telling it so), then the connection ends, without waiting for an answer first.
        const bool receiveNext = io.receiveNext;
        io.receiveNext = false;
        const int moved = tcp->SendOrReceive(io, se, re);
        io.receiveNext = receiveNext;
        Close();
        return moved;
    }
    const int fd = tcp->GetFd();
    if (fd < 0) {
        if (SslDebug() >= 1)
            NetTrace(
                "%s NetSslTransport::SendOrReceive connection closed, returning w/o doing "
                "anything.\n",
                Marker());
        return 0;
    }

    const int wait = MaxWait();
    const Clock::time_point start = Clock::now();
    if (!ssl) {
        DoHandshake(se);
        if (!ssl) {
            Close();
            return 0;
        }
    }
    const int slice = wait >= 1 && wait <= 500 ? wait : 500;

    bool readWaitsOnRead = false, readWaitsOnWrite = false;
    bool writeWaitsOnRead = false, writeWaitsOnWrite = false;
    // Bytes of the send window went into records in this call: the call ends once the socket
    // has taken them all (or data came in), so that no caller leaves records behind unsent.
    bool sent = false;
    for (;;) {
        const bool doRead = io.recvPtr < io.recvEnd && !re->Test();
        const bool doWrite = io.sendPtr < io.sendEnd && !se->Test();
        // Records written earlier that the socket has not taken yet go out before new ones.
        const bool flushing = !se->Test() && WritesBuffered();
        if (sent && !flushing) return 1;
        if (!doRead && !doWrite && !flushing) return 0;

        // Input inside the session, decrypted or read ahead, needs no wait on the socket. Once a
        // read asked for more, what is held is only part of a record: wait for the socket.
        const int pending = readWaitsOnRead ? 0 : SSL_has_pending(ssl.get());
        const bool pollRead = doRead || writeWaitsOnRead || readWaitsOnRead;
        const bool pollWrite = doWrite || flushing || writeWaitsOnWrite || readWaitsOnWrite;
        int timeout = -1;
        if (pollRead && pending > 0) {
            timeout = 0;
        } else if ((pollRead && breakCallback) || wait) {
            const int interval = breakCallback ? breakCallback->PollInterval() : 0;
            timeout = interval >= 1 ? interval : slice;
        }
        pollfd p{fd, short((pollRead ? POLLIN : 0) | (pollWrite ? POLLOUT : 0)), 0};
        // Reading what the session holds needs nothing from the socket: a wait of no time
        // would only cost a system call per record.
        const bool skipWait = timeout == 0 && !pollWrite;
        if (!skipWait && poll(&p, 1, timeout) < 0) {
            if (errno == EINTR) continue;
            re->SysError("poll", "socket");
            return 0;
        }
        const bool trouble = p.revents & (POLLERR | POLLHUP | POLLNVAL);
        const bool readable = pollRead && ((p.revents & POLLIN) || trouble);
        const bool writable = pollWrite && ((p.revents & POLLOUT) || trouble);

        if (wait) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            if (elapsed.count() >= wait) {
                lastRead = 0;
                if (SslDebug() >= 1) NetTrace("%s SSL SendOrReceive maxwait expired.\n", Marker());
                Error* target = doRead ? re : se;
                target->Set(MsgRpc::TcpMaxWait) << (doRead ? "receive" : "send") << wait / 1000;
                return 0;
            }
        }
        if (doRead && breakCallback && !breakCallback->IsAlive()) {
            lastRead = 0;
            re->Set(MsgRpc::TcpRecvInterrupted);
            return 0;
        }
        if (SslDebug() >= 5)
            NetTrace(
                "%s state: pending=%d readable=%d writable=%d doRead=%d doWrite=%d "
                "rr=%d rw=%d wr=%d ww=%d\n",
                Marker(), pending, readable, writable, doRead, doWrite, readWaitsOnRead,
                readWaitsOnWrite, writeWaitsOnRead, writeWaitsOnWrite);

        if (flushing && writable && !FlushWrites()) {
            IoFailed(false, SSL_ERROR_SYSCALL, -1, errno, se);
            return 0;
        }

        // A read and a write may each wait on either condition; one waiting never holds the
        // other back, so that two peers sending at once both keep reading.
        if (doRead && (pending > 0 || readable || (readWaitsOnWrite && writable))) {
            readWaitsOnRead = readWaitsOnWrite = false;
            const int room = int(std::min<ptrdiff_t>(io.recvEnd - io.recvPtr, INT_MAX));
            ERR_clear_error();
            const int n = SSL_read(ssl.get(), io.recvPtr, room);
            const int savedErrno = errno;
            const int code = SSL_get_error(ssl.get(), n);
            if (n > 0) {
                if (SslDebug() >= 4)
                    NetTrace("%s NetSslTransport::SendOrReceive recv %d bytes\n", Marker(), n);
                lastRead = 1;
                io.recvPtr += n;
                return 1;
            }
            if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
                NoteWait("SSL_read", code, readWaitsOnRead, readWaitsOnWrite);
                continue;
            }
            IoFailed(true, code, n, savedErrno, re);
            return 0;
        }
        if (doWrite && !WritesBuffered() && (writable || (writeWaitsOnRead && readable))) {
            writeWaitsOnRead = writeWaitsOnWrite = false;
            // Records go into the write buffer, up to its size, and leave in one send: a
            // system call per record would cost more than the encryption.
            int total = 0, n, savedErrno, code;
            do {
                const int count = int(std::min<ptrdiff_t>(io.sendEnd - io.sendPtr, INT_MAX));
                ERR_clear_error();
                n = SSL_write(ssl.get(), io.sendPtr, count);
                savedErrno = errno;
                code = SSL_get_error(ssl.get(), n);
                if (n > 0) {
                    total += n;
                    io.sendPtr += n;
                }
            } while (n > 0 && io.sendPtr < io.sendEnd && total < kWriteBurst);
            const bool retry = n > 0 || code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE;
            if (total > 0 && retry) {
                if (SslDebug() >= 4)
                    NetTrace("%s NetSslTransport send %d bytes\n\n", Marker(), total);
                lastRead = 0;
                if (!FlushWrites()) {
                    IoFailed(false, SSL_ERROR_SYSCALL, -1, errno, se);
                    return 0;
                }
                // What the socket could not take yet goes out before the call ends.
                sent = true;
                continue;
            }
            if (retry) {
                NoteWait("SSL_write", code, writeWaitsOnRead, writeWaitsOnWrite);
                continue;
            }
            IoFailed(false, code, n, savedErrno, se);
            return 0;
        }
    }
}

void NetSslTransport::IoFailed(bool reading, int code, int rc, int savedErrno, Error* e) {
    const char* operation = reading ? "read" : "write";
    const ErrorId& failed = reading ? MsgRpc::SslRecv : MsgRpc::SslSend;
    const bool eof = (code == SSL_ERROR_SYSCALL && rc == 0 && !ERR_peek_error()) ||
                     (code == SSL_ERROR_SSL && IsUnexpectedEof());
    if (code == SSL_ERROR_ZERO_RETURN) {
        // The peer closed TLS: the end of the stream. Closing answers its close. Bytes that
        // were to be sent are lost, which is a failure of the send.
        if (SslDebug() >= 1)
            NetTrace(reading ? "%s SSL_read returned SSL_ERROR_ZERO_RETURN\n"
                             : "%s SSL_write returned SSL_ERROR_ZERO_RETURN\n",
                     Marker());
        if (!reading) e->Set(failed);
    } else if (eof) {
        e->Set(MsgOs::Sys) << operation
                           << (reading ? "SSL_read encountered an EOF."
                                       : "SSL_write encountered an EOF.")
                           << "end of stream";
        e->Set(failed);
    } else if (code == SSL_ERROR_SYSCALL && !ERR_peek_error()) {
        errno = savedErrno;
        e->SysError(operation, "socket");
        e->Set(failed);
    } else if (code == SSL_ERROR_SYSCALL || code == SSL_ERROR_SSL || rc != 0) {
        StrBuf text;
        SslErrorText(text);
        if (SslDebug() >= 1)
            NetTrace(reading ? "%s SSL_read returned unknown error: %d\n"
                             : "%s SSL_write returned unknown error: %d\n",
                     Marker(), code);
        e->Set(MsgOs::Sys) << operation << "socket" << text;
        e->Set(failed);
    } else {
        if (SslDebug() >= 1)
            NetTrace(reading ? "%s SSL_read attempted on closed connection.\n"
                             : "%s SSL_write attempted on closed connection.\n",
                     Marker());
        if (!reading) e->Set(failed);
    }
    ERR_clear_error();
    Close();
}

bool NetSslTransport::WritesBuffered() const {
    BIO* out = ssl ? SSL_get_wbio(ssl.get()) : nullptr;
    return out && BIO_wpending(out) > 0;
}

bool NetSslTransport::FlushWrites() {
    BIO* out = ssl ? SSL_get_wbio(ssl.get()) : nullptr;
    if (!out || BIO_wpending(out) <= 0 || BIO_flush(out) > 0) return true;
    // A full socket keeps the rest for later; anything else is a failure.
    return BIO_should_retry(out);
}

void NetSslTransport::AwaitPeerClose() {
    const int fd = tcp->GetFd();
    pollfd p{fd, POLLIN, 0};
    int rc;
    while ((rc = poll(&p, 1, NetMaxCloseWait())) < 0 && errno == EINTR) {
    }
    if (rc <= 0) return;
    char c;
    if (ssl) {
        // Through the session, so that a TLS close from the peer is seen (and answered).
        ERR_clear_error();
        (void)SSL_read(ssl.get(), &c, 1);
        ERR_clear_error();
    } else {
        (void)recv(fd, &c, 1, MSG_DONTWAIT);
    }
}

void NetSslTransport::Close() {
    if (tcp->GetFd() < 0) {
        ssl.reset();
        return;
    }
    if (SslDebug() >= 1) {
        StrBuf local(*tcp->GetAddress(2));
        NetTrace("%s NetSslTransport %s closing %s\n", Marker(), local.Text(),
                 tcp->GetPeerAddress(2)->Text());
    }
    if (SslDebug() >= 4) NetTrace("%s NetSslTransport lastRead=%d\n", Marker(), lastRead);

    // What is still in the write buffer goes out first, as far as the peer takes it in time.
    for (int waits = 0; WritesBuffered() && FlushWrites() && WritesBuffered() && waits < 2;) {
        pollfd p{tcp->GetFd(), POLLOUT, 0};
        if (poll(&p, 1, NetMaxCloseWait()) <= 0) waits++;
    }
    if (lastRead) AwaitPeerClose();
    if (ssl) {
        if (SSL_get_shutdown(ssl.get()) & SSL_RECEIVED_SHUTDOWN) {
            ERR_clear_error();
            const int rc = SSL_shutdown(ssl.get());
            FlushWrites();
            if (SslDebug() >= 3) NetTrace("NetSslTransport::Close SSL_shutdown %d\n", rc);
        } else {
            SSL_clear(ssl.get());
            if (SslDebug() >= 3) NetTrace("NetSslTransport::Close SSL_clear\n");
        }
        ERR_clear_error();
        ssl.reset();
        if (SslDebug() >= 3) NetTrace("NetSslTransport::Close SSL_free\n");
    }
    if (lastRead) AwaitPeerClose();
    tcp->Close();
}
