// Rpc scenarios against a scripted peer over a socketpair: what the peer sends is written up front,
// what the Rpc sends is read back and decoded after the connection is closed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rpc/rpc.h"
#include "rpc/rpcservice.h"
#include "rpcpeer.h"
#include "rpcwire.h"
#include "support/error.h"
#include "support/msgrpc.h"

using rpcwire::Decode;
using rpcwire::Header;
using rpcwire::Message;
using rpcwire::Msg;
using rpcwire::Record;

namespace {

std::string Format(const Error& e) {
    StrBuf out;
    e.Fmt(out, 0);
    return std::string(out.Text(), out.Length());
}

// What the handlers below saw, reset by each test.
struct Seen {
    std::vector<std::string> calls;   // "func" of every message handled by Record
    std::vector<std::string> errors;  // what reached "errorHandler"
    std::vector<std::string> own;     // the handler's own "tag" seen after a nested dispatch
} seen;

void Record_(Rpc* rpc, Error*) {
    StrPtr* tag = rpc->GetVar("tag");
    seen.calls.push_back(tag ? tag->Text() : rpc->GetVar("func")->Text());
}

void Nest(Rpc* rpc, Error*) {
    Record_(rpc, nullptr);
    rpc->Dispatch(Rpc::DispatchUntilRelease, rpc->GetService()->GetDispatcher());
    seen.own.push_back(rpc->GetVar("tag")->Text());
}

void Fail(Rpc*, Error* e) {
    e->Set(MsgRpc::UnopenedRpc);
}  // any fatal error will do

void OnError(Rpc*, Error* e) {
    seen.errors.push_back(Format(*e));
}

// Sends as many replies as "n" asks for (one by default).
void Reply(Rpc* rpc, Error*) {
    StrPtr* n = rpc->GetVar("n");
    for (int i = n ? atoi(n->Text()) : 1; i > 0; i--) {
        rpc->SetVar("answer", "42");
        rpc->InvokeFlowControlled("answered");
    }
}

const RpcDispatch testTable[] = {
    {"count", Record_},        {"nest", Nest},     {"fail", Fail}, {"reply", Reply},
    {"errorHandler", OnError}, {nullptr, nullptr},
};

class RpcScenario : public ::testing::Test {
protected:
    void SetUp() override {
        seen = Seen();
        service.AddDispatchTable(testTable);
        peer.Attach(service);
        rpc = std::make_unique<Rpc>(&service);
        Error e;
        rpc->Connect(&e);
        ASSERT_FALSE(e.Test()) << Format(e);
    }
    void Dispatch() { rpc->Dispatch(Rpc::DispatchUntilRelease, service.GetDispatcher()); }
    // Closes the Rpc's end and returns the messages it sent, "protocol" first.
    std::vector<Msg> Sent() { return Decode(peer.Collect(*rpc)); }

    RpcService service;
    std::unique_ptr<Rpc> rpc;
    ScriptedPeer peer;  // closed first, so that the Rpc's close finds the peer gone
};

}  // namespace

TEST_F(RpcScenario, ProtocolGoesFirstOnEveryConnection) {
    service.SetProtocolVar("client", "99");
    rpc->SetProtocolVar("host", "ws1");
    rpc->SetProtocolVar("host", "ws2");  // replaces
    rpc->SetVar("", "arg1");
    rpc->SetVar("", "arg2");
    int n = rpc->Invoke("user-info");
    EXPECT_EQ(n, int(Record("", "arg1").size() + Record("", "arg2").size() +
                     Record("func", "user-info").size() + 5));

    std::vector<Msg> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    const Msg& protocol = sent[0];
    ASSERT_EQ(protocol.vars.size(), 6u);
    EXPECT_EQ(protocol.vars[0], (std::pair<std::string, std::string>("client", "99")));
    EXPECT_EQ(protocol.vars[1], (std::pair<std::string, std::string>("host", "ws2")));
    EXPECT_EQ(protocol.vars[2].first, "sndbuf");
    EXPECT_GT(std::stol(protocol.vars[2].second), 0);
    EXPECT_EQ(protocol.vars[3].first, "rcvbuf");
    EXPECT_EQ(protocol.vars[4], (std::pair<std::string, std::string>("autoTune", "1")));
    EXPECT_EQ(protocol.vars[5], (std::pair<std::string, std::string>("func", "protocol")));
    EXPECT_EQ(sent[1].vars, (Msg{{{"", "arg1"}, {"", "arg2"}, {"func", "user-info"}}}.vars));

    // A new connection sends "protocol" again; an explicit "protocol" suppresses it.
    Error e;
    peer.Attach(service);
    rpc->Connect(&e);
    ASSERT_FALSE(e.Test());
    rpc->Invoke("protocol");
    rpc->Invoke("user-info");
    sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].vars, (Msg{{{"func", "protocol"}}}.vars));
    EXPECT_EQ(sent[1].Func(), "user-info");
}

