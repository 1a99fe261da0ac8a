// Client and ClientApi against the stand-in server over TCP and over a spawned command's standard
// streams: the first "protocol" and "user-" messages, discover, the local trust command, the ring
// of outstanding commands, Final, dropped and broken connections, and the settings.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/clientapi.h"
#include "client/clientscript.h"
#include "client/clientuser.h"
#include "standin/standinprocess.h"
#include "support/environmentstore.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/msgrpc.h"
#include "support/strutil.h"

namespace {

// Formats every message the Error holds into one std::string, taking Length() bytes from the
// StrBuf so assertions can compare the text and stream it into failure messages.
std::string Text(const Error& e) {
    StrBuf out;
    e.Fmt(out, 0);
    return std::string(out.Text(), out.Length());
}

// A user interface that records what reaches it.
class RecordingUi : public ClientUser {
public:
    // "H:" marks what came through HandleError and "M:" what came through Message, so one ordered
    // list shows which path each error took.
    void HandleError(Error* e) override { seen.push_back("H:" + Text(*e)); }
    void Message(Error* e) override { seen.push_back("M:" + Text(*e)); }
    // Counted rather than flagged, so tests can check that a command finished exactly once and
    // when it did.
    void Finished() override { finished++; }

    // Each entry gets a trailing "|": messages a and b give "M:a|M:b|", and no entries give "",
    // which tests use to assert that nothing reached the UI.
    std::string All() const {
        std::string all;
        for (const std::string& s : seen) all += s + "|";
        return all;
    }

    std::vector<std::string> seen;
    int finished = 0;
};

// An extension host whose hooks and script loading answer as a test wants.
class ScriptedHost : public ClientScript {
public:
    explicit ScriptedHost(Client* c) : ClientScript(c) {}
    // Sets the error only while failLoad is true; otherwise loading succeeds and does nothing.
    void LoadScripts(int climb, Error* e) override {
        if (failLoad) e->Set(MsgClient::ProgrammingError) << "script load failed";
    }
    // Records every hook name in call order and reports one hook run; only "preCommand" returns
    // preAction, and every other hook keeps HookResult's default action.
    HookResult RunHook(const char* hook, const char* command, ClientUser* ui, int noReplace,
                       Error* e) override {
        hooks.push_back(hook);
        HookResult r;
        r.count = 1;
        if (!std::strcmp(hook, "preCommand")) r.action = preAction;
        return r;
    }
    bool HasSearchPaths() const override { return true; }

