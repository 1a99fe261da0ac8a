// NetPortParser: the port-string grammar (prefix, bracketed or plain host, port), the prefix
// table and the address-family predicates that the endpoints consult.
#include "net/netportparser.h"

#include <climits>
#include <cstring>

#include "net/netdebug.h"
#include "net/netutils.h"
#include "support/error.h"
#include "support/msgserver.h"

// LookupPrefix compares only as many bytes as the text before the colon holds, so a name must come
// before every longer name that starts with it: were "tcp46" listed ahead of "tcp4", the text
// "tcp4" would match it. The empty-named last row ends every scan and stands for NPT_NONE.
const NetPortPrefix NetPortPrefixTable[] = {
    {"jsh", NPT_JSH},   {"rsh", NPT_RSH},     {"tcp", NPT_TCP},     {"tcp4", NPT_TCP4},
    {"tcp6", NPT_TCP6}, {"tcp46", NPT_TCP46}, {"tcp64", NPT_TCP64}, {"ssl", NPT_SSL},
    {"ssl4", NPT_SSL4}, {"ssl6", NPT_SSL6},   {"ssl46", NPT_SSL46}, {"ssl64", NPT_SSL64},
    {"", NPT_NONE},
};

namespace {

// Returns the row whose type matches, or else the empty-named last row; the scan always stops
// there because that row's name is empty.
const NetPortPrefix& PrefixRow(int type) {
    for (const NetPortPrefix* p = NetPortPrefixTable;; ++p)
        if (p->type == type || !*p->name) return *p;
}

// Looks the text before the first ':' up; only 3 to 5 bytes are candidates.
const NetPortPrefix* LookupPrefix(const char* text, size_t n) {
    // The table's names run from 3 bytes ("jsh") to 5 ("tcp46"), so "localhost:1666", with 9 bytes
    // before its colon, is ruled out without a scan and is then split as host and port.
    if (n < 3 || n > 5) return nullptr;
    for (const NetPortPrefix* p = NetPortPrefixTable; *p->name; ++p)
        if (!std::strncmp(text, p->name, n)) return p;
    return nullptr;
}

bool Rfc3484() {
    return NetRfc3484() != 0;
}

}  // namespace

NetPortParser::NetPortParser() : prefix(PrefixRow(NPT_NONE)) {}

// A function-local static, built on the first call; everything default-initialised from Unset
// shares this one empty parse.
const std::shared_ptr<const NetPortParser>& NetPortParser::Unset() {
    static const std::shared_ptr<const NetPortParser> none = std::make_shared<NetPortParser>();
    return none;
}

NetPortParser::NetPortParser(const StrPtr& text) : prefix(PrefixRow(NPT_NONE)) {
    portString.Set(text);
    Parse();
}

void NetPortParser::SetPrefix(int type) {
    prefix = PrefixRow(type);
}

void NetPortParser::Parse() {
    const char* text = portString.Text();
    const size_t length = portString.Length();
    const char* colon = static_cast<const char*>(std::memchr(text, ':', length));

    const char* part = text;
    size_t partLength = length;
    if (colon) {
        // Only the text before the first colon can be a prefix; when it is not one, the whole
        // string, that colon included, is split as host and port below.
        if (const NetPortPrefix* p = LookupPrefix(text, size_t(colon - text))) {
            prefix = *p;
            part = colon + 1;
            partLength = length - size_t(part - text);
            // Command prefixes keep everything after the colon unsplit as host and address:
            // "rsh:cmd -i" gives host "cmd -i" and an empty port.
            if (IsJsh() || IsRsh()) {
                host.Set(part, uint32_t(partLength));
                address.Set(host);
                prefixName.Set(prefix.name);
                return;
            }
        }
    } else if (portString == "jsh" || portString == "rsh") {
        SetPrefix(portString == "jsh" ? NPT_JSH : NPT_RSH);
        host.Set(portString);
        address.Set(portString);
        prefixName.Set(prefix.name);
        return;
    }

    // Colons in the host-and-port part; the one before the port is subtracted below, leaving those
    // inside the host: "[::1]:1666" counts 3, then 2.
    const char* end = part + partLength;
    int colons = 0;
    for (const char* p = part; p < end; ++p) colons += *p == ':';

    const char* lastBracket = nullptr;
    for (const char* p = end; p > part; --p)
        if (p[-1] == ']') {
            lastBracket = p - 1;
            break;
        }
    const char* lastColon = nullptr;
    for (const char* p = end; p > part; --p)
        if (p[-1] == ':') {
            lastColon = p - 1;
            break;
        }

    address.Set(part, uint32_t(partLength));
    // Bracketed form: the host lies between '[' and the last ']', and a port only follows "]:".
    // For "[::1]" the port is empty and hostGiven stays false, so CheckPort refuses it.
    if (partLength && part[0] == '[' && lastBracket) {
        host.Set(part + 1, uint32_t(lastBracket - part - 1));
        const char* after = lastBracket + 1;
        if (after < end && *after == ':') {
            hostGiven = true;
            --colons;
            ++after;
        }
        port.Set(after, uint32_t(end - after));
    } else if (lastColon) {
        host.Set(part, uint32_t(lastColon - part));
        port.Set(lastColon + 1, uint32_t(end - lastColon - 1));
        hostGiven = true;
        --colons;
    } else {
        port.Set(part, uint32_t(partLength));
        host.Clear();
    }

    bool bracketed = false;
    // A host written as a MAC address is replaced by an address derived from it: IPv6 only when
    // the prefix prefers IPv6 and one was derived, otherwise IPv4.
    if (NetUtils::IsMacAddress(host, bracketed)) {
        StrBuf v4, v6;
        if (NetUtils::MacToAddress(host, v4, v6)) {
            const int t = prefix.type;
            const bool preferV6 =
                t == NPT_TCP6 || t == NPT_TCP64 || t == NPT_SSL6 || t == NPT_SSL64;
            if (v4.Length())
                host.Set(v6.Length() && preferV6 ? v6 : v4);
            else if (v6.Length())
                host.Set(v6);
        }
    }

    if (prefix.type == NPT_NONE || prefix.type == NPT_TCP || prefix.type == NPT_SSL) {
        const bool ssl = prefix.type == NPT_SSL;
        if (colons < 2 && NetUtils::IsIPv4Literal(host))
            SetPrefix(ssl ? NPT_SSL4 : NPT_TCP4);
        else if (colons >= 2 && NetUtils::IsIPv6Literal(host))
            SetPrefix(ssl ? NPT_SSL6 : NPT_TCP6);
    }
    // prefixName follows the final row, so "[::1]:1666" reports "tcp6" though written without a
    // prefix.
    prefixName.Set(prefix.name);
}

