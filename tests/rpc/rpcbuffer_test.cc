// The record codec: RpcSendBuffer encoding and RpcRecvBuffer parsing, including bodies that lie
// about their lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rpc/rpcrecvbuffer.h"
#include "rpc/rpcsendbuffer.h"
#include "rpcwire.h"
#include "support/error.h"
#include "support/savedtunables.h"
#include "support/strbufdict.h"
#include "support/tunables.h"

using rpcwire::Le32;
using rpcwire::Record;

namespace {

StrPtr P(const std::string& s) {
    return StrPtr(s.data(), uint32_t(s.size()));
}
std::string S(const StrPtr& p) {
    return std::string(p.Text(), p.Length());
}

std::string Format(const Error& e) {
    StrBuf out;
    e.Fmt(out, 0);
    return std::string(out.Text(), out.Length());
}

void Load(RpcRecvBuffer& recv, const std::string& body) {
    recv.Clear();
    recv.Body().Set(body.data(), uint32_t(body.size()));
}

using Records = std::vector<std::pair<std::string, std::string>>;

// Loads a body of the records (names and values in order) after the given start, and parses it;
// false when the parse fails.
bool LoadParsed(RpcRecvBuffer& recv, const Records& records, std::string body = "") {
    for (const auto& [name, value] : records) body += Record(name, value);
    Load(recv, body);
    Error e;
    recv.Parse(&e);
    return !e.Test();
}

}  // namespace

TEST(RpcSendBuffer, EncodesRecordsInOrder) {
    RpcSendBuffer send;
    send.SetVarCStr("func", P("release"));
    EXPECT_EQ(S(send.GetBody()), std::string("func\0\x07\0\0\0release\0", 17));

    send.Clear();
    std::string binary("a\0b", 3);
    send.SetVar(P(""), P("first"));
    send.SetVar(P("v"), P(binary));
    send.SetVar(P(""), P(""));
    EXPECT_EQ(S(send.GetBody()), Record("", "first") + Record("v", binary) + Record("", ""));

    // Names and values of every length up to past 32 bytes, each byte told apart from the
    // others, in one message that grows as it goes.
    send.Clear();
    std::string expected;
    for (size_t n = 0; n <= 40; ++n) {
        std::string name, value;
        for (size_t i = 0; i < n; ++i) {
            name += char('A' + i);
            value += char(0x80 + 7 * i);
        }
        send.SetVar(P(name), P(value));
        send.SetVar(P("v"), P(name + value));
        expected += Record(name, value) + Record("v", name + value);
    }
    EXPECT_EQ(S(send.GetBody()), expected);

    // Emptied with its storage kept or freed, the next message starts afresh.
    send.Clear();
    EXPECT_EQ(send.Length(), 0u);
    send.SetVar(P("a"), P("1"));
    EXPECT_EQ(S(send.GetBody()), Record("a", "1"));
    send.Reset();
    EXPECT_EQ(send.Length(), 0u);
    send.SetVar(P("b"), P("2"));
    EXPECT_EQ(S(send.GetBody()), Record("b", "2"));
}

TEST(RpcSendBuffer, StreamedVariableGetsItsLengthWhenClosed) {
    RpcSendBuffer send;
    StrBuf* body = send.BeginVar(P("data"));
    body->Append("0123456789");
    send.SetVarCStr("func", P("write"));  // the next variable closes the open one
    EXPECT_EQ(S(send.GetBody()), Record("data", "0123456789") + Record("func", "write"));

    send.Clear();
    send.BeginVar(P("data"))->Append("xyz");
    EXPECT_EQ(S(send.GetBody()), Record("data", "xyz"));  // taking the body closes it too
}

TEST(RpcSendBuffer, CopyVarsSkipsDataAndFunc) {
    StrBufDict dict;
    dict.SetVar("func", "f");
    dict.SetVar("data", "d");
    dict.SetVar("other", "o");
    RpcSendBuffer send;
    send.CopyVars(&dict);
    EXPECT_EQ(S(send.GetBody()), Record("other", "o"));
}