    // The action preCommand answers with; tests switch it between PASS, FAIL and REPLACE before
    // each Run.
    int preAction = PASS;
    bool failLoad = false;
    std::vector<std::string> hooks;
};

// A small stand-in for the client services: enough for messages, the server's protocol values and
// the fatal-error path.
const ErrorId kFatalClientError = {ErrorId::MakeCode(8, 1000 & 0x3ff, E_FATAL, 0, 0),
                                   "Fatal client error; disconnecting!"};

// Handler for "client-Message": rebuilds the Error from the call's variables. Only severities of
// E_FAILED and above add to the error count, so informational messages leave GetErrors unchanged.
// A client without a UI still counts the error.
void ServeMessage(Rpc* rpc, Error*) {
    Client* client = static_cast<Client*>(rpc);
    Error m;
    m.UnMarshallFromDict(client);
    if (m.GetSeverity() >= E_FAILED) client->CountError();
    if (ClientUser* ui = client->GetUi()) ui->Message(&m);
}

// Handler for "protocol": "server2" wins over "server" as the protocol level, parsed as a 64-bit
// number and narrowed to int. Any "unicode" variable, even an empty one, marks the server unicode.
// Extensions default to 1 when "extensionsEnabled" is absent.
void ServeProtocol(Rpc* rpc, Error*) {
    Client* client = static_cast<Client*>(rpc);
    StrPtr* level = client->GetVar("server2");
    if (!level) level = client->GetVar("server");
    if (level) client->SetServerProtocol(int(StrUtil::ParseInt64(StrBuf(*level).Text())));
    client->SetServerUnicode(client->GetVar("unicode") != nullptr);
    StrPtr* ext = client->GetVar("extensionsEnabled");
    client->SetServerExtensions(ext ? int(StrUtil::ParseInt64(StrBuf(*ext).Text())) : 1);
}

// e arrives holding the dispatcher's error, and the fatal-error test sees both it and this message
// in one text. The break is what makes Dropped() true and keeps later output from reaching the
// next command.
void ServeErrorHandler(Rpc* rpc, Error* e) {
    Client* client = static_cast<Client*>(rpc);
    e->Set(kFatalClientError);
    client->CountError();
    if (ClientUser* ui = client->GetUi()) ui->HandleError(e);
    client->BreakConnection(*e);
}

// The null pair ends the table.
const RpcDispatch kTestServices[] = {
    {"client-Message", ServeMessage},
    {"protocol", ServeProtocol},
    {"errorHandler", ServeErrorHandler},
    {nullptr, nullptr},
};

// Every Client in these tests gets this before Init, so the server's first "protocol" message and
// its messages find handlers.
void Serve(Client& client) {
    client.GetServiceObject().AddDispatchTable(kTestServices);
}

// Z8_SOURCE_DIR comes from the build; the scenario file sits in the test's source directory.
std::string Scenarios() {
    return std::string(Z8_SOURCE_DIR) + "/tests/client/clientscen.py";
}

// The JSON line of the n-th message the client sent with this function (0 = first).
std::string FindRecord(const std::vector<std::string>& lines, const std::string& func, int n = 0) {
    // The key includes the closing quote, so "user-ok" never matches a longer name. n-- runs only
    // on matching lines, so n counts matches: n = 1 skips the first match and returns the second.
    // Returns "" when fewer than n + 1 lines match.
    std::string key = "\"func\": \"" + func + "\"";
    for (const std::string& line : lines)
        if (line.find(key) != std::string::npos && n-- == 0) return line;
    return "";
}

// Keeps only lines with both a func and a "vars" field, in file order. Adding 9 skips the nine
// characters of `"func": "`, and the name runs to the next quote.
std::vector<std::string> Funcs(const std::vector<std::string>& lines) {
    std::vector<std::string> funcs;
    for (const std::string& line : lines) {
        size_t at = line.find("\"func\": \"");
        if (at == std::string::npos || line.find("\"vars\"") == std::string::npos) continue;
        at += 9;
        funcs.push_back(line.substr(at, line.find('"', at) - at));
    }
    return funcs;
}

// A missing or empty file gives an empty list, which the polling loop below treats as not finished
// yet.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ClientTest : public ::testing::Test {
protected:
    // Z8USER is set to a fixed name so the first test can expect "user": "tester" in the recorded
    // command.
    void SetUp() override {
        // Settings come from memory only, whatever the test's environment holds.
        for (const char* name : {"Z8CHARSET", "Z8CLIENT", "Z8HOST", "Z8LANGUAGE", "Z8INITROOT",
                                 "Z8PASSWD", "Z8EXTENSIONS", "Z8CLIENTPATH"})
            env.Update(name, "");
        env.Update("Z8USER", "tester");
    }

    EnvironmentStore env;
};

// Tests of one connection to a stand-in server with the client scenarios, started for each test.
class ConnectedClientTest : public ClientTest {
protected:
    // The server process starts in the member initializer; asserting here stops the test before
    // any Client is made against a server that failed to start.
    void SetUp() override {
        ClientTest::SetUp();
        ASSERT_TRUE(server.Ok());
    }

    // A new Client with the test services, pointed at the server but not connected yet.
    Client* NewClient() {
        // Replaces and destroys any earlier Client. The fixture owns it, so the pointer returned
        // stays valid until the test ends.
        client = std::make_unique<Client>(&env);
        Serve(*client);
        client->SetPort(StrBuf(server.Port().c_str()));
        return client.get();
    }
    // A new Client with charset "none", connected; null (the failure reported) when Init fails.
    Client* Connect() {
        // Giving a charset before Init keeps discover from being sent (see the discover cases), so
        // connected tests record "protocol" and then their own commands only.
        NewClient()->SetCharset(StrBuf("none"));
        Error e;
        client->Init(&e);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value; callers stop on the null.
        EXPECT_FALSE(e.Test()) << Text(e);
        return e.Test() ? nullptr : client.get();
    }

    StandinProcess server{{"--scenarios", Scenarios()}};
    std::unique_ptr<Client> client;
};

