// PipeChannel over an AF_UNIX stream socket.
#include "support/pipechannel.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/commandrunner.h"
#include "support/error.h"

PipeChannel::PipeChannel(const StrPtr& p) : path(p) {}

PipeChannel::~PipeChannel() {
    if (fd >= 0) close(fd);
}

void PipeChannel::Open(Error* e) {
    if (isOpen) return;
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.Length() >= sizeof addr.sun_path || std::memchr(path.Text(), 0, path.Length())) {
        errno = ENAMETOOLONG;
        e->SysError("open for read/write", path);
        return;
    }
    std::memcpy(addr.sun_path, path.Text(), path.Length());
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        e->SysError("open for read/write", path);
        return;
    }
    int r;
    do {
        r = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        int saved = errno;
        close(s);
        errno = saved;
        e->SysError("open for read/write", path);
        return;
    }
    fd = s;
    isOpen = true;
}

void PipeChannel::Close(Error* e) {
    if (!isOpen) return;
    isOpen = false;
    int s = fd;
    fd = -1;
    if (close(s) < 0) e->SysError("close", path);
}

void PipeChannel::Write(const StrPtr& text, Error* e) {
    if (!isOpen) return;
    if (WriteAllNoSigPipe(fd, text.Text(), text.Length()) < 0) e->SysError("write", path);
}

int PipeChannel::ReadLine(StrBuf* line, StrBuf* pending, Error* e) {
    if (!isOpen) {
        line->Clear();
        return 0;
    }
    return ReadLineFromFd(fd, line, pending, false, path.Text(), e);
}

int PipeChannel::BytesAvailable(Error* e) {
    if (!isOpen) return 0;
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) < 0) {
        if (errno == EBADF || errno == EPIPE || errno == ENOTCONN || errno == ECONNRESET) return 0;
        e->SysError("PeekNamedPipe", "stdio");
        return 0;
    }
    return n;
}