TEST(RpcRecvBuffer, IndexesNamedAndPositionalVariables) {
    std::string binary("\0x\0", 3);
    RpcRecvBuffer recv;
    Load(recv, Record("", "one") + Record("a", "1") + Record("bin", binary) + Record("a", "2") +
                   Record("", "two") + Record("func", "f"));
    Error e;
    recv.Parse(&e);
    ASSERT_FALSE(e.Test());
    ASSERT_EQ(recv.GetArgc(), 2);
    EXPECT_EQ(S(recv.GetArgv()[0]), "one");
    EXPECT_EQ(S(recv.GetArgv()[1]), "two");
    EXPECT_EQ(recv.Vars().VGetVarCount(), 4);     // an empty name is never a dictionary entry
    EXPECT_EQ(S(*recv.Vars().GetVar("a")), "1");  // the first of two wins
    EXPECT_EQ(S(*recv.Vars().GetVar("bin")), binary);
    EXPECT_EQ(recv.Vars().GetVar("bin")->Text()[3], '\0');  // values read in place are terminated
}

// Names of every length up to past the part scanned a word at a time, of bytes next to 0x00 in
// value (0x01, 0x80, 0xff), each followed by more records or last in the body.
TEST(RpcRecvBuffer, FindsTheEndOfNamesOfEveryLength) {
    const std::string bytes(
        "\x01\x80\xff"
        "a\x7f",
        5);
    for (size_t n = 1; n <= 24; ++n) {
        std::string name;
        for (size_t i = 0; i < n; ++i) name += bytes[i % bytes.size()];
        for (bool last : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (last ? " last" : ""));
            RpcRecvBuffer recv;
            ASSERT_TRUE(last ? LoadParsed(recv, {{"x", "y"}, {name, std::string(1, '\0')}})
                             : LoadParsed(recv, {{name, "v"}, {"x", "y"}, {"", "z"}}));
            StrPtr got, value;
            ASSERT_EQ(recv.Vars().VGetVarCount(), 2);
            ASSERT_TRUE(recv.VarAt(last ? 1 : 0, got, value));
            EXPECT_EQ(S(got), name);
            EXPECT_EQ(S(value), last ? std::string(1, '\0') : "v");
            EXPECT_EQ(recv.GetArgc(), last ? 0 : 1);
        }
    }
}

// The function noted while parsing is exactly what a lookup of "func" finds, also when names
// only begin or end like it, when a value holds it, and after the first one is removed.
TEST(RpcRecvBuffer, ParsedFunctionIsTheLookedUpOne) {
    const std::string nul(1, '\0');
    struct Case {
        const char* what;
        std::string body;
        const char* func;  // null: none
    } cases[] = {
        {"none", Record("a", "func") + Record("", "func"), nullptr},
        {"look-alike names", Record("funcs", "x") + Record("fun", "y") + Record("Func", "z"),
         nullptr},
        {"name with 0x00 inside a longer record", Record("fu", "nc" + nul), nullptr},
        {"the first of two", Record("funcs", "x") + Record("func", "f1") + Record("func", "f2"),
         "f1"},
    };
    for (const Case& c : cases) {
        RpcRecvBuffer recv;
        Load(recv, c.body);
        Error e;
        recv.Parse(&e);
        ASSERT_FALSE(e.Test()) << c.what;
        StrPtr* func = recv.ParsedFunc();
        EXPECT_EQ(func, recv.Vars().GetVar("func")) << c.what;
        EXPECT_EQ(func ? S(*func) : "(none)", c.func ? c.func : "(none)") << c.what;
        recv.Vars().RemoveVar("func");
        EXPECT_EQ(recv.ParsedFunc(), recv.Vars().GetVar("func")) << c.what;
    }
}