TEST_F(RpcScenario, DispatchRunsHandlersUntilRelease) {
    // A function name is all of its bytes: "count", a 0x00 and more names nothing.
    const std::string countNul("count\0x", 7);
    peer.Send(Message("protocol", Record("server2", "56")) + Message("count", Record("tag", "a")) +
              Message("nosuch") + Message(countNul, Record("tag", "nul")) + Message("fail") +
              Message("count", Record("tag", "b")) + Message("release") +
              Message("count", Record("tag", "after")) + Message("release"));
    Dispatch();
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(seen.errors, (std::vector<std::string>{
                               "Internal function 'nosuch' unregistered!",
                               "Internal function '" + countNul + "' unregistered!",
                               "Operation 'fail' failed.\nConnection attempt on unopened rpc!"}));
    EXPECT_EQ(rpc->GetServerProtocol(), 56);
    EXPECT_FALSE(rpc->GetReceiveError()->Test());

    Dispatch();  // "release" left no end flag behind
    EXPECT_EQ(seen.calls.back(), "after");
}

TEST_F(RpcScenario, ReleaseInsideANestedDispatchEndsBothLevels) {
    peer.Send(Message("nest", Record("tag", "outer")) + Message("nest", Record("tag", "inner")) +
              Message("count", Record("tag", "x")) + Message("release") +
              Message("count", Record("tag", "next")) + Message("release"));
    Dispatch();
    // The third level returned at once; "release" ended the second and the first.
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"outer", "inner", "x"}));
    EXPECT_EQ(seen.own, (std::vector<std::string>{"inner", "outer"}));
    Dispatch();
    EXPECT_EQ(seen.calls.back(), "next");
}

TEST_F(RpcScenario, MissingFuncIsAReceiveError) {
    // The frames behind the bad message are intact: they are handled, then the dispatch ends
    // although the peer keeps the connection open.
    peer.Send(rpcwire::Frame(Record("tag", "nofunc")) + Message("count", Record("tag", "b")));
    Dispatch();
    EXPECT_EQ(Format(*rpc->GetReceiveError()), "Required parameter 'func' not set!");
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"b"}));
    EXPECT_EQ(rpc->Invoke("user-x"), 0);  // sticky
}

TEST_F(RpcScenario, FramingErrorEndsTheDispatch) {
    // Nothing after a bad header is parsed, though it is already buffered and well formed.
    peer.Send(Message("count", Record("tag", "a")) + Header(3) + "abc" +
              Message("count", Record("tag", "b")) + Message("release"));
    Dispatch();
    EXPECT_EQ(Format(*rpc->GetReceiveError()),
              "RpcTransport: partner is not a Quarlane client/server.");
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"a"}));
}

TEST_F(RpcScenario, PeerClosingEndsTheDispatch) {
    peer.Send(Message("count", Record("tag", "a")));
    peer.CloseWrite();
    Dispatch();
    EXPECT_EQ(Format(*rpc->GetReceiveError()), "Partner exited unexpectedly.");
    EXPECT_TRUE(rpc->Dropped());
}

TEST_F(RpcScenario, Flush1IsAnsweredByFlush2) {
    peer.Send(
        Message("flush1", Record("himark", "2000") + Record("fseq", "760") + Record("other", "x")) +
        Message("release"));
    Dispatch();
    std::vector<Msg> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(
        sent[1].vars,
        (Msg{{{"himark", "2000"}, {"fseq", "760"}, {"other", "x"}, {"func", "flush2"}}}.vars));
}

