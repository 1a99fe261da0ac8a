// NetStdioEndPoint: starts the port string's command with pipes to its standard input and
// output (its error output stays ours), or serves over this process's own standard streams.
#include "net/netstdioendpoint.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "net/netdebug.h"
#include "net/netstdiotransport.h"
#include "net/netutils.h"
#include "support/commandrunner.h"
#include "support/error.h"

NetStdioEndPoint::NetStdioEndPoint(bool isJsh, Error* e) : rsh(!isJsh) {
    if (int code = NetUtils::InitNetwork()) {
        Error::SetLastNetErrno(code);
        e->NetError("Network initialization failure", StrInt(code));
    }
}

NetStdioEndPoint::~NetStdioEndPoint() {
    runner.reset();
    NetUtils::CleanupNetwork();
}

void NetStdioEndPoint::Listen(Error* e) {
    listening = true;
    signal(SIGINT, SIG_IGN);
}

NetTransport* NetStdioEndPoint::Connect(Error* e) {
    const StrBuf& command = portParser.Host();
    if (NetDebug() >= 1) NetTrace("NetStdioEndPoint: cmd='%s'\n", command.Text());

    // One child per connection: the previous one (whose pipes its closed transport released)
    // is waited for first.
    runner.reset();

    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) < 0) {
        e->SysError("pipe", "");
        return nullptr;
    }
    if (pipe2(fromChild, O_CLOEXEC) < 0) {
        e->SysError("pipe", "");
        close(toChild[0]);
        close(toChild[1]);
        return nullptr;
    }
    auto child = std::make_unique<CommandRunner>();
    const bool started =
        child->CreateChild(command, CommandRunner::WindowDetached, toChild[0], fromChild[1], -1, e);
    close(toChild[0]);
    close(fromChild[1]);
    if (!started) {
        close(toChild[1]);
        close(fromChild[0]);
        return nullptr;
    }
    runner = std::move(child);
    return new NetStdioTransport(fromChild[0], toChild[1], false);
}

NetTransport* NetStdioEndPoint::Accept(KeepAlive* breakCallback, Error* e) {
    // Descriptors carry bytes unchanged here: there is no text mode to switch off.
    return new NetStdioTransport(0, 1, true);
}