// Lookups and removals give what a search of the message in order gives: the first record of a
// name, a removed record no longer found and its name's next record found instead. So in a
// message of a few variables, in one of many (whose names are looked up through a table) and in
// one that removals take from many to few; every view handed out keeps its value and is the one
// a lookup of its record gives as long as the message stays.
TEST(RpcRecvBuffer, LookupsAndRemovalsFollowMessageOrder) {
    struct Step {
        char op;  // 'g' looks up, 'r' removes
        std::string name;
    };
    const Step steps[] = {
        {'g', "a"},    {'g', "func"}, {'r', "a"},    {'g', "a"},
        {'g', "b"},    {'r', "a"},    {'g', "a"},    {'r', "a"},
        {'g', "a"},    {'r', "a"},    {'g', "v5"},   {'r', "v5"},
        {'g', "v5"},   {'r', "func"}, {'g', "func"}, {'g', "fun"},
        {'g', ""},     {'r', "v5"},   {'g', "v5"},   {'g', "v50"},
        {'r', "v51"},  {'g', "v51"},  {'r', "b"},    {'g', std::string("b\0", 2)},
        {'r', "func"}, {'g', "func"}, {'r', "nope"}, {'g', "v59"},
    };
    for (int fillers : {0, 30, 100}) {
        SCOPED_TRACE(fillers);
        Records model = {{"a", "1"}, {"b", "x"}, {"a", "2"}, {"func", "f1"}};
        // Filler names repeat: v0 to v39 come twice.
        for (int i = 0; i < fillers; ++i)
            model.emplace_back("v" + std::to_string(i % 60), "#" + std::to_string(i));
        for (auto extra :
             {std::pair<std::string, std::string>{"a", "3"}, {"func", "f2"}, {"b", "y"}})
            model.push_back(extra);
        RpcRecvBuffer recv;
        ASSERT_TRUE(LoadParsed(recv, model, Record("", "positional")));
        StrDict& vars = recv.Vars();
        struct HandedOut {
            std::string name;
            StrPtr* view;
            std::string value;  // every record of the message has a value of its own
        };
        std::vector<HandedOut> handedOut;
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(1, step.op) + " " + step.name);
            auto first = model.end();
            if (step.name.find('\0') == std::string::npos)
                first = std::find_if(model.begin(), model.end(),
                                     [&](const auto& v) { return v.first == step.name; });
            if (step.op == 'r') {
                if (first != model.end()) model.erase(first);
                vars.RemoveVar(P(step.name));
            } else {
                StrPtr* got = vars.GetVar(P(step.name));
                ASSERT_EQ(got != nullptr, first != model.end());
                if (got) {
                    EXPECT_EQ(S(*got), first->second);
                    EXPECT_EQ(vars.GetVar(P(step.name)), got);
                    handedOut.push_back({step.name, got, first->second});
                }
            }
            EXPECT_EQ(recv.ParsedFunc(), vars.GetVar("func"));
        }
        ASSERT_EQ(vars.GetVarCount(), int(model.size()));
        for (size_t i = 0; i < model.size(); ++i) {
            StrPtr name, value;
            ASSERT_TRUE(vars.GetVarAt(int(i), name, value));
            EXPECT_EQ(S(name) + "=" + S(value), model[i].first + "=" + model[i].second) << i;
        }
        for (const HandedOut& h : handedOut) {
            EXPECT_EQ(S(*h.view), h.value) << h.name;
            StrPtr* now = vars.GetVar(P(h.name));
            if (now && S(*now) == h.value) {
                EXPECT_EQ(now, h.view) << h.name;
            }
        }
    }
}

