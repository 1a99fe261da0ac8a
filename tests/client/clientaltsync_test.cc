// Tests of the alternate-sync agent against the stand-in server and the small agent program
// (tests/fakes/altsyncagent), run as a child and reached over a "pipe:" socket: a table of agent
// replies, what the agent is sent, its command line, and the client functions that use it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/client.h"
#include "client/clientaltsynchandler.h"
#include "net/keepalive.h"
#include "rpc/rpctransport.h"
#include "scenariosuite.h"
#include "support/commandrunner.h"
#include "support/error.h"
#include "support/scopedenv.h"
#include "support/strbuf.h"
#include "support/tunables.h"
#include "workspacetest.h"

namespace {

const std::string kAgent = std::string(Z8_SOURCE_DIR) + "/tests/fakes/altsyncagent";

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The agent's log once it holds the stop message of the last command: an agent on a socket logs
// it after the client has gone (allow it a minute).
std::vector<std::string> LinesAfterStop(const std::string& path) {
    for (int i = 0; i < 6000; ++i) {
        std::vector<std::string> lines = Lines(path);
        if (!lines.empty() && lines.back() == R"({"altSync":"quit"})") return lines;
        usleep(10000);
    }
    return Lines(path);
}

// The last request in the agent's log.
nlohmann::json LastRequest(const std::vector<std::string>& lines) {
    nlohmann::json request;
    for (const std::string& l : lines)
        if (l.rfind("{", 0) == 0 && l != R"({"altSync":"quit"})")
            request = nlohmann::json::parse(l);
    return request;
}

enum class Transport { Child, Socket };

class AltSyncTest : public ScenarioSuite, public ::testing::WithParamInterface<Transport> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server->Ok());
        log = place.root + "/agent.log";
        StartAgent("");
        env.Set("Z8CLIENT", "agent-client");
    }
    void TearDown() override {
        if (listener) listener->Terminate();
    }

    // Sets Z8ALTSYNC to the agent with the flags given (none or one): a child started by each
    // command, or one agent that serves every connection over its socket (started anew here).
    void StartAgent(const std::string& flag) {
        if (GetParam() == Transport::Child) {
            setting = "/usr/bin/python3 " + kAgent + " --log " + log + " " + flag +
                      " %Z8CLIENT% '%path%'";
        } else {
            std::string socketPath = place.root + "/agent" + std::to_string(++listeners) + ".sock";
            if (listener) listener->Terminate();
            listener = std::make_unique<CommandRunnerIO>();
            CommandArgs args;
            for (std::string a : {std::string("/usr/bin/python3"), kAgent, std::string("--log"),
                                  log, std::string("--listen"), socketPath})
                args.AddArg(a.c_str());
            if (!flag.empty()) args.AddArg(flag.c_str());
            Error e;
            listener->Start(args, CommandRunnerIO::StartHidden, nullptr, &e);
            ASSERT_FALSE(e.Test());
            StrBuf line, pending;
            ASSERT_GT(listener->ReadLine(&line, &pending, &e), 0);  // "listening"
            setting = "pipe:" + socketPath;
        }
        env.Set("Z8ALTSYNC", setting);
    }

    Log Run(const std::vector<std::string>& argv) {
        LoggingUi ui;
        RunIn(server->Port(), place.ws, ui, argv);
        return ui.log;
    }

    TempWorkspace place;
    std::string log;
    std::string setting;
    std::unique_ptr<CommandRunnerIO> listener;
    int listeners = 0;
    ScopedEnv env;
};

