// MemTransport: an in-memory NetTransport for tests. Receive hands out a fixed input (in pieces
// of at most `chunk` bytes when chunk is nonzero), Send collects the output or only counts it.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "net/nettransport.h"

class MemTransport : public NetTransport {
public:
    explicit MemTransport(std::string in = "", size_t chunk = 0)
        : input(std::move(in)), chunk(chunk) {}

    int IsAlive() override { return 1; }
    int IsNetworkSocket() override { return 0; }
    StrPtr* GetAddress(int) override { return &address; }
    StrPtr* GetPeerAddress(int) override { return &address; }
    int GetPortNum() override { return -1; }
    bool IsSockIPv6() override { return false; }
    int IsAccepted() override { return 0; }
    void Send(const char* buffer, int n, Error*) override {
        if (discard)
            discarded += uint64_t(n);
        else
            output.append(buffer, size_t(n));
    }
    int Receive(char* buffer, int size, Error*) override {
        size_t n = std::min(size_t(size), input.size() - position);
        if (chunk) n = std::min(n, chunk);
        std::memcpy(buffer, input.data() + position, n);
        position += n;
        return int(n);
    }
    void Close() override {}
    void SetBreak(KeepAlive*) override {}
    int GetSendBuffering() override { return 4096; }
    int GetRecvBuffering() override { return 4096; }

    std::string input;
    size_t position = 0;
    size_t chunk;
    std::string output;
    bool discard = false;  // count sent bytes instead of keeping them
    uint64_t discarded = 0;

private:
    StrPtr address{"memory", 6};
};
