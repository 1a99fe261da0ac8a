// Tunables: table layout, name=value lists with suffixes, clamping and rounding, the text row,
// and the debug setter and printer.
#include "support/tunables.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <string>

#include "savedtunables.h"
#include "support/debugout.h"

namespace {

// Debug categories fill indices 0 to 40 ("resource" is 40, below DEBUG_CATEGORY_COUNT of 41), and
// "msg.expand.max" is the last numeric row at 389. The text row "ssl.client.ca.path" sits at 391,
// past TUNABLE_COUNT, and IsKnown gives 2 for it instead of 1. Prefixes such as "rp" and the empty
// name are unknown.
TEST(Tunables, RowsAndIndexes) {
    struct Case {
        const char* name;
        int index;
        int known;
    } cases[] = {
        {"db", 0, 1},
        {"records", DT_RECORDS, 1},
        {"resource", 40, 1},
        {"cluster.journal.shared", 41, 1},
        {"filesys.bufsize", TN_FILESYS_BUFSIZE, 1},
        {"zlib.disable.optim", 388, 1},
        {"msg.expand.max", 389, 1},
        {"ssl.client.ca.path", 391, 2},
        {"nosuch", -1, 0},
        {"rp", -1, 0},
        {"", -1, 0},
    };
    EXPECT_EQ(TUNABLE_COUNT, 390);
    EXPECT_EQ(DEBUG_CATEGORY_COUNT, 41);
    for (const Case& c : cases) {
        EXPECT_EQ(Tunables::GetIndex(c.name), c.index) << c.name;
        EXPECT_EQ(Tunables::IsKnown(c.name), c.known) << c.name;
        if (c.index >= 0) {
            EXPECT_STREQ(Tunables::GetName(c.index), c.name);
        }
    }
    // Out-of-range indices give a null name and a value of 0.
    EXPECT_EQ(Tunables::GetName(TUNABLE_COUNT), nullptr);
    EXPECT_EQ(Tunables::Get(-1), 0);
    EXPECT_EQ(Tunables::Get(TUNABLE_COUNT), 0);
}

TEST(Tunables, Defaults) {
    struct Case {
        int index;
        int value;
    } cases[] = {{DT_DB, -1},
                 {DT_PROTECT, 1},
                 {TN_FILESYS_BUFSIZE, 65536},
                 {TN_NET_RCVBUFMAXSIZE, 104857600},
                 {TN_SSL_CLIENT_TLS_VERSION_MIN, 12},
                 {TN_SSL_ENABLE_ETM, 1},
                 {TN_RPC_HIMARK, 2000}};
    for (const Case& c : cases)
        EXPECT_EQ(Tunables::Get(c.index), c.value) << Tunables::GetName(c.index);
    // A default value never counts as set.
    EXPECT_FALSE(Tunables::IsSet(TN_FILESYS_BUFSIZE));
}

// The cases share one state, so order matters and the final check relies on it. The cases show
// that net.tcpsize rounds up to a multiple of 1024 (3000 gives 3072) and is clamped to 1024
// through 268435456. For diff and sys.rename a suffix counts in thousands (5k is 5000, 2m is
// 2000000), while K means 1024 elsewhere. K then M multiply (1KM is 1073741824), and overflow
// saturates at 2147483647 instead of wrapping. Debug levels clamp to -1 through 10, and stg stops
// at 30.
TEST(Tunables, SetParsesClampsAndRounds) {
    SavedTunables saved;
    struct Case {
        const char* list;
        int index;
        int want;
    } cases[] = {
        {"net.tcpsize=3000", TN_NET_TCPSIZE, 3072},
        {"net.tcpsize=100", TN_NET_TCPSIZE, 1024},
        {"net.tcpsize=1M", TN_NET_TCPSIZE, 1048576},
        {"net.tcpsize=999999999", TN_NET_TCPSIZE, 268435456},
        {"rpc.himark=10K", TN_RPC_HIMARK, 10240},
        {"rpc.himark=1", TN_RPC_HIMARK, 2000},
        {"diff.sthresh=5k", TN_DIFF_STHRESH, 5000},
        {"diff.slimit1=1M", TN_DIFF_SLIMIT1, 1000000},
        {"sys.rename.wait=2m", TN_SYS_RENAME_WAIT, 2000000},
        {"net.bufsize=2K", TN_NET_BUFSIZE, 2048},
        {"net.bufsize=1KM", TN_NET_BUFSIZE, 1073741824},
        {"net.bufsize=2KM", TN_NET_BUFSIZE, 2147483647},
        {"net.bufsize=3KK", TN_NET_BUFSIZE, 3072},
        {"net.bufsize=12abc", TN_NET_BUFSIZE, 12},
        {"net.bufsize=99999999999999999999999999K", TN_NET_BUFSIZE, 2147483647},
        {"net.bufsize=4294967297", TN_NET_BUFSIZE, 2147483647},
        {"filesys.bufsize=-5", TN_FILESYS_BUFSIZE, 4096},
        {"filesys.bufsize=-99999999999999999999", TN_FILESYS_BUFSIZE, 4096},
        {"rpc.delay=7", TN_RPC_DELAY, 7},
        {"rpc.delay", TN_RPC_DELAY, 0},
        {"rpc.delay=9,rpc.delay=abc", TN_RPC_DELAY, 0},
        {"rpc=99", DT_RPC, 10},
        {"rpc=-7", DT_RPC, -1},
        {"rpc=3,net=2", DT_NET, 2},
        {"nosuch=1,rpc=1", DT_RPC, 1},
        {",,rpc=4,,", DT_RPC, 4},
        {"rpc =5,rpcx=5,rp=5", DT_RPC, 4},
        {"stg=30", DT_STG, 30},
        {"stg=31", DT_STG, 30},
    };
    // Within a list the last valid assignment wins. Unknown names, empty items, "rpc =5", "rpcx"
    // and "rp" change nothing, so rpc keeps the 4 set before them.
    for (const Case& c : cases) {
        Tunables::Set(c.list);
        EXPECT_EQ(Tunables::Get(c.index), c.want) << c.list;
        EXPECT_TRUE(Tunables::IsSet(c.index)) << c.list;
    }
    EXPECT_EQ(Tunables::Get(DT_RPC), 4);
}

TEST(Tunables, FirstSetRecordsTheOriginal) {
    SavedTunables saved;
    // The original is recorded at the first Set and later Sets do not move it.
    EXPECT_EQ(Tunables::GetOriginal(TN_FILESYS_MAXTMP), 1000000);
    Tunables::Set("filesys.maxtmp=5");
    Tunables::Set("filesys.maxtmp=6");
    EXPECT_EQ(Tunables::Get(TN_FILESYS_MAXTMP), 6);
    EXPECT_EQ(Tunables::GetOriginal(TN_FILESYS_MAXTMP), 1000000);
}

TEST(Tunables, TextRow) {
    SavedTunables saved;
    EXPECT_STREQ(Tunables::GetStringValue(TS_SSL_CLIENT_CA_PATH).Text(), "");
    Tunables::Set("ssl.client.ca.path=C:\\certs");
    EXPECT_STREQ(Tunables::GetStringValue(TS_SSL_CLIENT_CA_PATH).Text(), "C:\\certs");
    // A text value runs only to the next comma, so the rest of the list is still parsed as further
    // assignments.
    Tunables::Set("ssl.client.ca.path=/etc/ca,map=2");
    EXPECT_STREQ(Tunables::GetStringValue(TS_SSL_CLIENT_CA_PATH).Text(), "/etc/ca");
    EXPECT_EQ(Tunables::Get(DT_MAP), 2);
    // Numeric and out-of-range indices have no text and give "".
    EXPECT_STREQ(Tunables::GetStringValue(TN_FILESYS_BUFSIZE).Text(), "");
    EXPECT_STREQ(Tunables::GetStringValue(TUNABLE_COUNT).Text(), "");
}

TEST(DebugOut, SetDebug) {
    SavedTunables saved;
    struct Case {
        const char* text;
        int want;
    } cases[] = {{"3", 3}, {"x", 0}, {"-1", -1}, {"7junk", 7}};
    // A bare number sets every debug category to that value, non-numeric text gives 0, and
    // trailing junk is ignored. Every index below DEBUG_CATEGORY_COUNT is checked, and DT_PROTECT
    // is checked to stay unset.
    for (const Case& c : cases) {
        DebugOut::SetDebug(c.text);
        for (int i = 0; i < DEBUG_CATEGORY_COUNT; ++i)
            ASSERT_EQ(Tunables::Get(i), c.want) << c.text << " " << Tunables::GetName(i);
        EXPECT_FALSE(Tunables::IsSet(DT_PROTECT));
    }
    // The name=value form sets only DT_SSL; DT_DB keeps the 7 from the "7junk" case.
    DebugOut::SetDebug("ssl=4");
    EXPECT_EQ(Tunables::Get(DT_SSL), 4);
    EXPECT_EQ(Tunables::Get(DT_DB), 7);
    DebugOut::SetDebug("-1");
}

TEST(DebugOut, PrintfKeepsErrno) {
    testing::internal::CaptureStdout();
    // The failed open leaves errno at ENOENT, and Printf must not change it.
    int fd = open("/nonexistent-dir/none", O_RDONLY);
    ASSERT_EQ(fd, -1);
    DebugOut::Printf("trace %d %s\n", 42, "here");
    int err = errno;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(out, "trace 42 here\n");
}

TEST(DebugOut, Prefix) {
    StrBuf p;
    DebugOut::MakePrefix(p);
    // The prefix is a date, a time, a nine-digit number and the process id.
    EXPECT_TRUE(
        std::regex_match(p.Text(), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \d{9} pid \d+: )")))
        << p.Text();
}

}  // namespace