TEST_P(AltSyncTest, RepliesDecideTheOutcome) {
    // A request that fails is not answered at all; a pass the client cannot take over is
    // answered "fail".
    const std::string none = "info no answer";
    struct Case {
        std::string reply;
        std::string answer;   // what the server got back
        std::string message;  // shown to the user ("" for none)
    } cases[] = {
        {R"({"result":"success"})", "status=pass", ""},
        {R"({"result":0})", "status=pass", ""},
        {R"({"result":true})", "status=pass", ""},
        {R"({"result":"pass"})", "status=fail",
         "AltSync Error: Cannot passthrough AltSync command: checkFile"},
        {R"({"result":true,"checkFile":"pass"})", "status=fail",
         "AltSync Error: Cannot passthrough AltSync command: checkFile"},
        {R"({"result":false})", none, ""},
        {R"({"result":"error"})", none, ""},
        {R"({"result":1,"error":"disk full"})", none, "AltSync Error: disk full"},
        {R"({"result":-3,"error":{"code":7}})", none, R"(AltSync Error: {"code":7})"},
        {R"({"result":"maybe"})", none,
         R"(AltSync Error: JSON response contains invalid 'result' value: {"result":"maybe"})"},
        {R"({"other":1})", none,
         R"(AltSync Error: JSON response missing 'result' key: {"other":1})"},
        {R"({"result":1.0})", none,
         R"(AltSync Error: JSON response missing 'result' key: {"result":1.0})"},
        {R"([{"result":"success"}])", none,
         R"(AltSync Error: JSON response missing 'result' key: [{"result":"success"}])"},
        {"not json {", none, "AltSync Error: Invalid JSON response: not json {"},
        {R"({"result":"success"}   )", "status=pass", ""},
    };
    for (const Case& c : cases) {
        Log ui = Run({"altsync", "checkFile", "agentReply=" + c.reply});
        EXPECT_EQ(ui.Count("info "), 1) << c.reply << "\n" << ui.All();
        EXPECT_TRUE(ui.Has(c.answer)) << c.reply << "\n" << ui.All();
        if (c.message.empty())
            EXPECT_EQ(ui.Count("message "), 0) << c.reply << "\n" << ui.All();
        else
            EXPECT_TRUE(ui.Has(c.message)) << c.reply << "\n" << ui.All();
    }
}

TEST_P(AltSyncTest, ResultsPassAndReadAheadAndAgentsThatGoAway) {
    // The variables "altSyncResults" names go back to the server, as texts.
    Log ui = Run({"altsync", "--results", "a,b,n", "op",
                  R"(agentReply={"result":"success","a":"x","b":true,"n":12,"c":"not named"})"});
    EXPECT_TRUE(ui.Has("a=x")) << ui.All();
    EXPECT_TRUE(ui.Has("b=true")) << ui.All();
    EXPECT_TRUE(ui.Has("n=12")) << ui.All();
    EXPECT_FALSE(ui.Has(" c=")) << ui.All();

    // A pass with a client function to pass to: that function answers instead.
    ui = Run({"altsync", "--pass", "client-Ack", "op", R"(agentReply={"result":"pass"})"});
    EXPECT_TRUE(ui.Has(" altSync=op confirm=dm-AltSync passFunc=client-Ack")) << ui.All();
    EXPECT_FALSE(ui.Has("status=")) << ui.All();

    // A line read together with the reply is dropped, never taken as the next reply; an agent
    // that goes away fails the request and is started again for the next one; its
    // diagnostics never reach the reply stream.
    ui = Run({"altsync", "one", "agentAction=trailing", "+", "two", "+", "three",
              "agentAction=exit", "+", "four", "agentAction=stderr"});
    ASSERT_EQ(ui.Count("info "), 4) << ui.All();
    EXPECT_TRUE(ui.lines[0].find("status=pass") != std::string::npos) << ui.All();
    EXPECT_TRUE(ui.lines[1].find("status=pass") != std::string::npos) << ui.All();
    EXPECT_EQ(ui.lines[2], "info no answer") << ui.All();
    EXPECT_TRUE(ui.lines[3].find("status=pass") != std::string::npos) << ui.All();
    EXPECT_FALSE(ui.Has("read ahead")) << ui.All();
}

