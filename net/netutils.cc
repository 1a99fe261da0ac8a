// NetUtils: address texts, literal tests and the hardware-address lookup over getifaddrs.
#include "net/netutils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/netdebug.h"
#include "support/error.h"

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Groups getifaddrs entries by interface name: the packet entry gives the hardware address,
// the inet entries the unicast addresses.
bool SystemAdapters(std::vector<NetAdapter>& out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    std::vector<StrBuf> names;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name) continue;
        // The linear search keeps `names` and `out` index-aligned, so names[i] is always the
        // interface whose entries go into out[i]; a name seen again reuses its adapter instead of
        // adding a duplicate.
        size_t i = 0;
        while (i < names.size() && !(names[i] == a->ifa_name)) ++i;
        if (i == names.size()) {
            names.emplace_back(a->ifa_name);
            out.emplace_back();
        }
        NetAdapter& adapter = out[i];
        // The loopback flag is taken from any entry of the interface, before the address test, so
        // an entry without an address still marks it.
        if (a->ifa_flags & IFF_LOOPBACK) adapter.loopback = true;
        if (!a->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN];
        switch (a->ifa_addr->sa_family) {
            case AF_PACKET: {
                auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
                // A hardware address longer than the six-byte field is not copied, and
                // hardwareLength keeps its earlier value (0 unless another entry set it), which
                // makes MacToAddress skip the adapter.
                if (ll->sll_halen <= sizeof adapter.hardware) {
                    adapter.hardwareLength = ll->sll_halen;
                    std::memcpy(adapter.hardware, ll->sll_addr, ll->sll_halen);
                }
                break;
            }
            case AF_INET: {
                auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
                if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                    adapter.ipv4.emplace_back(text);
                break;
            }
            case AF_INET6: {
                auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
                // Multicast IPv6 addresses are left out; link-local and other unicast ones are
                // kept.
                if (!IN6_IS_ADDR_MULTICAST(&in6->sin6_addr) &&
                    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text))
                    adapter.ipv6.emplace_back(text);
                break;
            }
        }
    }
    // The list is freed only after every address was copied as text into the adapters, so nothing
    // in `out` points into it.
    freeifaddrs(list);
    return true;
}

// Atomic so a test can swap the enumeration while another thread looks up an address; null means
// SystemAdapters.
std::atomic<NetUtils::AdapterSource> adapterSource{nullptr};

}  // namespace

int NetUtils::InitNetwork() {
    return 0;
}

void NetUtils::CleanupNetwork() {}

void NetUtils::SetAdapterSource(AdapterSource source) {
    adapterSource = source;
}

// The port comes back in host byte order; any family other than IPv4 and IPv6 gives -1.
int NetUtils::GetPort(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return -1;
}

bool NetUtils::IsIPv6Family(const sockaddr* address) {
    return address->sa_family == AF_INET6;
}

const char* NetUtils::InetNtop(int family, const void* address, char* out, size_t size) {
    if (family != AF_INET && family != AF_INET6) {
        errno = EAFNOSUPPORT;
        return nullptr;
    }
    return inet_ntop(family, address, out, socklen_t(size));
}

void NetUtils::FormatIpBytes(const void* address, bool ipv6, StrBuf& out) {
    char text[INET6_ADDRSTRLEN];
    // A failed conversion leaves `out` empty rather than holding an older text.
    if (InetNtop(ipv6 ? AF_INET6 : AF_INET, address, text, sizeof text))
        out.Set(text);
    else
        out.Clear();
}

