// NetPortParser: splits a port string ("ssl:host:1666", "[::1]:1666", "rsh:cmd -i") into its
// transport prefix, host and port, and answers which address families the prefix allows.
// The prefix table (NetPortPrefix rows) lives here too.
#pragma once

#include <memory>

#include "support/strbuf.h"

class Error;

// One row of the prefix table: the text before the first ':' and its type number.
struct NetPortPrefix {
    const char* name;
    int type;
};

enum NetPortType {
    NPT_NONE = 0,
    NPT_JSH = 1,
    NPT_RSH = 2,
    NPT_TCP = 3,
    NPT_TCP4 = 4,
    NPT_TCP6 = 5,
    NPT_TCP46 = 6,
    NPT_TCP64 = 7,
    NPT_SSL = 8,
    NPT_SSL4 = 9,
    NPT_SSL6 = 10,
    NPT_SSL46 = 11,
    NPT_SSL64 = 12,
};

// The prefixes in lookup order, ended by the {"", 0} row (no prefix).
extern const NetPortPrefix NetPortPrefixTable[];

class NetPortParser {
public:
    NetPortParser();
    // The parse of an empty port string, shared by whatever has not been given one.
    static const std::shared_ptr<const NetPortParser>& Unset();
    explicit NetPortParser(const StrPtr& portString);
    NetPortParser(const NetPortParser& other) { Assign(other); }
    NetPortParser& operator=(const NetPortParser& other) {
        Assign(other);
        return *this;
    }
    NetPortParser(NetPortParser&& other) noexcept = default;
    NetPortParser& operator=(NetPortParser&& other) noexcept = default;
    virtual ~NetPortParser() = default;

    virtual void Assign(const NetPortParser& other);
    virtual bool IsSame(const NetPortParser& other) const;
    virtual bool IsDifferent(const NetPortParser& other) const { return !IsSame(other); }

    // Fails with "This network address '%addr%' does not include a port name or number." when
    // the string names neither a port nor a host (a command prefix always passes).
    bool CheckPort(Error* e) const;

    // The port as a decimal number (its leading digits; 0 for a service name).
    int GetPortNum() const;

    const StrBuf& String() const { return portString; }
    const StrBuf& PrefixName() const { return prefixName; }
    const StrBuf& Host() const { return host; }
    const StrBuf& Port() const { return port; }
    const StrBuf& Address() const { return address; }
    bool HostGiven() const { return hostGiven; }
    const NetPortPrefix& Prefix() const { return prefix; }
    int Type() const { return prefix.type; }

    bool IsJsh() const { return prefix.type == NPT_JSH; }
    bool IsRsh() const { return prefix.type == NPT_RSH; }
    bool IsSsl() const { return prefix.type >= NPT_SSL && prefix.type <= NPT_SSL64; }
    bool MayIPv4() const;
    bool MayIPv6() const;
    bool MustIPv6() const;
    bool PreferIPv6() const;
    bool PreferIPv4() const;
    bool WantsIPv6() const;
    bool UsesRfc3484() const;

private:
    void Parse();
    void SetPrefix(int type);

    StrBuf portString;
    StrBuf prefixName;
    StrBuf host;
    StrBuf port;
    StrBuf address;
    bool hostGiven = false;
    NetPortPrefix prefix;
};