void NetPortParser::Assign(const NetPortParser& other) {
    if (&other == this) return;
    portString.Set(other.portString);
    prefixName.Set(other.prefixName);
    host.Set(other.host);
    port.Set(other.port);
    address.Set(other.address);
    hostGiven = other.hostGiven;
    prefix = other.prefix;
}

bool NetPortParser::IsSame(const NetPortParser& other) const {
    return portString == other.portString && prefixName == other.prefixName && host == other.host &&
           port == other.port && address == other.address && hostGiven == other.hostGiven &&
           prefix.type == other.prefix.type;
}

bool NetPortParser::CheckPort(Error* e) const {
    // Passes for command prefixes, for any host separator even with nothing after it ("host:"),
    // and for a non-empty port.
    if (IsJsh() || IsRsh() || hostGiven || port.Length()) return true;
    e->Set(MsgServer::NoPortInAddress) << portString;
    return false;
}

int NetPortParser::GetPortNum() const {
    int64_t value = 0;
    // Reads only the leading digits and stops at the first other byte: "1666x" gives 1666, a
    // service name 0. The 64-bit sum is clamped to INT_MAX as soon as it passes it.
    for (uint32_t i = 0; i < port.Length() && port[i] >= '0' && port[i] <= '9'; ++i) {
        value = value * 10 + (port[i] - '0');
        if (value > INT_MAX) return INT_MAX;
    }
    return int(value);
}

bool NetPortParser::MayIPv4() const {
    const int t = prefix.type;
    return t != NPT_JSH && t != NPT_RSH && t != NPT_TCP6 && t != NPT_SSL6;
}

bool NetPortParser::MayIPv6() const {
    const int t = prefix.type;
    return t == NPT_TCP6 || t == NPT_TCP46 || t == NPT_TCP64 || t == NPT_SSL6 || t == NPT_SSL46 ||
           t == NPT_SSL64;
}

bool NetPortParser::MustIPv6() const {
    return prefix.type == NPT_TCP6 || prefix.type == NPT_SSL6;
}

bool NetPortParser::PreferIPv6() const {
    const int t = prefix.type;
    return t == NPT_TCP6 || t == NPT_TCP64 || t == NPT_SSL6 || t == NPT_SSL64;
}

namespace {
bool Unqualified(int t) {
    return t == NPT_NONE || t == NPT_TCP || t == NPT_SSL;
}
}  // namespace

// Unqualified prefixes prefer IPv4 only when NetRfc3484 reports zero, so for them PreferIPv4 and
// UsesRfc3484 are never both true.
bool NetPortParser::PreferIPv4() const {
    const int t = prefix.type;
    return t == NPT_TCP4 || t == NPT_SSL4 || (Unqualified(t) && !Rfc3484());
}

bool NetPortParser::WantsIPv6() const {
    return MayIPv6() || (Unqualified(prefix.type) && Rfc3484());
}

bool NetPortParser::UsesRfc3484() const {
    return Unqualified(prefix.type) && Rfc3484();
}
