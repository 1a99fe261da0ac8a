// KeepAlive: the callback a waiting transport polls to learn whether its caller still wants the
// operation to go on. Lives with the network layer because every transport takes one; the client
// user, the transfer workers and the Python binding implement it.
#pragma once

class KeepAlive {
public:
    virtual ~KeepAlive() = default;

    // Nonzero while the caller wants the operation to go on; a transport that sees 0 abandons
    // its wait with "TCP receive interrupted by client.".
    virtual int IsAlive() = 0;

    // A notification that nothing in this system sends; empty by default.
    virtual void Notify() {}

    // Milliseconds between IsAlive polls.
    virtual int PollInterval() { return 500; }
};