// Ctrl-C as the client's break callback sees it, once the agent has logged a line that holds
// the given text (lines logged before the callback was made do not count).
class InterruptedOnceLogged : public KeepAlive {
public:
    InterruptedOnceLogged(std::string log, std::string text)
        : log(std::move(log)), text(std::move(text)), before(Lines(this->log).size()) {}
    int IsAlive() override {
        std::vector<std::string> lines = Lines(log);
        for (size_t i = before; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return 0;
        return 1;
    }

private:
    std::string log, text;
    size_t before;
};

TEST_P(AltSyncTest, TheWaitOnTheAgentEnds) {
    // An agent that stays silent, whose reply line never ends, or that never reads a request
    // larger than any pipe or socket holds, is given up on with a message and stopped (the stop
    // message does not wait on a deaf agent either). What ends each wait is the message's: the
    // wait (net.maxwait), the reply's length (64 MiB, however long reading it takes on a loaded
    // machine) or Ctrl-C; a client that waited for the agent instead would meet the silent
    // one's late answer or the deaf one's end (after 60 seconds), and another message.
    const std::string maxWait = "net.maxwait=1";
    const std::string big = "big=" + std::string(4u << 20, 'b');
    struct Case {
        std::string name;
        std::string flag;  // the agent's
        std::vector<std::string> args;
        std::string tunables;   // in force for the command
        std::string ctrlCOnce;  // Ctrl-C once the agent's log holds this ("" for none)
        std::string message;
    } cases[] = {
        {"silent",
         "",
         {"agentAction=silent"},
         maxWait,
         "",
         "AltSync Error: no reply from the agent within net.maxwait (1 s)."},
        {"silent, Ctrl-C",
         "",
         {"agentAction=silent", "mark=ctrl-c"},
         "",
         R"("mark":"ctrl-c")",
         "AltSync Error: the wait for the agent's reply was interrupted."},
        {"endless",
         "",
         {"agentAction=endless"},
         "",
         "",
         "AltSync Error: the agent's reply is longer than 67108864 bytes."},
        {"deaf",
         "--deaf",
         {big},
         maxWait,
         "",
         "AltSync Error: the agent did not read its input within net.maxwait (1 s)."},
        {"deaf, Ctrl-C",
         "--deaf",
         {big},
         "",
         "deaf",
         "AltSync Error: the wait for the agent to read its input was interrupted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAgent(c.flag);
        InterruptedOnceLogged ctrlC(log, c.ctrlCOnce);
        if (!c.tunables.empty()) Tunables::Set(c.tunables.c_str());
        Client client;
        ConnectIn(client, server->Port(), place.ws);
        // net.maxwait is the agent's limit here; the server may take longer than that to pass a
        // large request on when the machine is loaded.
        ASSERT_TRUE(client.GetTransport());
        client.GetTransport()->SetMaxWait(60000);
        if (!c.ctrlCOnce.empty()) client.SetBreak(&ctrlC);
        LoggingUi ui;
        std::vector<const char*> args = {"op"};
        for (const std::string& a : c.args) args.push_back(a.c_str());
        client.SetArgv(int(args.size()), args.data());
        client.Run("altsync", &ui);
        Error e;
        client.Final(&e);
        client.SetBreak(nullptr);
        Tunables::Set("net.maxwait=0");
        // A refused endless reply must not be printed whole, nor a large request.
        EXPECT_TRUE(ui.log.Has(c.message)) << ui.log.All().substr(0, 2000);
        EXPECT_FALSE(ui.log.Has("silent agent gave up")) << ui.log.All().substr(0, 2000);
        if (c.ctrlCOnce.empty()) {
            EXPECT_TRUE(ui.log.Has("info no answer")) << ui.log.All().substr(0, 2000);
        }
        if (c.flag.empty()) {
            EXPECT_EQ(LinesAfterStop(log).back(), R"({"altSync":"quit"})");
        }
    }
}

TEST_P(AltSyncTest, TheAgentSeesTheAllowedVariablesTyped) {
    Run({"altsync", "--vars", "a,b,fooRec,func,big,t,f,neg,sp", "op", "a=1", "b=007", "c=x",
         "fooRec=1", "big=99999999999999999999", "t=true", "f=false", "neg=-42", "sp= 5"});
    nlohmann::json request = LastRequest(Lines(log));
    ASSERT_TRUE(request.is_object());
    EXPECT_EQ(request["a"], 1);
    EXPECT_EQ(request["b"], "007");
    EXPECT_EQ(request["big"], "99999999999999999999");
    EXPECT_EQ(request["t"], true);
    EXPECT_EQ(request["f"], false);
    EXPECT_EQ(request["neg"], -42);
    EXPECT_EQ(request["sp"], 5);
    EXPECT_EQ(request["client"], "agent-client");
    EXPECT_EQ(request["port"], server->Port());
    EXPECT_TRUE(request.contains("user"));
    for (const char* absent : {"c", "fooRec", "func", "confirm", "altSync"})
        EXPECT_FALSE(request.contains(absent)) << absent;
    // Without "altSyncVars" everything but the exchange's own variables goes.
    Run({"altsync", "op", "c=x", "fooRec=1", "barRec2=2", "message=m"});
    std::vector<std::string> lines = LinesAfterStop(log);
    request = LastRequest(lines);
    EXPECT_EQ(request["altSync"], "op");
    EXPECT_EQ(request["c"], "x");
    for (const char* absent : {"fooRec", "barRec2", "message", "confirm", "func"})
        EXPECT_FALSE(request.contains(absent)) << absent;
    // The agent is asked to end when the command does.
    EXPECT_EQ(lines.back(), R"({"altSync":"quit"})");
}

INSTANTIATE_TEST_SUITE_P(Transports, AltSyncTest,
                         ::testing::Values(Transport::Child, Transport::Socket));

class AltSyncChildTest : public ScenarioSuite {
protected:
    void SetUp() override { ASSERT_TRUE(server->Ok()); }

    Log Run(const std::string& setting, const std::vector<std::string>& argv) {
        ScopedEnv env;
        env.Set("Z8ALTSYNC", setting);
        env.Set("Z8CLIENT", "agent-client");
        LoggingUi ui;
        RunIn(server->Port(), place.ws, ui, argv);
        return ui.log;
    }

    TempWorkspace place;
};

TEST_F(AltSyncChildTest, OnlyTheClientsOwnValuesReachTheCommandLine) {
    std::string log = place.root + "/agent.log";
    Run("/usr/bin/python3 " + kAgent + " --log '" + log +
            "' %Z8CLIENT% '%path%' \"two words\" %Z8PORT%",
        {"altsync", "op", "path=--evil"});
    std::vector<std::string> lines = Lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "args: agent-client %path% two words " + server->Port());
}

TEST_F(AltSyncChildTest, UnsetAndUnstartableAgents) {
    Log ui = Run("unset", {"altsync", "op"});
    EXPECT_TRUE(ui.Has("status=unset")) << ui.All();
    ui = Run("/nonexistent/agent", {"altsync", "op"});
    EXPECT_TRUE(ui.Has("AltSync Error: Failed to start AltSync agent.")) << ui.All();
    EXPECT_TRUE(ui.Has("info no answer")) << ui.All();
    ui = Run("'unterminated", {"altsync", "op"});
    EXPECT_TRUE(ui.Has("AltSync Error: Failed to start AltSync agent.")) << ui.All();
    ui = Run("pipe:" + place.root + "/no.sock", {"altsync", "op"});
    EXPECT_TRUE(ui.Has("AltSync Error: Failed to start AltSync agent.")) << ui.All();
}

TEST_F(AltSyncChildTest, CheckFileAndDeleteFileAskTheAgent) {
    std::string agent = "/usr/bin/python3 " + kAgent;
    std::ofstream(place.ws + "/a.txt") << "a\n";
    Log ui = Run(agent, {"altcheck", "a.txt", "agentCheck=same"});
    EXPECT_TRUE(ui.Has("info a.txt - text same")) << ui.All();
    ui = Run(agent, {"altcheck", "a.txt", "agentCheck=virtual"});
    EXPECT_TRUE(ui.Has("info a.txt - text virtual")) << ui.All();
    // "exists" (or no answer) leaves the check to the client.
    ui = Run(agent, {"altcheck", "a.txt", "agentCheck=exists"});
    EXPECT_TRUE(ui.Has("info a.txt - text exists")) << ui.All();
    ui = Run(agent, {"altcheck", "gone.txt"});
    EXPECT_TRUE(ui.Has("info gone.txt - text missing")) << ui.All();

    // Emptied directories go, but not the agent's workspace root.
    std::string deep = place.ws + "/root/d1/d2";
    ASSERT_EQ(std::system(("mkdir -p '" + deep + "'").c_str()), 0);
    std::ofstream(deep + "/f.txt") << "f\n";
    ui = Run(agent, {"altdelete", "root", "root/d1/d2/f.txt"});
    EXPECT_TRUE(ui.Has("info 1 file(s) deleted.")) << ui.All();
    EXPECT_EQ(Names(place.ws), (std::vector<std::string>{"a.txt", "root"}));
    EXPECT_TRUE(Names(place.ws + "/root").empty());
}

TEST_F(AltSyncChildTest, AnAgentThatIgnoresTheStopIsEnded) {
    std::string log = place.root + "/agent.log";
    ScopedEnv env;
    env.Set("Z8ALTSYNC", "/usr/bin/python3 " + kAgent + " --ignore-quit --log " + log);
    Client client;
    ConnectIn(client, server->Port(), place.ws);
    Error e;
    ClientAltSyncHandler* handler = ClientAltSyncHandler::Get(&client, &e);
    ASSERT_NE(handler, nullptr);
    handler->SetStopWait(200);
    LoggingUi ui;
    const char* args[] = {"op"};
    client.SetArgv(1, args);
    client.Run("altsync", &ui);
    EXPECT_TRUE(ui.log.Has("status=pass")) << ui.log.All();
    client.Final(&e);
    EXPECT_EQ(LinesAfterStop(log).back(), R"({"altSync":"quit"})");
}

}  // namespace