// A lookup finds the first record whose name is the whole name asked for, in a message of a few
// names and in one of many: names that differ only in length, first or last byte, lengths 64
// apart, names around 255 bytes and longer, and names asked for with a 0x00 byte inside that the
// bytes after a record's name (its length and value) would match.
TEST(RpcRecvBuffer, LookupsMatchWholeNamesOnly) {
    const std::string nul(1, '\0');
    const std::string n254(254, 'n'), n255(255, 'n'), n256(256, 'n'), n300(300, 'n');
    const Records records = {
        {"path", "1"}, {"pat", "2"},  {"paths", "3"},     {"bath", "4"},
        {"patH", "5"}, {"path", "6"}, {"p", "7"},         {std::string(68, 'p'), "8"},
        {n254, "9"},   {n255, "10"},  {n256, "11"},       {n255 + "x", "12"},
        {n256, "13"},  {n300, "14"},  {"fu", "nc" + nul},
    };
    const std::string asked[] = {
        "path",
        "pat",
        "paths",
        "bath",
        "patH",
        "Path",
        "pa",
        "patk",
        "",
        "p",
        "q",
        std::string(68, 'p'),
        std::string(132, 'p'),
        n254,
        n255,
        n256,
        n255 + "x",
        n255 + "y",
        n300,
        std::string(319, 'n'),
        "path" + nul,
        // What follows the name "fu" in its record, and the name of 255 bytes in its.
        "fu" + nul + Le32(3) + "nc",
        n255 + nul + Le32(2) + "10",
    };
    for (int fillers : {0, 40}) {
        SCOPED_TRACE(fillers);
        auto model = records;
        for (int i = 0; i < fillers; ++i) model.emplace_back("v" + std::to_string(i), "");
        RpcRecvBuffer recv;
        ASSERT_TRUE(LoadParsed(recv, model));
        auto lookups = [&] {
            for (const std::string& name : asked) {
                auto first = std::find_if(model.begin(), model.end(),
                                          [&](const auto& r) { return r.first == name; });
                const StrPtr* got = recv.Vars().GetVar(P(name));
                EXPECT_EQ(got ? S(*got) : "(none)", first != model.end() ? first->second : "(none)")
                    << name.size() << " " << name.substr(0, 8);
            }
            for (size_t i = 0; i < model.size(); ++i) {
                StrPtr name, value;
                ASSERT_TRUE(recv.Vars().GetVarAt(int(i), name, value));
                EXPECT_EQ(S(name), model[i].first);
                EXPECT_EQ(S(value), model[i].second);
            }
        };
        lookups();
        // The next record of a name is found once the first is removed.
        for (const std::string& name : {std::string("path"), n256}) {
            recv.Vars().RemoveVar(P(name));
            model.erase(std::find_if(model.begin(), model.end(),
                                     [&](const auto& r) { return r.first == name; }));
        }
        lookups();
    }
}

// Every variable of a message of many indexed names read by index, as the readers of tagged
// output do, takes time in proportion to the message: a search per lookup would take minutes.
TEST(RpcRecvBuffer, ReadsManyIndexedVariablesByIndex) {
    const int count = 200000;
    std::string body;
    for (int i = 0; i < count; ++i)
        body += Record("depotFile" + std::to_string(i), std::to_string(i));
    RpcRecvBuffer recv;
    Load(recv, body);
    Error e;
    recv.Parse(&e);
    ASSERT_FALSE(e.Test());
    int read = 0;
    for (StrPtr* v; (v = recv.Vars().GetVar("depotFile", read)); ++read)
        ASSERT_EQ(S(*v), std::to_string(read));
    EXPECT_EQ(read, count);
    recv.Vars().RemoveVar("depotFile7");
    EXPECT_EQ(recv.Vars().GetVar("depotFile7"), nullptr);
    EXPECT_EQ(S(*recv.Vars().GetVar("depotFile8")), "8");
}

TEST(RpcRecvBuffer, RejectsRecordsThatDoNotFitTheBody) {
    struct Case {
        const char* what;
        std::string body;
        int indexed;  // variables indexed before the failure
    };
    std::string good = Record("ok", "1");
    const Case cases[] = {
        {"length with its top bit set",
         good + "x" + std::string(1, '\0') + Le32(0x80000000u) + "v" + std::string(1, '\0'), 1},
        {"largest length", good + "x" + std::string(1, '\0') + Le32(0xFFFFFFFFu), 1},
        {"value runs past the body",
         good + "x" + std::string(1, '\0') + Le32(5) + "abc" + std::string(1, '\0'), 1},
        {"value not followed by 0x00", good + "x" + std::string(1, '\0') + Le32(1) + "ab", 1},
        {"name without terminator", good + "name", 1},
        {"length field cut short", good + "x" + std::string(1, '\0') + std::string("\x01\0", 2), 1},
        {"lone 0x00", std::string(1, '\0'), 0},
    };
    for (const Case& c : cases) {
        RpcRecvBuffer recv;
        Load(recv, c.body);
        Error e;
        recv.Parse(&e);
        EXPECT_EQ(Format(e), "RpcTransport: partner is not a Quarlane client/server.") << c.what;
        EXPECT_EQ(recv.Vars().VGetVarCount(), c.indexed) << c.what;
    }
}

