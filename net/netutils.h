// NetUtils: socket-address helpers shared by the TCP and TLS code: address texts, literal tests
// for IPv4, IPv6 and hardware addresses, hardware address to IP lookup over the machine's
// adapters (replaceable for tests), and setsockopt with a trace on failure.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <vector>

#include "support/strbuf.h"

// One network adapter as MacToAddress sees it.
struct NetAdapter {
    unsigned char hardware[6] = {};
    int hardwareLength = 0;  // bytes of `hardware` in use
    bool loopback = false;
    std::vector<StrBuf> ipv4;  // numeric unicast addresses, in the system's order
    std::vector<StrBuf> ipv6;
};

class NetUtils {
public:
    // The sockets library needs no start-up here; kept so endpoints pair their set-up and
    // clean-up as on every platform. Returns 0.
    static int InitNetwork();
    static void CleanupNetwork();

    // Text of a socket address: flag 1 asks for the host name, flag 2 appends ":port".
    // Families other than IPv4 and IPv6 give "unknown".
    static void FormatAddress(int family, const sockaddr* address, int flags, StrBuf& out);
    static int GetPort(const sockaddr* address);
    static bool IsIPv6Family(const sockaddr* address);

    static bool IsIPv4Literal(const StrPtr& text);
    static bool IsIPv6Literal(const StrPtr& text);
    static bool IsMacAddress(const StrPtr& text, bool& bracketed);

    // Finds the adapter whose hardware address formats (upper-case hex) as `text` and gives its
    // last IPv4 and last IPv6 unicast address.
    static bool MacToAddress(const StrPtr& text, StrBuf& ipv4, StrBuf& ipv6);

    // Replaces the adapter enumeration (null restores the system's); for tests.
    using AdapterSource = bool (*)(std::vector<NetAdapter>& out);
    static void SetAdapterSource(AdapterSource source);

    // Numeric text of a binary address; null for other families (errno EAFNOSUPPORT).
    static const char* InetNtop(int family, const void* address, char* out, size_t size);
    static void FormatIpBytes(const void* address, bool ipv6, StrBuf& out);

    // setsockopt that traces a failure at net level 1 and returns the setsockopt result.
    static int SetSockOpt(const char* traceName, int fd, int level, int option, const int* value,
                          socklen_t length, const char* optionName);
};