TEST_F(RpcScenario, FlowControlledSendsAnnounceAndCountTheirBytes) {
    // With received-outstanding zero, a flow-controlled reply is sent once and nothing is read.
    peer.Send(Message("reply") + Message("release"));
    Dispatch();
    EXPECT_EQ(rpc->GetSentOutstanding(), 0);

    // A "flush2" carrying "rseq" switches the sending half on: replies are counted, and the
    // unannounced bytes go out as a "flush1" carrying their count plus 60: from within a burst
    // once more than the low mark (700) is unannounced, with "himark" 2000; and whatever is
    // left when the dispatch goes back to reading, with "himark" 0.
    peer.Send(Message("flush2", Record("rseq", "1")) + Message("reply", Record("n", "30")) +
              Message("release"));
    Dispatch();
    int64_t outstanding = rpc->GetSentOutstanding();
    EXPECT_GT(outstanding, 30 * 37);
    peer.Send(Message("flush2", Record("fseq", std::to_string(outstanding))) + Message("release"));
    Dispatch();
    EXPECT_EQ(rpc->GetSentOutstanding(), 0);

    std::vector<Msg> sent = Sent();
    const int64_t replySize = Message("answered", Record("answer", "42")).size();
    int answered = 0;
    int64_t unannounced = 0, announced = 0;
    std::vector<std::string> marks;
    for (const Msg& m : sent) {
        if (m.Func() == "answered") {
            if (answered++)  // the first reply went out before counting started
                unannounced += replySize;
        } else if (m.Func() == "flush1") {
            EXPECT_EQ(m.Get("fseq"), std::to_string(unannounced + 60));
            EXPECT_EQ(m.Get("himark"), unannounced > 700 ? "2000" : "0");
            marks.push_back(m.Get("himark"));
            announced += unannounced + 60;
            unannounced = 0;
        }
    }
    EXPECT_EQ(answered, 31);
    EXPECT_EQ(marks, (std::vector<std::string>{"2000", "0"}));
    EXPECT_EQ(announced, outstanding);
}

TEST_F(RpcScenario, Compress1SwitchesBothDirections) {
    // The peer sends "compress1" plainly and everything after it deflated; the reply "compress2"
    // goes out plainly and everything after it deflated.
    peer.Send(Message("compress1"));
    peer.SendDeflated(Message("count", Record("tag", "squeezed")) + Message("release"));
    Dispatch();
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"squeezed"}));
    rpc->SetVar("v", std::string(5000, 'z').c_str());
    rpc->Invoke("after");

    std::string raw = peer.Collect(*rpc);
    std::vector<Msg> plain = Decode(raw);
    ASSERT_GE(plain.size(), 2u);
    EXPECT_EQ(plain[0].Func(), "protocol");
    EXPECT_EQ(plain[1].Func(), "compress2");
    size_t plainLength = raw.find(Message("compress2")) + Message("compress2").size();
    std::vector<Msg> rest = Decode(rpcwire::Inflate(raw.substr(plainLength)));
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].Func(), "after");
    EXPECT_EQ(rest[0].Get("v"), std::string(5000, 'z'));
}

TEST_F(RpcScenario, TooBigMessageBecomesAClientMessage) {
    StrBuf* body = rpc->BeginSendVar("data");
    body->Alloc(0x1FFFFFFF);
    int n = rpc->Invoke("client-WriteFile");
    EXPECT_GT(n, 0);
    EXPECT_FALSE(rpc->GetSendError()->Test());
    std::vector<Msg> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].Func(), "client-Message");
    EXPECT_EQ(sent[1].Get("fmt0"), "Rpc buffer too big to send!");
}

TEST_F(RpcScenario, InterruptPushesBufferedOutput) {
    // Small messages wait in the buffer; the interrupt watcher's flush sends them.
    rpc->Invoke("user-x");
    EXPECT_EQ(peer.Available(50), "");
    std::thread watcher(Rpc::FlushOnInterrupt, rpc.get());
    watcher.join();
    std::vector<Msg> sent = Decode(peer.Available(60000));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].Func(), "user-x");
}