// Whether the body was replaced after Clear or in place, and whatever was looked up before.
TEST(RpcRecvBuffer, ParseStartsAfresh) {
    for (bool cleared : {true, false}) {
        SCOPED_TRACE(cleared);
        RpcRecvBuffer recv;
        Load(recv, Record("", "p") + Record("a", "1") + Record("func", "f"));
        Error e;
        recv.Parse(&e);
        ASSERT_NE(recv.Vars().GetVar("a"), nullptr);
        ASSERT_NE(recv.ParsedFunc(), nullptr);
        ASSERT_NE(recv.GetArgv(), nullptr);
        const std::string next = Record("b", "2");
        if (cleared) recv.Clear();
        recv.Body().Set(next.data(), uint32_t(next.size()));
        recv.Parse(&e);
        EXPECT_FALSE(e.Test());
        EXPECT_EQ(recv.GetArgc(), 0);
        EXPECT_EQ(recv.Vars().VGetVarCount(), 1);
        EXPECT_EQ(recv.Vars().GetVar("a"), nullptr);
        EXPECT_EQ(recv.ParsedFunc(), nullptr);
        EXPECT_EQ(S(*recv.Vars().GetVar("b")), "2");
    }
}

TEST(RpcRecvBuffer, ViewsDoNotOutliveTheirMessage) {
    // Two messages of the same names, read by name past the few views kept in place (searched,
    // and through the table) or by position: the second gives its own values. Its last named
    // value and its argument are longer, at the same offset or next to it, so a view left from
    // the first shows the wrong length.
    struct Case {
        int count;
        bool byName;
    };
    for (const Case& c : {Case{14, true}, Case{40, true}, Case{14, false}}) {
        for (bool cleared : {true, false}) {
            SCOPED_TRACE(std::to_string(c.count) + (c.byName ? " by name" : " by position") +
                         (cleared ? ", cleared" : ""));
            RpcRecvBuffer recv;
            for (const std::string value : {"a", "bb"}) {
                std::string body;
                for (int i = 0; i < c.count; ++i)
                    body += Record("v" + std::to_string(100 + i), i + 1 < c.count ? "a" : value);
                body += Record("", value);
                if (cleared) recv.Clear();
                recv.Body().Set(body.data(), uint32_t(body.size()));
                Error e;
                recv.Parse(&e);
                ASSERT_FALSE(e.Test());
                if (c.byName) {
                    for (int i = 0; i < c.count; ++i) {
                        StrPtr* v = recv.Vars().GetVar(("v" + std::to_string(100 + i)).c_str());
                        ASSERT_NE(v, nullptr);
                        EXPECT_EQ(S(*v), i + 1 < c.count ? "a" : value) << i;
                    }
                } else {
                    ASSERT_EQ(recv.GetArgc(), 1);
                    EXPECT_EQ(S(recv.GetArgv()[0]), value);
                }
            }
        }
    }
}

// A body of nothing but tiny records (it compresses to almost nothing) is indexed in no more
// memory than the body takes, and a large message's storage goes with it.
TEST(RpcRecvBuffer, TinyRecordsCostNoMoreThanTheBody) {
    const int count = 1 << 20;
    for (bool named : {false, true}) {
        const std::string record = named ? Record("a", "") : Record("", "");
        std::string body;
        body.reserve(record.size() * count);
        for (int i = 0; i < count; ++i) body += record;
        RpcRecvBuffer recv;
        Load(recv, body);
        Error e;
        recv.Parse(&e);
        ASSERT_FALSE(e.Test()) << Format(e);
        EXPECT_EQ(named ? recv.Vars().VGetVarCount() : recv.GetArgc(), count);
        EXPECT_LE(recv.IndexBytes(), body.size());
        const StrPtr* first = named ? recv.Vars().GetVar("a") : recv.GetArgv();
        ASSERT_NE(first, nullptr) << named;
        EXPECT_EQ(S(*first), "");
        recv.Clear();
        EXPECT_EQ(recv.IndexBytes(), 0u);
        EXPECT_LT(recv.Body().Size(), 1u << 20);
    }
}