TEST_F(ConnectedClientTest, FirstCommandSendsProtocolThenUserCommandWithPreparedVariables) {
    env.Update("Z8CLIENT", "ws1");
    env.Update("Z8HOST", "box.example.com");
    Client* client = Connect();
    ASSERT_TRUE(client);
    RecordingUi ui;
    // The first argument holds a space and must arrive as the single JSON string "a b".
    const char* argv[] = {"a b", "c"};
    client->SetArgv(2, argv);
    client->Run("ok", &ui);
    EXPECT_EQ(client->GetErrors(), 0);
    EXPECT_EQ(ui.finished, 1);
    Error e;
    EXPECT_EQ(client->Final(&e), 0) << Text(e);
    // Waiting for the release2 record after Final makes sure the server has written every record
    // before RecordLines reads them.
    ASSERT_TRUE(server.WaitForRecord("\"func\": \"release2\""));

    std::vector<std::string> lines = server.RecordLines();
    // The exact sequence shows that protocol goes first and that no discover is sent when the
    // charset is given.
    EXPECT_EQ(Funcs(lines), (std::vector<std::string>{"protocol", "user-ok", "release2"}));
    std::string protocol = FindRecord(lines, "protocol");
    // For sndbuf and rcvbuf only the key is checked, not the value.
    for (const std::string& want :
         {std::string("\"client\": \"94\""), std::string("\"cmpfile\": \"\""),
          std::string("\"altSync\": \"\""), std::string("\"host\": \"box.example.com\""),
          "\"port\": \"" + server.Port() + "\"", std::string("\"sndbuf\": "),
          std::string("\"rcvbuf\": ")})
        EXPECT_NE(protocol.find(want), std::string::npos) << want << " in " << protocol;

    std::string user = FindRecord(lines, "user-ok");
    for (const char* want : {"\"prog\": \"Z8API/LINUXX64/2023.1/2468153\"", "\"client\": \"ws1\"",
                             "\"cwd\": \"", "\"host\": \"box.example.com\"", "\"os\": \"UNIX\"",
                             "\"locale\": \"", "\"user\": \"tester\"", "\"utf8bom\": \"1\"",
                             "\"clientCase\": \"0\"", "\"args\": [\"a b\", \"c\"]"})
        EXPECT_NE(user.find(want), std::string::npos) << want << " in " << user;
    // Without a translation no "unicode" variable is sent at all; with one, the next test finds it
    // present but empty.
    EXPECT_EQ(user.find("\"unicode\""), std::string::npos);
}

// With a translation active, the content charset's id goes with every command as a number,
// of one digit or more.
TEST_F(ConnectedClientTest, TranslatedCommandsSendTheCharsetId) {
    Client* client = Connect();
    ASSERT_TRUE(client);
    RecordingUi ui;
    // A one-digit and a two-digit id; record n is the n-th "user-ok" and was sent with ids[n].
    const int ids[] = {1, 12};
    for (int id : ids) {
        client->SetTrans(id);
        client->Run("ok", &ui);
    }
    Error e;
    client->Final(&e);
    ASSERT_TRUE(server.WaitForRecord("\"func\": \"release2\""));
    std::vector<std::string> lines = server.RecordLines();
    for (int n = 0; n < 2; n++) {
        std::string user = FindRecord(lines, "user-ok", n);
        std::string want = "\"charset\": \"" + std::to_string(ids[n]) + "\"";
        EXPECT_NE(user.find(want), std::string::npos) << want << " in " << user;
        EXPECT_NE(user.find("\"unicode\": \"\""), std::string::npos) << user;
    }
}

// The function sent is "user-" and the command's name, for names on both sides of the length
// that is put together without an allocation, and "user-help" for no command.
TEST_F(ConnectedClientTest, CommandFunctionWhateverTheNameLength) {
    Client* client = Connect();
    ASSERT_TRUE(client);
    RecordingUi ui;
    // With the five characters of "user-", these names give functions of 7, 127, 128 and 5005
    // characters.
    const std::string names[] = {"ok", std::string(122, 'a'), std::string(123, 'b'),
                                 std::string(5000, 'c')};
    for (const std::string& name : names) client->Run(name.c_str(), &ui);
    // A null command name is sent as "user-help".
    client->Run(nullptr, &ui);
    Error e;
    client->Final(&e);
    ASSERT_TRUE(server.WaitForRecord("\"func\": \"release2\""));
    std::vector<std::string> want = {"protocol"};
    for (const std::string& name : names) want.push_back("user-" + name);
    want.push_back("user-help");
    want.push_back("release2");
    EXPECT_EQ(Funcs(server.RecordLines()), want);
}

