// PipeChannel over an AF_UNIX stream socket.
#include "support/pipechannel.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "support/commandrunner.h"
#include "support/error.h"

PipeChannel::PipeChannel(const StrPtr& p) : path(p) {}

// Opening an open channel does nothing.
void PipeChannel::Open(Error* e) {
    if (IsOpen()) return;
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the NUL that the zeroed address supplies. An embedded NUL would cut
    // the name short. Both cases are reported as ENAMETOOLONG.
    if (path.Length() >= sizeof addr.sun_path || std::memchr(path.Text(), 0, path.Length())) {
        errno = ENAMETOOLONG;
        e->SysError("open for read/write", path);
        return;
    }
    std::memcpy(addr.sun_path, path.Text(), path.Length());
    // UniqueFd closes the socket on every early return. `fd` is set only after connect succeeds,
    // so a failed Open leaves the channel closed.
    UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.IsOpen()) {
        e->SysError("open for read/write", path);
        return;
    }
    int r;
    do {
        r = connect(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        e->SysError("open for read/write", path);
        return;
    }
    fd = std::move(s);
}

void PipeChannel::Close(Error* e) {
    if (IsOpen() && fd.Close() < 0) e->SysError("close", path);
}

void PipeChannel::Write(const StrPtr& text, Error* e, const IoGate& gate) {
    if (!IsOpen()) return;
    // A negative result from the write helper adds the "write" system error.
    if (WriteAllNoSigPipe(fd.Get(), text.Text(), text.Length(), e, gate) < 0)
        e->SysError("write", path);
}

int PipeChannel::ReadLine(StrBuf* line, StrBuf* pending, Error* e, const IoGate& gate) {
    if (!IsOpen()) {
        line->Clear();
        return 0;
    }
    // The `false` argument is what leaves the "\n" out of `line`.
    return ReadLineFromFd(fd.Get(), line, pending, false, path.Text(), e, gate);
}

int PipeChannel::BytesAvailable(Error* e) {
    if (!IsOpen()) return 0;
    int n = 0;
    if (ioctl(fd.Get(), FIONREAD, &n) < 0) {
        // These errno values mean the other end has gone, which counts as nothing waiting.
        if (errno == EBADF || errno == EPIPE || errno == ENOTCONN || errno == ECONNRESET) return 0;
        e->SysError("PeekNamedPipe", "stdio");
        return 0;
    }
    return n;
}