void NetUtils::FormatAddress(int family, const sockaddr* address, int flags, StrBuf& out) {
    out.Clear();
    const void* bytes;
    socklen_t length;
    size_t byteCount;
    if (family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
        byteCount = sizeof(in_addr);
        length = sizeof(sockaddr_in);
    } else if (family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        byteCount = sizeof(in6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        out.Set("unknown");
        return;
    }

    bool named = false;
    if (flags & 1) {
        bool zero = true;
        for (size_t i = 0; i < byteCount; ++i)
            zero = zero && !static_cast<const unsigned char*>(bytes)[i];
        char name[NI_MAXHOST];
        if (!zero && !getnameinfo(address, length, name, sizeof name, nullptr, 0,
                                  family == AF_INET6 ? NI_NAMEREQD : 0)) {
            out.Set(name);
            named = true;
        }
    }
    if (!named) {
        char text[INET6_ADDRSTRLEN];
        if (!InetNtop(family, bytes, text, sizeof text))
            out.Set("unknown");
        else if (family == AF_INET6)
            out << "[" << text << "]";
        else
            out.Set(text);
    }
    if (flags & 2) out << ":" << GetPort(address);
}

bool NetUtils::IsIPv4Literal(const StrPtr& text) {
    int dots = 0;
    for (uint32_t i = 0; i < text.Length(); ++i) {
        if (text[i] == '.')
            ++dots;
        else if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return dots == 3;
}

bool NetUtils::IsIPv6Literal(const StrPtr& text) {
    const uint32_t n = text.Length();
    uint32_t i = 0;
    const bool bracketed = n && text[0] == '[';
    i += bracketed;
    int colons = 0, dots = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c == ']') {
            if (!bracketed || i != n - 1) return false;
        } else if (c == '%') {
            for (++i; i < n; ++i)
                if (!IsAlnum(text[i]) && !(bracketed && text[i] == ']' && i == n - 1)) return false;
            break;
        } else if (c == ':') {
            if (dots) return false;
            ++colons;
        } else if (c == '.') {
            ++dots;
        } else if (!IsHex(c)) {
            return false;
        }
    }
    return colons >= 2 && (dots == 0 || dots == 3);
}

bool NetUtils::IsMacAddress(const StrPtr& text, bool& bracketed) {
    const uint32_t n = text.Length();
    bracketed = n && text[0] == '[';
    int colons = 0;
    // Starting at index `bracketed` (0 or 1) skips an opening '['; only hex digits, colons and a
    // final ']' are allowed, and exactly five colons are needed.
    for (uint32_t i = bracketed; i < n; ++i) {
        const char c = text[i];
        if (c == ']') {
            if (!bracketed || i != n - 1) return false;
        } else if (c == ':') {
            ++colons;
        } else if (!IsHex(c)) {
            return false;
        }
    }
    return colons == 5;
}

bool NetUtils::MacToAddress(const StrPtr& text, StrBuf& ipv4, StrBuf& ipv6) {
    ipv4.Clear();
    ipv6.Clear();
    std::vector<NetAdapter> adapters;
    AdapterSource source = adapterSource.load();
    // A failed enumeration returns false with both outputs already cleared.
    if (!(source ? source : SystemAdapters)(adapters)) return false;
    for (const NetAdapter& a : adapters) {
        if (a.loopback || a.hardwareLength != 6) continue;
        char formatted[18];
        // The text is matched exactly against upper-case two-digit groups, so "aa:bb:cc:dd:ee:ff"
        // in lower case never matches; 18 bytes hold the 17 characters and the terminator.
        std::snprintf(formatted, sizeof formatted, "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", a.hardware[0],
                      a.hardware[1], a.hardware[2], a.hardware[3], a.hardware[4], a.hardware[5]);
        if (!(text == formatted)) continue;
        // Each Set overwrites the last, so the adapter's last address of each family wins; an
        // adapter without IPv4 leaves ipv4 empty yet still returns true.
        for (const StrBuf& v4 : a.ipv4) ipv4.Set(v4);
        for (const StrBuf& v6 : a.ipv6) ipv6.Set(v6);
        return true;
    }
    return false;
}

int NetUtils::SetSockOpt(const char* traceName, int fd, int level, int option, const int* value,
                         socklen_t length, const char* optionName) {
    int result = setsockopt(fd, level, option, value, length);
    if (result < 0 && NetDebug() >= 1) {
        // errno is saved before StrError and the trace run and put back afterwards, so the caller
        // still sees the setsockopt error.
        const int saved = errno;
        StrBuf why;
        Error::StrError(why, saved);
        NetTrace("%s setsockopt(%s, %d) failed, error = %s\n", traceName, optionName, *value,
                 why.Text());
        errno = saved;
    }
    return result;
}