TEST_F(ClientTest, DiscoverDecidesTheCharsetOnlyWhileItIsOpen) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* charset;  // set before Init, or null
        const char* want;     // the charset afterwards
        bool discover;
    };
    const Case cases[] = {
        // The built-in stand-in does not know "discover": its error is dropped.
        {"unknown discover, plain server", {}, nullptr, "none", true},
        {"unicode server",
         {"--scenarios", Scenarios(), "--protocol", "unicode="},
         nullptr,
         "auto",
         true},
        {"charset given", {"--scenarios", Scenarios()}, "none", "none", false},
    };
    // Each case starts its own server and Client, so nothing carries over; SCOPED_TRACE labels
    // failures with the case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandinProcess server(c.options);
        ASSERT_TRUE(server.Ok());
        Client client(&env);
        Serve(client);
        client.SetPort(StrBuf(server.Port().c_str()));
        // Only the third case gives a charset, and that is what keeps "user-discover" from being
        // sent.
        if (c.charset) client.SetCharset(StrBuf(c.charset));
        Error e;
        client.Init(&e);
        EXPECT_FALSE(e.Test()) << Text(e);
        EXPECT_EQ(client.GetErrors(), 0);
        // After Init, the plain server leaves "none" and the unicode server gives "auto".
        EXPECT_EQ(std::string(client.GetCharset().Text()), c.want);
        RecordingUi ui;
        client.Run("ok", &ui);
        client.Final(&e);
        ASSERT_TRUE(server.WaitForRecord("\"func\": \"release2\""));
        std::vector<std::string> want = {"protocol", "user-ok", "release2"};
        // When it is sent, discover comes right after protocol and before the first command.
        if (c.discover) want.insert(want.begin() + 1, "user-discover");
        EXPECT_EQ(Funcs(server.RecordLines()), want);
    }
}

// A connection that breaks during "discover" tells nothing of the server's charset: none is
// decided, and none is remembered for the server in the settings.
TEST_F(ClientTest, ABrokenDiscoverDecidesNoCharset) {
    // Answers the discover command with the scenario file's "drop" scenario, so the connection
    // breaks during it.
    StandinProcess server(
        {"--scenarios", Scenarios(), "--command", "discover=" + Scenarios() + ":drop"});
    ASSERT_TRUE(server.Ok());
    Client client(&env);
    Serve(client);
    client.SetPort(StrBuf(server.Port().c_str()));
    Error e;
    client.Init(&e);
    EXPECT_TRUE(e.Test());
    EXPECT_EQ(client.GetCharset().Length(), 0u);
    // The remembered charset is looked for under a name built from the port: port "localhost:5000"
    // gives "Z8_localhost:5000_CHARSET".
    const std::string variable = "Z8_" + server.Port() + "_CHARSET";
    EXPECT_EQ(env.Get(variable.c_str()), nullptr);
}

TEST_F(ClientTest, RunsOverSpawnedCommandStreams) {
    // mkstemp creates a file with a unique name; it is closed at once because only its path is
    // needed, as the record file of the spawned server.
    char path[] = "/tmp/client-rsh-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    Client client(&env);
    Serve(client);
    client.SetPort(
        StrBuf(StandinProcess::RshPort({"--scenarios", Scenarios(), "--record", path}).c_str()));
    Error e;
    client.Init(&e);
    ASSERT_FALSE(e.Test()) << Text(e);
    RecordingUi ui;
    client.Run("ok", &ui);
    EXPECT_EQ(ui.All(), "");
    EXPECT_EQ(client.Final(&e), 0) << Text(e);
    std::vector<std::string> lines;
    // 6000 polls of 10 ms make up the minute. The loop ends early once four records are in. The
    // file is read directly because no server object here offers WaitForRecord.
    for (int i = 0; i < 6000 && Funcs(lines).size() < 4; i++) {  // a minute
        usleep(10000);
        lines = ReadLines(path);
    }
    // Removed before the expectations, so the file goes whatever they find.
    std::remove(path);
    EXPECT_EQ(Funcs(lines),
              (std::vector<std::string>{"protocol", "user-discover", "user-ok", "release2"}));
    // The recorded port begins with "rsh:", which shows the spawned command's streams carried the
    // connection.
    EXPECT_NE(FindRecord(lines, "protocol").find("\"port\": \"rsh:"), std::string::npos);
}