// A connecting endpoint may stay while its port string does; another string, a listening
// endpoint or one given by the caller is made again from the string.
TEST(RpcService, KeepsTheEndpointOfAnUnchangedPortString) {
    RpcService service;
    Error e;
    service.SetEndpoint("127.0.0.1:1666", &e);
    service.SetEndpoint("127.0.0.1:1666", &e);
    service.SetEndpoint("127.0.0.1:1667", &e);
    EXPECT_STREQ(service.GetEndpoint()->GetPortParser().Port().Text(), "1667");

    service.SetEndpoint("127.0.0.1:0", &e);
    service.GetEndpoint()->Listen(&e);
    ASSERT_FALSE(e.Test()) << Format(e);
    service.SetEndpoint("127.0.0.1:0", &e);
    EXPECT_EQ(service.GetEndpoint()->IsAccepted(), 0);

    service.SetEndpoint(std::make_unique<FdEndPoint>(-1));
    service.SetEndpoint("", &e);
    EXPECT_EQ(dynamic_cast<FdEndPoint*>(service.GetEndpoint()), nullptr);
    EXPECT_FALSE(e.Test()) << Format(e);
}

TEST(RpcDispatcher, LaterTablesWin) {
    static const RpcDispatch first[] = {{"a", Fail}, {"a", OnError}, {nullptr, nullptr}};
    static const RpcDispatch second[] = {{"protocol", OnError}, {nullptr, nullptr}};
    RpcService service;
    RpcDispatcher* d = service.GetDispatcher();
    EXPECT_NE(d->Find("protocol")->function, OnError);
    service.AddDispatchTable(first);
    service.AddDispatchTable(second);
    EXPECT_EQ(d->Find("protocol")->function, OnError);
    EXPECT_EQ(d->Find("a")->function, Fail);
    EXPECT_EQ(d->Find("release")->name, std::string("release"));
    EXPECT_EQ(d->Find("Release"), nullptr);
}

// Among many tables of many names, some alike (a shared prefix or suffix, one byte or the length
// apart, eight bytes and more), every name finds what a walk of the tables finds: the first
// entry of the newest table that has it; names in no table, too. A name is all of its bytes: a
// table name followed by a 0x00 and more names nothing.
TEST(RpcDispatcher, FindsWhatAWalkOfTheTablesFinds) {
    std::vector<std::string> names = {"",
                                      "a",
                                      "client-FstatInfo",
                                      "client-FstatInfX",
                                      "client-FstatInfo2",
                                      "xclient-FstatInfo",
                                      "12345678",
                                      "1234567",
                                      "123456789",
                                      "abcde",
                                      "abcdf",
                                      "abc"};
    for (int i = 0; i < 150; ++i)
        names.push_back((i % 2 ? "client-" : "") + std::to_string(i * 7919) + "-" +
                        std::string(size_t(i % 11), 'x'));
    // Three tables of overlapping halves; each entry is told apart by its place.
    std::vector<std::vector<RpcDispatch>> tables(3);
    for (size_t t = 0; t < tables.size(); ++t) {
        for (size_t i = t * names.size() / 4; i < (t + 2) * names.size() / 4; ++i)
            tables[t].push_back({names[i].c_str(), Fail});
        tables[t].push_back({names[t].c_str(), Fail});  // a second entry of a name
        tables[t].push_back({nullptr, nullptr});
    }
    RpcDispatcher d;
    for (const auto& table : tables) d.Add(table.data());
    auto walk = [&](const std::string& name) -> const RpcDispatch* {
        for (auto t = tables.rbegin(); t != tables.rend(); ++t)
            for (const RpcDispatch& e : *t)
                if (e.name && name == e.name) return &e;
        return nullptr;
    };
    std::vector<std::string> asked = {std::string("a\0b", 3)};
    for (const std::string& n : names) {
        ASSERT_NE(walk(n), nullptr) << n;  // every name is in some table
        asked.push_back(n);
        asked.push_back(n + "y");
        asked.push_back(n + std::string(1, '\0'));
        asked.push_back(n + std::string(1, '\0') + "y");
        if (!n.empty()) asked.push_back(n.substr(1));
    }
    for (const std::string& n : asked) {
        const RpcDispatch* found = d.Find(StrPtr(n.data(), uint32_t(n.size())));
        EXPECT_EQ(found, walk(n)) << n;
        if (n.find('\0') != std::string::npos) {
            EXPECT_EQ(found, nullptr) << n;
        }
    }
}
