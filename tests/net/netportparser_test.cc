// Port-string parsing, the prefix predicates, the literal tests, the hardware-address lookup
// over a fake adapter list, and the endpoint factory.
#include <gtest/gtest.h>

#include <memory>

#include "net/netendpoint.h"
#include "net/netportparser.h"
#include "net/netsslendpoint.h"
#include "net/nettcpendpoint.h"
#include "net/netutils.h"
#include "support/error.h"
#include "support/tunables.h"

namespace {

// Formats the error into a StrBuf and copies its text into a std::string so messages can be
// compared with EXPECT_EQ.
std::string Fmt(const Error& e) {
    StrBuf out;
    e.Fmt(out);
    return out.Text();
}

// Each case gives the expected prefix name, numeric type, host, port, address (the text without
// its prefix), whether a host was given, and checks that String() gives back the input unchanged.
TEST(NetPortParser, SplitsPortStrings) {
    struct Case {
        const char* text;
        const char* prefix;
        int type;
        const char* host;
        const char* port;
        const char* address;
        bool hostGiven;
    };
    // Only exact prefixes count, so "tc", "tcpx" and "tcp123" become hosts. A plain "ssl" with an
    // IPv4 literal is reported as ssl4 and with an IPv6 literal as ssl6, and an unprefixed literal
    // gets tcp4 or tcp6. rsh and jsh keep all the remaining text, colons and spaces included, as
    // the host with no port.
    const Case cases[] = {
        {"1666", "", 0, "", "1666", "1666", false},
        {"server:1666", "", 0, "server", "1666", "server:1666", true},
        {"tcp:server:1666", "tcp", 3, "server", "1666", "server:1666", true},
        {"tcp4:server:1666", "tcp4", 4, "server", "1666", "server:1666", true},
        {"tcp6:server:1666", "tcp6", 5, "server", "1666", "server:1666", true},
        {"tcp46:server:1666", "tcp46", 6, "server", "1666", "server:1666", true},
        {"tcp64:server:1666", "tcp64", 7, "server", "1666", "server:1666", true},
        {"ssl:server:1666", "ssl", 8, "server", "1666", "server:1666", true},
        {"ssl64:server:1666", "ssl64", 12, "server", "1666", "server:1666", true},
        {"tc:1666", "", 0, "tc", "1666", "tc:1666", true},
        {"tcpx:1666", "", 0, "tcpx", "1666", "tcpx:1666", true},
        {"tcp123:1666", "", 0, "tcp123", "1666", "tcp123:1666", true},
        {"ssl:10.1.2.3:1666", "ssl4", 9, "10.1.2.3", "1666", "10.1.2.3:1666", true},
        {"10.0.0.1:1666", "tcp4", 4, "10.0.0.1", "1666", "10.0.0.1:1666", true},
        {"[fe80::1%eth0]:1666", "tcp6", 5, "fe80::1%eth0", "1666", "[fe80::1%eth0]:1666", true},
        {"tcp64:[::1]:1666", "tcp64", 7, "::1", "1666", "[::1]:1666", true},
        {"fe80::1:1666", "tcp6", 5, "fe80::1", "1666", "fe80::1:1666", true},
        {"ssl:[::1]:1666", "ssl6", 10, "::1", "1666", "[::1]:1666", true},
        {"[::1]", "tcp6", 5, "::1", "", "[::1]", false},
        {"host:", "", 0, "host", "", "host:", true},
        {"rsh:server-command -i -r /srv", "rsh", 2, "server-command -i -r /srv", "",
         "server-command -i -r /srv", false},
        {"jsh:a:b  c", "jsh", 1, "a:b  c", "", "a:b  c", false},
        {"rsh", "rsh", 2, "rsh", "", "rsh", false},
        {"", "", 0, "", "", "", false},
    };
    for (const Case& c : cases) {
        NetPortParser p{StrBuf(c.text)};
        // Puts the input text into every failure message from this iteration.
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(p.PrefixName().Text(), c.prefix);
        EXPECT_EQ(p.Type(), c.type);
        EXPECT_STREQ(p.Host().Text(), c.host);
        EXPECT_STREQ(p.Port().Text(), c.port);
        EXPECT_STREQ(p.Address().Text(), c.address);
        EXPECT_EQ(p.HostGiven(), c.hostGiven);
        EXPECT_STREQ(p.String().Text(), c.text);
    }
}

TEST(NetPortParser, CheckPortAndPortNumber) {
    Error e;
    // A bracketed IPv6 host with nothing after it has no port, and the message quotes the whole
    // original text.
    EXPECT_FALSE(NetPortParser(StrBuf("[::1]")).CheckPort(&e));
    EXPECT_EQ(Fmt(e), "This network address '[::1]' does not include a port name or number.");
    // A trailing colon with an empty port passes, as do rsh and jsh strings, which need no port,
    // and named services such as "svc".
    for (const char* ok : {"host:", "1666", "rsh:cmd", "jsh", "server:svc"}) {
        Error fine;
        EXPECT_TRUE(NetPortParser(StrBuf(ok)).CheckPort(&fine)) << ok;
        EXPECT_FALSE(fine.Test());
    }
    EXPECT_EQ(NetPortParser(StrBuf("server:1666")).GetPortNum(), 1666);
    // GetPortNum reads only leading digits: "z8d" gives 0 and "12ab" gives 12.
    EXPECT_EQ(NetPortParser(StrBuf("server:z8d")).GetPortNum(), 0);
    EXPECT_EQ(NetPortParser(StrBuf("server:12ab")).GetPortNum(), 12);
    // An overflowing number saturates at 2147483647 rather than wrapping.
    EXPECT_EQ(NetPortParser(StrBuf("server:99999999999999999999")).GetPortNum(), 2147483647);
}

TEST(NetPortParser, SameAndAssign) {
    NetPortParser a{StrBuf("ssl:server:1666")}, b{StrBuf("ssl:server:1666")};
    NetPortParser c{StrBuf("ssl4:server:1666")};
    EXPECT_TRUE(a.IsSame(b));
    EXPECT_FALSE(a.IsDifferent(b));
    // "ssl" and "ssl4" differ even when host and port match, so IsSame compares more than host and
    // port.
    EXPECT_FALSE(a.IsSame(c));
    EXPECT_TRUE(a.IsDifferent(c));
    NetPortParser d;
    // A default-constructed parser has type 0, the same as an unprefixed string.
    EXPECT_EQ(d.Type(), 0);
    d.Assign(c);
    EXPECT_TRUE(d.IsSame(c));
}

// Family predicates per prefix type, with net.rfc3484 off and on.
TEST(NetPortParser, FamilyPredicates) {
    struct Case {
        const char* text;
        // MayIPv4 MayIPv6 MustIPv6 PreferIPv6 PreferIPv4 WantsIPv6 UsesRfc3484, rfc3484 off
        const char* off;
        // Each string holds seven flags in the order of the predicates called below, for example
        // "1101010" for tcp64: may use IPv4 and IPv6, prefers IPv6 and wants IPv6.
        const char* on;  // the same with net.rfc3484=1
    };
    const Case cases[] = {
        {"h:1", "1000100", "1000011"},       {"jsh:x", "0000000", "0000000"},
        {"rsh:x", "0000000", "0000000"},     {"tcp:h:1", "1000100", "1000011"},
        {"tcp4:h:1", "1000100", "1000100"},  {"tcp6:h:1", "0111010", "0111010"},
        {"tcp46:h:1", "1100010", "1100010"}, {"tcp64:h:1", "1101010", "1101010"},
        {"ssl:h:1", "1000100", "1000011"},   {"ssl4:h:1", "1000100", "1000100"},
        {"ssl6:h:1", "0111010", "0111010"},  {"ssl46:h:1", "1100010", "1100010"},
        {"ssl64:h:1", "1101010", "1101010"},
    };
    // Runs every case with net.rfc3484 off, then on. Only the unprefixed, tcp and ssl forms
    // change: PreferIPv4 drops, and WantsIPv6 and UsesRfc3484 turn on.
    for (int rfc = 0; rfc < 2; ++rfc) {
        Tunables::Set(rfc ? "net.rfc3484=1" : "net.rfc3484=0");
        for (const Case& c : cases) {
            NetPortParser p{StrBuf(c.text)};
            std::string got;
            for (bool b : {p.MayIPv4(), p.MayIPv6(), p.MustIPv6(), p.PreferIPv6(), p.PreferIPv4(),
                           p.WantsIPv6(), p.UsesRfc3484()})
                got += b ? '1' : '0';
            EXPECT_EQ(got, rfc ? c.on : c.off) << c.text << " rfc3484=" << rfc;
        }
    }
    // Tunables are global, so the setting is put back to off for the checks and tests that follow.
    Tunables::Set("net.rfc3484=0");
    EXPECT_TRUE(NetPortParser(StrBuf("ssl6:h:1")).IsSsl());
    EXPECT_FALSE(NetPortParser(StrBuf("tcp6:h:1")).IsSsl());
}

TEST(NetUtils, LiteralTests) {
    struct Case {
        const char* text;
        bool v4, v6, mac, bracketed;
    };
    const Case cases[] = {
        {"10.0.0.1", true, false, false, false},
        {"10.0.0", false, false, false, false},
        {"10.0.0.1.2", false, false, false, false},
        {"10.0.0.x", false, false, false, false},
        {"::1", false, true, false, false},
        {"[::1]", false, true, false, true},
        {"fe80::1%eth0", false, true, false, false},
        {"[fe80::1%eth0]", false, true, false, true},
        {"fe80::1%", false, true, false, false},
        {"fe80::1%et-h", false, false, false, false},
        {"::ffff:10.0.0.1", false, true, false, false},
        {"::ffff:10.0.0", false, false, false, false},
        {"1.2.3.4::", false, false, false, false},
        {"fe80:1", false, false, false, false},
        {"::1]", false, false, false, false},
        {"[::1]x", false, false, false, true},
        {"00:11:22:AA:bb:CC", false, true, true, false},
        {"[00:11:22:AA:BB:CC]", false, true, true, true},
        {"00:11:22:AA:BB", false, true, false, false},
        {"00:11:22:AA:BB:CC:DD", false, true, false, false},
        {"00:11:22:AG:BB:CC", false, false, false, false},
        {"server", false, false, false, false},
        {"", false, false, false, false},
    };
    for (const Case& c : cases) {
        StrBuf t(c.text);
        // Starts as the opposite of the expected value, so the check below proves IsMacAddress
        // always sets the flag, including for "[::1]" and "[::1]x", which are not MAC addresses.
        bool bracketed = !c.bracketed;
        EXPECT_EQ(NetUtils::IsIPv4Literal(t), c.v4) << c.text;
        // MAC-shaped strings with five or seven groups still pass as IPv6 literals, while only
        // exactly six hex pairs count as a MAC address.
        EXPECT_EQ(NetUtils::IsIPv6Literal(t), c.v6) << c.text;
        EXPECT_EQ(NetUtils::IsMacAddress(t, bracketed), c.mac) << c.text;
        EXPECT_EQ(bracketed, c.bracketed) << c.text;
    }
}

// Supplies three adapters: a loopback one, one with two IPv4 addresses and one IPv6 address, and
// one with only an IPv6 address. It returns true to report success.
bool FakeAdapters(std::vector<NetAdapter>& out) {
    NetAdapter lo;
    lo.loopback = true;
    lo.hardwareLength = 6;
    lo.hardware[5] = 0xCC;  // same hardware address as eth0 below, must be skipped
    lo.hardware[0] = 0x00;
    out.push_back(lo);
    NetAdapter eth;
    const unsigned char hw[6] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
    std::copy(hw, hw + 6, eth.hardware);
    eth.hardwareLength = 6;
    eth.ipv4 = {StrBuf("10.9.9.1"), StrBuf("10.9.9.2")};
    eth.ipv6 = {StrBuf("fd00::5")};
    out.push_back(eth);
    NetAdapter v6only;
    const unsigned char hw6[6] = {0x02, 0, 0, 0, 0, 0x06};
    std::copy(hw6, hw6 + 6, v6only.hardware);
    v6only.hardwareLength = 6;
    v6only.ipv6 = {StrBuf("fd00::6")};
    out.push_back(v6only);
    return true;
}

class NetMacTest : public ::testing::Test {
protected:
    // SetUp installs the fake adapter list; TearDown clears it so later tests do not see it.
    void SetUp() override { NetUtils::SetAdapterSource(FakeAdapters); }
    void TearDown() override { NetUtils::SetAdapterSource(nullptr); }
};

TEST_F(NetMacTest, MacToAddress) {
    StrBuf v4, v6;
    EXPECT_TRUE(NetUtils::MacToAddress(StrBuf("00:11:22:AA:BB:CC"), v4, v6));
    // With several addresses in one family, the last one listed is returned.
    EXPECT_STREQ(v4.Text(), "10.9.9.2");  // the last of each family
    EXPECT_STREQ(v6.Text(), "fd00::5");
    // Hardware-address matching is case sensitive. A failed lookup leaves both outputs empty, even
    // though they held results from the previous call.
    EXPECT_FALSE(NetUtils::MacToAddress(StrBuf("00:11:22:aa:bb:cc"), v4, v6));
    EXPECT_EQ(v4.Length() + v6.Length(), 0u);
    // The loopback adapter is skipped, so its hardware address finds nothing.
    EXPECT_FALSE(NetUtils::MacToAddress(StrBuf("00:00:00:00:00:CC"), v4, v6));  // loopback
}

TEST_F(NetMacTest, HardwareAddressHosts) {
    struct Case {
        const char* text;
        const char* host;
        const char* prefix;
    };
    // The last colon separates the port from an unbracketed hardware address. Unprefixed and tcp64
    // forms keep their prefix but resolve to the IPv4 or IPv6 address as shown. An adapter with
    // only IPv6 infers tcp6. An unmatched address stays as the host and is still classed tcp6.
    const Case cases[] = {
        {"00:11:22:AA:BB:CC:1666", "10.9.9.2", ""},
        {"[00:11:22:AA:BB:CC]:1666", "10.9.9.2", ""},
        {"tcp64:[00:11:22:AA:BB:CC]:1666", "fd00::5", "tcp64"},
        {"ssl6:[00:11:22:AA:BB:CC]:1666", "fd00::5", "ssl6"},
        {"02:00:00:00:00:06:1666", "fd00::6", "tcp6"},
        {"00:11:22:aa:bb:cc:1666", "00:11:22:aa:bb:cc", "tcp6"},  // no match: stays the host
    };
    for (const Case& c : cases) {
        NetPortParser p{StrBuf(c.text)};
        EXPECT_STREQ(p.Host().Text(), c.host) << c.text;
        EXPECT_STREQ(p.PrefixName().Text(), c.prefix) << c.text;
        EXPECT_STREQ(p.Port().Text(), "1666") << c.text;
    }
}

// Create picks the transport kind from the prefix and reports failure through the Error argument.
TEST(NetEndPoint, CreatePicksTheKind) {
    Error e;
    std::unique_ptr<NetEndPoint> tcp(NetEndPoint::Create(StrBuf("127.0.0.1:1666"), &e));
    ASSERT_TRUE(tcp);
    EXPECT_FALSE(e.Test());
    EXPECT_TRUE(dynamic_cast<NetTcpEndPoint*>(tcp.get()));
    // The IPv4 literal makes the TCP endpoint's parser report the inferred tcp4 prefix.
    EXPECT_STREQ(tcp->GetPortParser().PrefixName().Text(), "tcp4");
    EXPECT_STREQ(tcp->GetHost()->Text(), "127.0.0.1");
    EXPECT_EQ(tcp->IsSsl(), 0);

    std::unique_ptr<NetEndPoint> v6(NetEndPoint::Create(StrBuf("fe80::1:1666"), &e));
    StrBuf printable;
    // An unbracketed IPv6 host comes back wrapped in brackets for display.
    v6->GetPrintableHost(printable);
    EXPECT_STREQ(printable.Text(), "[fe80::1]");

    std::unique_ptr<NetEndPoint> ssl(NetEndPoint::Create(StrBuf("ssl:server:1666"), &e));
    ASSERT_TRUE(ssl);
    EXPECT_FALSE(e.Test());
    EXPECT_TRUE(dynamic_cast<NetSslEndPoint*>(ssl.get()));
    // IsSsl returns an int: 1 for the TLS endpoint and 0 for plain TCP.
    EXPECT_EQ(ssl->IsSsl(), 1);
    EXPECT_STREQ(ssl->GetPortParser().PrefixName().Text(), "ssl");
}

}  // namespace