TEST_F(ConnectedClientTest, LocalTrustIsNotSentAndOtherNamesAndNullAre) {
    Client* client = Connect();
    ASSERT_TRUE(client);
    RecordingUi ui;
    const char* argv[] = {"-y"};
    client->SetArgv(1, argv);
    client->Run("trust", &ui);
    // "trust" is answered locally with this message, and its "-y" is never sent.
    EXPECT_EQ(ui.All(), "M:Only SSL connections require trust|");
    client->Run("trustx", &ui);
    client->Run(nullptr, &ui);
    Error e;
    client->Final(&e);
    ASSERT_TRUE(server.WaitForRecord("\"func\": \"release2\""));
    std::vector<std::string> lines = server.RecordLines();
    // "trustx" only shares a prefix with "trust" and goes to the server; the null name becomes
    // "user-help".
    EXPECT_EQ(Funcs(lines),
              (std::vector<std::string>{"protocol", "user-trustx", "user-help", "release2"}));
    // The trust command's arguments went nowhere.
    EXPECT_NE(FindRecord(lines, "user-trustx").find("\"args\": []"), std::string::npos);
}

TEST_F(ConnectedClientTest, ProgrammingErrorsOutsideTheConnectionsLife) {
    Client* client = NewClient();
    RecordingUi ui;
    client->Run("ok", &ui);
    // A command before Init goes through HandleError and counts one error.
    EXPECT_EQ(ui.All(), "H:Programming error:  RunTag() before Init()|");
    EXPECT_EQ(client->GetErrors(), 1);

    client->SetCharset(StrBuf("none"));
    Error e;
    client->Init(&e);
    ASSERT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(client->Final(&e), 0);

    // A fresh UI, so only what the calls after Final report is compared.
    RecordingUi after;
    client->Run("ok", &after);
    client->RunTag("ok", &after);
    client->WaitTag(&after);
    EXPECT_EQ(after.All(),
              "H:Programming error:  Run() after Final()|H:Programming error:  RunTag() after "
              "Final()|H:Programming error:  WaitTag() after Final()|");
    // Final on a closed connection sends nothing more and reports the command's errors.
    EXPECT_EQ(client->Final(&e), 1);
    EXPECT_FALSE(e.Test());
}

TEST_F(ClientTest, UnreachablePortGivesTransportErrorThenConnectFailure) {
    Client client(&env);
    Serve(client);
    client.SetPort(StrBuf("127.0.0.1:1"));
    client.SetCharset(StrBuf("none"));
    Error e;
    client.Init(&e);
    ASSERT_TRUE(e.Test());
    // The TCP failure and the connect failure both land in e, with ConnectFailed last.
    ASSERT_GE(e.GetErrorCount(), 2);
    EXPECT_TRUE(e.GetId(e.GetErrorCount() - 1)->IsSame(MsgClient::ConnectFailed));
    EXPECT_TRUE(e.CheckIds(MsgRpc::TcpConnect));
    std::string text = Text(e);
    EXPECT_NE(text.find("TCP connect to 127.0.0.1:1 failed."), std::string::npos) << text;
    EXPECT_NE(text.find("Connect to server failed; check $Z8PORT."), std::string::npos) << text;

    Client bad(&env);
    Serve(bad);
    bad.SetPort(StrBuf("127.0.0.1:1"));
    bad.SetCharset(StrBuf("nosuchset"));
    Error e2;
    bad.Init(&e2);
    // Exactly two errors and no TcpConnect: the unknown charset stops Init before any connection
    // is tried.
    ASSERT_EQ(e2.GetErrorCount(), 2);
    EXPECT_TRUE(e2.GetId(0)->IsSame(MsgClient::UnknownCharset));
    EXPECT_TRUE(e2.GetId(1)->IsSame(MsgClient::ConnectFailed));
    EXPECT_NE(Text(e2).find("Unknown Z8CHARSET nosuchset."), std::string::npos);
}