// The rpc trace shows every variable sent and received except secrets: a value marked hidden
// and the ticket or password handed to client-SetPassword show as "<hidden>".
TEST(RpcBufferTrace, HidesSecretsAndShowsTheRest) {
    const std::string ticket = Record("user", "bob") + Record("data", "TICKET") +
                               Record("data2", "PASSWORD") + Record("func", "client-SetPassword");
    const std::string longSecret(200, 's');
    struct Case {
        const char* what;
        int level;
        std::function<void()> run;
        std::string want;
    };
    // Pairs of values of many traced lengths, each pair in a new frame: for some pair the second
    // record fills the frame to the byte, and adding its terminator moves the frame.
    std::string growingWant;
    for (int a = 0; a < 100; ++a)
        for (int b = 0; b < 100; ++b)
            growingWant += "RpcSendBuffer a = " + std::string(size_t(a), 'x') +
                           "\nRpcSendBuffer b = " + std::string(size_t(b), 'y') + "\n";
    const Case cases[] = {
        {"records traced while the frame grows", 3,
         [&] {
             for (int a = 0; a < 100; ++a) {
                 for (int b = 0; b < 100; ++b) {
                     RpcSendBuffer send;
                     send.SetVarCStr("a", P(std::string(size_t(a), 'x')));
                     send.SetVarCStr("b", P(std::string(size_t(b), 'y')));
                 }
             }
         },
         growingWant},
        {"hidden reply, set and streamed", 3,
         [&] {
             RpcSendBuffer send;
             send.HideVar("data");
             send.SetVarCStr("user", P("bob"));
             send.BeginVar(P("data"))->Append("typed");
             send.SetVarCStr("func", P("dm-Reply"));
         },
         "RpcSendBuffer user = bob\nRpcSendBuffer data = <hidden>\n"
         "RpcSendBuffer func = dm-Reply\n"},
        {"long hidden value at the top level", 9,
         [&] {
             RpcSendBuffer send;
             send.HideVar("data");
             send.SetVarCStr("data", P(longSecret));
         },
         "RpcSendBuffer data = <hidden>\n"},
        {"mark gone with the message", 3,
         [&] {
             RpcSendBuffer send;
             send.HideVar("data");
             send.Clear();
             send.SetVarCStr("data", P("shown"));
         },
         "RpcSendBuffer data = shown\n"},
        {"ticket received", 3,
         [&] {
             RpcRecvBuffer recv;
             Load(recv, ticket);
             Error e;
             recv.Parse(&e);
         },
         "RpcRecvBuffer user = bob\nRpcRecvBuffer data = <hidden>\n"
         "RpcRecvBuffer data2 = <hidden>\nRpcRecvBuffer func = client-SetPassword\n"},
        {"ticket before a broken record", 3,
         [&] {
             RpcRecvBuffer recv;
             Load(recv, Record("func", "client-SetPassword") + Record("data", "TICKET") + "name");
             Error e;
             recv.Parse(&e);
         },
         "RpcRecvBuffer func = client-SetPassword\nRpcRecvBuffer data = <hidden>\n"
         "Rpc Buffer parse failure name 6!\n"},
        {"data of another function", 3,
         [&] {
             RpcRecvBuffer recv;
             Load(recv, Record("data", "hello") + Record("func", "client-Message"));
             Error e;
             recv.Parse(&e);
         },
         "RpcRecvBuffer data = hello\nRpcRecvBuffer func = client-Message\n"},
    };
    for (const Case& c : cases) {
        SavedTunables saved;
        Tunables::SetValue(DT_RPC, c.level);
        testing::internal::CaptureStdout();
        c.run();
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want) << c.what;
    }
}
