// NetStdioEndPoint: starts the port string's command with pipes to its standard input and
// output (its error output stays ours), or serves over this process's own standard streams.
#include "net/netstdioendpoint.h"

#include <signal.h>

#include <utility>

#include "net/netdebug.h"
#include "net/netstdiotransport.h"
#include "net/netutils.h"
#include "support/commandrunner.h"
#include "support/error.h"

NetStdioEndPoint::NetStdioEndPoint(Error* e) {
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
    signal(SIGINT, SIG_IGN);
}

std::unique_ptr<NetTransport> NetStdioEndPoint::Connect(Error* e) {
    const StrBuf& command = portParser->Host();
    if (NetDebug() >= 1) NetTrace("NetStdioEndPoint: cmd='%s'\n", command.Text());

    // One child per connection: the previous one (whose pipes its closed transport released)
    // is waited for first.
    runner.reset();

    UniqueFd childInput, toChild, fromChild, childOutput;
    if (!UniqueFd::Pipe(childInput, toChild) || !UniqueFd::Pipe(fromChild, childOutput)) {
        e->SysError("pipe", "");
        return nullptr;
    }
    auto child = std::make_unique<CommandRunner>();
    if (!child->CreateChild(command, CommandRunner::WindowDetached, childInput.Get(),
                            childOutput.Get(), -1, e))
        return nullptr;
    runner = std::move(child);
    // The child's ends close here; ours go to the transport.
    return std::make_unique<NetStdioTransport>(std::move(fromChild), std::move(toChild), false);
}

std::unique_ptr<NetTransport> NetStdioEndPoint::Accept(KeepAlive* breakCallback, Error* e) {
    // Descriptors carry bytes unchanged here: there is no text mode to switch off.
    return std::make_unique<NetStdioTransport>(UniqueFd(0), UniqueFd(1), true);
}