TEST_F(ConnectedClientTest, RingWaitsForTheOldestCommandAtTheFourth) {
    Client* client = Connect();
    ASSERT_TRUE(client);
    RecordingUi first;
    client->Run("ok", &first);  // the first dispatch allows pipelining
    RecordingUi ui[4];
    // Three tagged commands queue up without any of them finishing.
    for (int i = 0; i < 3; i++) client->RunTag("ok", &ui[i]);
    for (int i = 0; i < 3; i++) EXPECT_EQ(ui[i].finished, 0) << i;
    // The fourth tagged command finishes only the oldest one, ui[0], and leaves the rest
    // outstanding.
    client->RunTag("ok", &ui[3]);
    EXPECT_EQ(ui[0].finished, 1);
    EXPECT_EQ(ui[1].finished + ui[2].finished + ui[3].finished, 0);
    // Waiting for ui[2] also finishes ui[1], which is older, in order, and leaves ui[3]
    // outstanding.
    client->WaitTag(&ui[2]);
    EXPECT_EQ(ui[1].finished + ui[2].finished, 2);
    EXPECT_EQ(ui[3].finished, 0);
    // With no argument, WaitTag waits for every outstanding command.
    client->WaitTag();
    EXPECT_EQ(ui[3].finished, 1);

    // Changing the user makes the next command synchronous again.
    ClientApi api(client);
    // Set through a ClientApi over the same Client, and seen by the Client's next RunTag.
    api.SetUser("other");
    RecordingUi sync;
    client->RunTag("ok", &sync);
    EXPECT_EQ(sync.finished, 1);
    Error e;
    EXPECT_EQ(client->Final(&e), 0);
}

TEST_F(ConnectedClientTest, ErrorCountDescribesTheCurrentCommand) {
    Client* client = Connect();
    ASSERT_TRUE(client);
    ClientApi api(client);
    RecordingUi ui;
    const char* argv[] = {"boom"};
    // The "fail" scenario sends the argument back as one failed message, which ServeMessage
    // counts.
    api.SetArgv(1, argv);
    api.Run("fail", &ui);
    EXPECT_EQ(api.GetErrors(), 1);
    EXPECT_EQ(ui.All(), "M:boom|");
    api.Run("ok", &ui);
    // The count is reset for each command: the failure before does not carry over to "ok".
    EXPECT_EQ(api.GetErrors(), 0);
    Error e;
    EXPECT_EQ(api.Final(&e), 0);
}

TEST_F(ConnectedClientTest, DroppedConnectionIsReportedCountedAndFinalReturnsIt) {
    Client* client = Connect();
    ASSERT_TRUE(client);
    ClientApi api(client);
    RecordingUi ui;
    api.Run("drop", &ui);
    // One drop, counted once as an error, and the command still finishes exactly once.
    EXPECT_EQ(api.Dropped(), 1);
    EXPECT_EQ(api.GetErrors(), 1);
    ASSERT_EQ(ui.seen.size(), 2u) << ui.All();
    EXPECT_EQ(ui.seen[0], "M:before the drop");
    // Only the "M:" prefix of the client's own drop report is checked.
    EXPECT_EQ(ui.seen[1].rfind("M:", 0), 0u);
    EXPECT_EQ(ui.finished, 1);
    Error e;
    // Final returns the drop's count and also reports it in e.
    EXPECT_EQ(api.Final(&e), 1);
    EXPECT_TRUE(e.Test());
}

TEST_F(ConnectedClientTest, FatalClientErrorBreaksTheConnection) {
    Client* client = Connect();
    ASSERT_TRUE(client);
    RecordingUi ui;
    // The "leftover" scenario calls a client function that no dispatch table has, which reaches
    // ServeErrorHandler.
    client->Run("leftover", &ui);
    ASSERT_EQ(ui.seen.size(), 1u) << ui.All();
    EXPECT_NE(ui.seen[0].find("Internal function 'client-NoSuchFunction' unregistered!"),
              std::string::npos);
    EXPECT_NE(ui.seen[0].find("Fatal client error; disconnecting!"), std::string::npos);
    EXPECT_TRUE(client->Dropped());

    // The next command never sees the output the server sent after the failure.
    RecordingUi next;
    client->Run("ok", &next);
    // Output the server sent after the failure must not show up in the next command's messages.
    EXPECT_EQ(next.All().find("leftover"), std::string::npos) << next.All();
    EXPECT_GE(client->GetErrors(), 1);
    Error e;
    EXPECT_EQ(client->Final(&e), 1);
}

