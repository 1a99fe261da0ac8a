// ScriptedPeer: the far end of a socketpair under a test's control. It writes what the peer
// sends (plainly or raw-deflated) and reads back everything the Rpc sent once it has closed.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "fdendpoint.h"
#include "rpc/rpc.h"
#include "rpc/rpcservice.h"

class ScriptedPeer {
public:
    ScriptedPeer() = default;
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    ~ScriptedPeer() { Reset(); }

    // A fresh socketpair: the service's next connection gets one end, the peer keeps the other.
    void Attach(RpcService& service) {
        Reset();
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)) std::abort();
        service.SetEndpoint(std::make_unique<FdEndPoint>(fds[0]));
        fd = fds[1];
    }

    void Send(const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) std::abort();
            done += size_t(n);
        }
    }

    // Raw deflate (one stream for the connection), ended by a full flush.
    void SendDeflated(const std::string& bytes) {
        if (!deflating) {
            deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            deflating = true;
        }
        std::string out(deflateBound(&z, uLong(bytes.size())) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = uInt(bytes.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FULL_FLUSH);
        out.resize(out.size() - z.avail_out);
        Send(out);
    }

    void CloseWrite() { shutdown(fd, SHUT_WR); }

    // What has arrived within the time given, the connection left open.
    std::string Available(int timeoutMs) {
        std::string out;
        char buf[65536];
        for (pollfd p = {fd, POLLIN, 0}; poll(&p, 1, out.empty() ? timeoutMs : 0) > 0;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        return out;
    }

    // Ends the connection and returns every byte the Rpc sent on it.
    std::string Collect(Rpc& rpc) {
        CloseWrite();
        rpc.Disconnect();
        std::string out;
        char buf[65536];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        return out;
    }

private:
    void Reset() {
        if (fd >= 0) close(fd);
        fd = -1;
        if (deflating) deflateEnd(&z);
        deflating = false;
        z = z_stream{};
    }

    int fd = -1;
    z_stream z = {};
    bool deflating = false;
};
