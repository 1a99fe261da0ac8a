// Rpc against the stand-in server over loopback TCP: an independent implementation of the wire
// protocol, so a fault in our codec shows as a failed exchange rather than cancelling out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/rpc.h"
#include "rpc/rpcservice.h"
#include "standin/standinprocess.h"
#include "support/error.h"

namespace {

// Renders the Error's formatted text as a std::string so assertions can compare it or print it
// beside a failure.
std::string Format(const Error& e) {
    StrBuf out;
    e.Fmt(out, 0);
    return std::string(out.Text(), out.Length());
}

// Handlers get no test context, so they write into this global; SetUp resets it for each test.
struct Seen {
    std::vector<std::string> messages;  // "client-Message": "fmt0 | arg" or the named values
    std::vector<std::string> errors;
    int infos = 0;
} seen;

// An absent variable reads as "<missing>", so a comparison shows the gap instead of dereferencing
// null.
std::string Var(Rpc* rpc, const char* name) {
    StrPtr* v = rpc->GetVar(name);
    return v ? std::string(v->Text(), v->Length()) : "<missing>";
}

// Builds fmt0 followed by " name=value" for each of arg, himark and fseq that is present, in that
// order; fmt0 "%arg%" with arg "a" gives "%arg% arg=a".
void Message(Rpc* rpc, Error*) {
    std::string text = Var(rpc, "fmt0");
    for (const char* name : {"arg", "himark", "fseq"})
        if (rpc->GetVar(name)) text += std::string(" ") + name + "=" + Var(rpc, name);
    seen.messages.push_back(text);
}

void OutputInfo(Rpc*, Error*) {
    seen.infos++;
}

// Records the formatted error, then calls SetEndDispatch on the rpc.
void OnError(Rpc* rpc, Error* e) {
    seen.errors.push_back(Format(*e));
    rpc->SetEndDispatch();
}

// Maps the function names the server calls to handlers; the null pair ends the table.
const RpcDispatch clientTable[] = {
    {"client-Message", Message},
    {"client-OutputInfo", OutputInfo},
    {"errorHandler", OnError},
    {nullptr, nullptr},
};

class RpcStandin : public ::testing::Test {
protected:
    // The table and the protocol variable are registered before Connect; the "client" value of
    // "94" is what the first test finds in the server's protocol record.
    void SetUp() override {
        seen = Seen();
        ASSERT_TRUE(server.Ok());
        service.AddDispatchTable(clientTable);
        service.SetProtocolVar("client", "94");
        Error e;
        service.SetEndpoint(server.Port().c_str(), &e);
        rpc.Connect(&e);
        ASSERT_FALSE(e.Test()) << Format(e);
    }
    // Each argument is set under an empty name, so it travels as a positional argument; a dropped
    // connection fails the test and prints both the receive and the send error.
    void Run(const char* command, std::vector<const char*> args = {}) {
        for (const char* a : args) rpc.SetVar("", a);
        rpc.Invoke(command);
        rpc.Dispatch(Rpc::DispatchUntilRelease, service.GetDispatcher());
        ASSERT_FALSE(rpc.Dropped())
            << Format(*rpc.GetReceiveError()) << Format(*rpc.GetSendError());
    }
    // Waits until the server has logged the connection's close, so its record is complete before
    // any test reads it.
    void Close() {
        rpc.InvokeRelease2();
        rpc.Disconnect();
        EXPECT_TRUE(server.WaitForRecord("\"event\": \"close\""));
    }

    StandinProcess server;
    RpcService service;
    Rpc rpc{&service};
};

}  // namespace

// record[1] is the protocol message and record[2] the user-echo command with its arguments.
TEST_F(RpcStandin, CommandsRunUntilRelease) {
    Run("user-echo", {"a", "b"});
    EXPECT_EQ(seen.messages, (std::vector<std::string>{"%arg% arg=a", "%arg% arg=b"}));
    EXPECT_EQ(rpc.GetServerProtocol(), 51);
    Close();
    std::vector<std::string> record = server.RecordLines();
    ASSERT_GE(record.size(), 3u);
    EXPECT_NE(record[1].find("\"func\": \"protocol\""), std::string::npos) << record[1];
    EXPECT_NE(record[1].find("\"client\": \"94\""), std::string::npos) << record[1];
    EXPECT_NE(record[1].find("\"autoTune\": \"1\""), std::string::npos) << record[1];
    EXPECT_NE(record[2].find("\"args\": [\"a\", \"b\"]"), std::string::npos) << record[2];
}

TEST_F(RpcStandin, Flush1IsAnsweredAndFlowControlHolds) {
    Run("user-flush");
    EXPECT_EQ(seen.messages, (std::vector<std::string>{"%himark% %fseq% himark=2000 fseq=760"}));
    Run("user-bulk", {"3000"});  // the server waits for our "flush2" answers as it goes
    EXPECT_EQ(seen.infos, 3000);
    Close();
}

TEST_F(RpcStandin, CompressionStartedByEitherSide) {
    Run("user-compress", {"squeezed"});  // the server's "compress1"
    EXPECT_EQ(seen.messages, (std::vector<std::string>{"%arg% arg=squeezed"}));
    Run("user-echo", {"after"});
    EXPECT_EQ(seen.messages.back(), "%arg% arg=after");
    Close();

    // Our own "compress1": everything we send after it is deflated.
    Error e;
    // The same Rpc reconnects after Close.
    rpc.Connect(&e);
    ASSERT_FALSE(e.Test()) << Format(e);
    rpc.Invoke("compress1");
    rpc.StartCompressedSend(&e);
    Run("user-echo", {"ours"});
    EXPECT_EQ(seen.messages.back(), "%arg% arg=ours");
    Close();
}

// The server calls a name absent from clientTable, and the failure reaches OnError instead of a
// handler.
TEST_F(RpcStandin, UnknownFunctionGoesToTheErrorHandler) {
    Run("user-badfunc");
    EXPECT_EQ(
        seen.errors,
        (std::vector<std::string>{"Internal function 'client-NoSuchFunction' unregistered!"}));
    Close();
}