TEST_F(ConnectedClientTest, RefusedPreCommandLeavesNothingPendingAndLoadFailureSurvivesInit) {
    Client& client = *NewClient();
    auto owned = std::make_unique<ScriptedHost>(&client);
    ScriptedHost* host = owned.get();
    // The Client takes ownership; host stays valid as long as client does.
    client.SetExtensionHost(std::move(owned));
    Error e;
    // Extensions are enabled before Init, so Init loads the scripts and can fail on them.
    client.EnableExtensions(&e);
    ASSERT_FALSE(e.Test());

    host->failLoad = true;
    client.Init(&e);
    // The charset decision does not erase the failure of loading the scripts.
    EXPECT_EQ(Text(e), "Programming error:  script load failed");
    host->failLoad = false;
    // Cleared so that the second Init is judged on its own errors only.
    e.Clear();
    client.Init(&e);
    ASSERT_FALSE(e.Test()) << Text(e);

    RecordingUi ui;
    const char* refused[] = {"refused-arg"};
    client.SetArgv(1, refused);
    // FAIL refuses the command, counting one error and sending nothing.
    host->preAction = ClientScript::FAIL;
    client.Run("ok", &ui);
    EXPECT_EQ(client.GetErrors(), 1);
    host->preAction = ClientScript::REPLACE;
    client.SetArgv(1, refused);
    client.Run("ok", &ui);
    host->preAction = ClientScript::PASS;
    const char* argv[] = {"sent-arg"};
    client.SetArgv(1, argv);
    client.Run("ok", &ui);
    EXPECT_EQ(client.GetErrors(), 0);
    EXPECT_EQ(client.Final(&e), 0);
    ASSERT_TRUE(server.WaitForRecord("\"func\": \"release2\""));

    // Neither refused run reached the server: there is only one "user-ok" record, and it carries
    // "sent-arg".
    std::vector<std::string> lines = server.RecordLines();
    std::string user = FindRecord(lines, "user-ok", 0);
    EXPECT_NE(user.find("\"args\": [\"sent-arg\"]"), std::string::npos) << user;
    EXPECT_EQ(FindRecord(lines, "user-ok", 1), "");
    // Each of the three runs asked preCommand, but only the run that passed asked postCommand.
    EXPECT_EQ(host->hooks,
              (std::vector<std::string>{"preCommand", "preCommand", "preCommand", "postCommand"}));
}

// The hook of the script layer: every Client made while a factory is installed uses the host it
// makes, around each command; without one a Client gets the minimal host again.
TEST_F(ConnectedClientTest, NewClientsUseTheHostOfTheInstalledFactory) {
    // Static so the lambda can set it without capturing anything.
    static ScriptedHost* made = nullptr;
    // Removes the factory at scope end, even when an ASSERT returns early, so later tests get
    // plain Clients.
    struct FactoryGuard {
        ~FactoryGuard() { ClientScript::SetFactory(nullptr); }
    } guard;
    ClientScript::SetFactory([](Client* c) -> std::unique_ptr<ClientScript> {
        auto host = std::make_unique<ScriptedHost>(c);
        made = host.get();
        return host;
    });

    Client* client = Connect();
    ASSERT_TRUE(client);
    // Making the Client in Connect called the factory, so made is set before any command runs.
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(client->GetExtensionHost(), made);
    Error e;
    client->EnableExtensions(&e);
    RecordingUi ui;
    client->Run("ok", &ui);
    EXPECT_EQ(client->Final(&e), 0) << Text(e);
    // One command, with its hooks called around it in order.
    EXPECT_EQ(made->hooks, (std::vector<std::string>{"preCommand", "postCommand"}));

    ClientScript::SetFactory(nullptr);
    made = nullptr;
    Client plain(&env);
    // Once the factory is removed, a new Client's host is not a ScriptedHost, and made stays null
    // because the lambda was not called.
    EXPECT_EQ(dynamic_cast<ScriptedHost*>(plain.GetExtensionHost()), nullptr);
    EXPECT_EQ(made, nullptr);
}

}  // namespace
