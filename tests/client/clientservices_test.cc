// Tests of the client services for messages, output, tagged records, prompts, progress, ping,
// URLs, acknowledgements and the error handler, against the stand-in server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/clientservices.h"
#include "client/clientuser.h"
#include "clienttesting.h"
#include "scenariosuite.h"
#include "support/error.h"
#include "support/mangler.h"
#include "support/msgclient.h"
#include "support/savedtunables.h"
#include "support/scopedenv.h"
#include "support/strdict.h"
#include "support/tempdir.h"

namespace {

// Drives a Client against the scenario server through commands such as "messages", "fstat", "call"
// and "progress", and checks what reaches the ui. RecordingUi turns each ui callback into one log
// string, and RecordingProgress appends to that same vector, so each test compares one ordered
// sequence. ClientServicesTest connects a client in SetUp with the services' dispatch table and
// ends it in TearDown. Run sends every call's output into the one shared ui, so a test clears the
// log between runs. Where saved answers, handles or environment could leak from one case into the
// next, the case gets a fresh RecordingUi or Client.
class RecordingUi;

// Appends to a log vector it does not own; CreateProgress passes the ui's own log, so the ui must
// outlive every progress it creates.
class RecordingProgress : public ClientProgress {
public:
    explicit RecordingProgress(std::vector<std::string>* log) : log(log) {}
    // The progress tests count this line to see when the client frees each progress.
    ~RecordingProgress() override { log->push_back("progress deleted"); }
    void Description(const StrPtr& d, int units) override {
        log->push_back("desc " + Str(d) + " " + std::to_string(units));
    }
    void Total(int64_t t) override { log->push_back("total " + std::to_string(t)); }
    int Update(int64_t p) override {
        log->push_back("update " + std::to_string(p));
        return 1;  // asks to cancel; client-Progress does not act on it
    }
    void Done(int v) override { log->push_back("done " + std::to_string(v)); }

private:
    std::vector<std::string>* log;
};

// Records every call that reaches the ui, one line each.
class RecordingUi : public ClientUser {
public:
    // Every ui call in arrival order; tests compare it whole or by index.
    std::vector<std::string> log;
    // Prompt replies, used front first; once the queue is empty, Prompt fails with
    // EofReadingTerminal.
    std::deque<std::string> answers;
    // Returned by OutputStatPartial: with 0 the client keeps the fields gathered so far, with 1
    // the next partial starts with only new fields.
    int partialResult = 0;

    // The severity number leads the text, so severity 3 with "bad thing" logs as "message 3 bad
    // thing".
    void Message(Error* err) override {
        StrBuf t;
        err->Fmt(t, 0);
        log.push_back("message " + std::to_string(err->GetSeverity()) + " " + Str(t));
    }
    void HandleError(Error* err) override {
        StrBuf t;
        err->Fmt(t, 0);
        log.push_back("error " + std::to_string(err->GetSeverity()) + " " + Str(t));
    }
    void OutputError(const char* text) override { log.push_back(std::string("outerr ") + text); }
    void OutputInfo(char level, const char* text) override {
        log.push_back(std::string("info ") + level + " " + text);
    }
    void OutputText(const char* d, int n) override { log.push_back("text " + std::string(d, n)); }
    void OutputBinary(const char* d, int n) override {
        log.push_back("binary " + std::string(d, n));
    }
    void OutputStat(StrDict* dict) override { log.push_back("stat " + Record(dict)); }
    int OutputStatPartial(StrDict* dict) override {
        log.push_back("partial " + Record(dict));
        return partialResult;
    }
    // " noecho" is added only when the client asks for no echo; the reply itself comes from
    // answers.
    void Prompt(const StrPtr& msg, StrBuf& reply, int noEcho, int noOutput, Error* e) override {
        log.push_back("prompt " + Str(msg) + (noEcho ? " noecho" : ""));
        if (answers.empty()) {
            e->Set(MsgClient::EofReadingTerminal);
            return;
        }
        reply.Set(answers.front().c_str());
        answers.pop_front();
    }
    void OpenUrl(const StrPtr& url) override { log.push_back("url " + Str(url)); }
    // The progress logs into this ui's vector, so progress calls interleave with ui calls in one
    // sequence.
    std::unique_ptr<ClientProgress> CreateProgress(int type) override {
        log.push_back("create " + std::to_string(type));
        return std::make_unique<RecordingProgress>(&log);
    }

    // Joins name=value pairs in the dictionary's order with commas and skips "func", so fields a=1
    // and b=2 give "a=1,b=2".
    static std::string Record(StrDict* dict) {
        std::string out;
        StrPtr n, v;
        for (int i = 0; dict->GetVarAt(i, n, v); i++) {
            if (Str(n) == "func") continue;
            out += (out.empty() ? "" : ",") + Str(n) + "=" + Str(v);
        }
        return out;
    }

    // The info line the scenario writes with the client's reply, without its prefix.
    std::string Reply() const {
        // Takes the first matching line only, and substr(13) drops the 13-character "info 0 reply
        // " prefix; it returns "" when no reply was logged.
        for (const std::string& l : log)
            if (l.rfind("info 0 reply ", 0) == 0) return l.substr(13);
        return "";
    }
};

class ClientServicesTest : public ScenarioSuite {
protected:
    void SetUp() override {
        // The server must be up before Connect, which asserts that Init succeeds.
        ASSERT_TRUE(server->Ok());
        Connect(client);
    }

    // Connects a client to the stand-in with the client services and no charset to decide.
    void Connect(Client& c) {
        StrBuf port, none;
        port.Set(server->Port().c_str());
        none.Set("none");
        c.SetPort(port);
        c.SetCharset(none);
        // Registers the services' rows so the server's client-… calls reach the code under test.
        c.GetServiceObject().AddDispatchTable(ClientServices::Table);
        Error e;
        c.Init(&e);
        ASSERT_FALSE(e.Test());
    }

    void TearDown() override {
        Error e;
        // Any error from ending the connection is ignored.
        client.Final(&e);
    }

    // argv[0] becomes the command and the rest its arguments; the pointers refer into argv, which
    // stays alive until Run returns.
    void Run(const std::vector<std::string>& argv) {
        std::vector<const char*> args;
        for (size_t i = 1; i < argv.size(); i++) args.push_back(argv[i].c_str());
        client.SetArgv(int(args.size()), args.data());
        client.Run(argv[0].c_str(), &ui);
    }

    Client client;
    RecordingUi ui;
};

TEST_F(ClientServicesTest, MessagesReachTheUiAndCountErrors) {
    // The scenario sends severities 1, 3 and 2, and only the severity-3 message counts, so
    // GetErrors is 1.
    Run({"messages"});
    std::vector<std::string> want = {"message 1 hello you", "message 3 bad thing",
                                     "message 2 careful"};
    EXPECT_EQ(ui.log, want);
    EXPECT_EQ(client.GetErrors(), 1);
}

TEST_F(ClientServicesTest, OutputsKeepLevelsBytesAndCountUnwarnedErrors) {
    // An OutputError without "warning" counts as an error; the next run, which carries "warning",
    // gives 0, so the count is per run.
    Run({"call", "client-OutputError", "data=e1"});
    EXPECT_EQ(client.GetErrors(), 1);
    Run({"call", "client-OutputError", "data=w1", "warning="});
    EXPECT_EQ(client.GetErrors(), 0);
    Run({"call", "client-OutputInfo", "data=i1", "level=1"});
    // OutputData arrives at the ui as an info line of level 0.
    Run({"call", "client-OutputData", "data=d0"});
    Run({"call", "client-OutputText", "data=tx", "trans=no"});
    Run({"call", "client-OutputBinary", "data=b\x01"});
    std::vector<std::string> want = {"outerr e1", "outerr w1", "info 1 i1",
                                     "info 0 d0", "text tx",   "binary b\x01"};
    EXPECT_EQ(ui.log, want);
}

TEST_F(ClientServicesTest, PartialRecordsGatherUntilConsumedOrDelivered) {
    // With partialResult 0, each partial sees everything gathered so far, and the final stat
    // carries all four fields.
    Run({"fstat"});
    std::vector<std::string> want = {"partial a=1", "partial a=1,b=2,otherOpen=x",
                                     "stat a=1,b=2,otherOpen=x,c=3"};
    EXPECT_EQ(ui.log, want);

    ui.log.clear();
    ui.partialResult = 1;
    // With partialResult 1, each partial holds only its new fields, and the stat holds just c=3.
    Run({"fstat"});
    want = {"partial a=1", "partial b=2,otherOpen=x", "stat c=3"};
    EXPECT_EQ(ui.log, want);
}

TEST_F(ClientServicesTest, MissingRequiredVariableEndsTheCommandThroughTheErrorHandler) {
    // Without "data", the one logged line is a severity-4 error that names the missing parameter
    // and ends the connection.
    Run({"call", "client-OutputInfo", "level=1", "@norelease"});
    ASSERT_EQ(ui.log.size(), 1u);
    EXPECT_NE(ui.log[0].find("Required parameter 'data' not set!"), std::string::npos);
    EXPECT_NE(ui.log[0].find("Fatal client error; disconnecting!"), std::string::npos);
    EXPECT_EQ(ui.log[0].rfind("error 4 ", 0), 0u);
    EXPECT_EQ(client.GetErrors(), 1);
}

// Every row names one function once and has a handler, and Find gives back that very row: a
// name listed twice, or a row without a handler, would leave a server call unserved.
TEST(ClientServicesTable, RowsAreUniqueServedAndFound) {
    std::set<std::string> names;
    int n = 0;
    // The table ends at the first row with a null name, so n counts the rows and must equal
    // TableSize. The fixed indices pin the position of three rows. The last Find shows that lookup
    // is case-sensitive.
    for (; ClientServices::Table[n].name; n++) {
        const RpcDispatch& row = ClientServices::Table[n];
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " listed twice";
        EXPECT_NE(row.function, nullptr) << row.name;
        EXPECT_EQ(ClientServices::Find(row.name), &row) << row.name;
    }
    EXPECT_EQ(n, ClientServices::TableSize);
    EXPECT_EQ(ClientServices::Table[n].function, nullptr);
    EXPECT_STREQ(ClientServices::Table[0].name, "client-OpenFile");
    EXPECT_STREQ(ClientServices::Table[28].name, "client-Prompt");
    EXPECT_STREQ(ClientServices::Table[48].name, "errorHandler");
    EXPECT_EQ(ClientServices::Find("client-NoSuchFunction"), nullptr);
    EXPECT_EQ(ClientServices::Find("client-openfile"), nullptr);
}

TEST_F(ClientServicesTest, HandleErrorShowsTheOlderTextForm) {
    // The error goes to HandleError at severity 3 and adds one to the error count.
    Run({"handleerror", "oops"});
    ASSERT_EQ(ui.log.size(), 1u);
    EXPECT_EQ(ui.log[0].rfind("error 3 ", 0), 0u);
    EXPECT_NE(ui.log[0].find("oops"), std::string::npos);
    EXPECT_EQ(client.GetErrors(), 1);
}

// Prompt answers: the reply variable "data" the client sends back for each kind of prompt.
TEST_F(ClientServicesTest, PromptRepliesHideWhatTheyShould) {
    // wantData is the data sent back; a trailing '@' marks the digest form that the loop resolves
    // against daddr.
    struct Case {
        std::vector<std::string> vars;
        std::string answer;
        std::string wantData;
    };
    const std::string abcMd5 = "900150983CD24FB0D6963F7D28E17F72";
    // The known digest of "abc" checks the Md5 helper before the cases rely on it.
    ASSERT_EQ(Md5("abc"), abcMd5);
    Mangler mangler;
    StrBuf key, in, scrambled;
    Error me;
    // The scrambling key is the MD5 of the mangle value followed by the user, "m1" and "bob",
    // applied to the answer "abc".
    std::string mangleKey = Md5("m1bob");
    key.Set(mangleKey.c_str());
    in.Set("abc");
    mangler.ScrambleBuffer(in, key, scrambled, &me);
    ASSERT_FALSE(me.Test());

    // "@" in a wanted value stands for the MD5 of what precedes it followed by the server's
    // address ("daddr"), which a digest reply is bound to at these protocol levels.
    const Case cases[] = {
        // First: the scrambling key includes the saved digest of an earlier digest prompt.
        {{"data=Enter: ", "mangle=m1", "user=bob"}, "abc", Str(scrambled)},
        {{"data=Enter: "}, "abc", "abc"},
        {{"data=Enter: ", "noecho="}, "abc", abcMd5},
        {{"data=Your Password: "}, "abc", abcMd5},
        {{"data=Enter: ", "noecho="}, "", ""},
        {{"data=Enter: ", "digest="}, "abc", abcMd5 + "@"},
        {{"data=Enter: ", "digest=xyz"}, "abc", Md5(abcMd5 + "xyz") + "@"},
        {{"data=Enter: ", "digest=", "truncate="},
         "abcdefghijklmnopqrstuvwxyz",
         Md5("abcdefghijklmnop") + "@"},
    };
    for (const Case& c : cases) {
        // A fresh ui per case holds only this case's answer, and Reply finds only this case's
        // reply.
        RecordingUi fresh;
        fresh.answers.push_back(c.answer);
        std::vector<std::string> argv = {"call", "client-Prompt", "confirm=dm-Reply",
                                         "@wait=dm-Reply"};
        argv.insert(argv.end(), c.vars.begin(), c.vars.end());
        std::vector<const char*> args;
        for (size_t i = 1; i < argv.size(); i++) args.push_back(argv[i].c_str());
        client.SetArgv(int(args.size()), args.data());
        client.Run("call", &fresh);
        std::string reply = fresh.Reply();
        std::string want = c.wantData;
        // The search skips the 10 characters of `"daddr": "`, checks that daddr is the server's
        // port, and hashes the prefix with it. For "digest=", want becomes MD5(abcMd5 + port); for
        // truncate, the prefix is the MD5 of the first 16 letters.
        if (!want.empty() && want.back() == '@') {
            size_t at = reply.find("\"daddr\": \"");
            ASSERT_NE(at, std::string::npos) << reply;
            at += 10;
            std::string daddr = reply.substr(at, reply.find('"', at) - at);
            EXPECT_EQ(daddr, server->Port());
            want = Md5(want.substr(0, want.size() - 1) + daddr);
        }
        EXPECT_NE(reply.find("\"data\": \"" + want + "\""), std::string::npos)
            << c.vars.back() << " -> " << reply;
    }
}

// An answer that is a password or derived from one (typed without echo, asked for as a
// password, hashed or scrambled for the server) goes out as it should but shows as "<hidden>" in
// the rpc trace; a plain answer is traced as it is.
TEST_F(ClientServicesTest, PasswordAnswersAreHiddenFromTheTrace) {
    struct Case {
        const char* var;
        bool hidden;
    };
    const Case cases[] = {
        {"noecho=", true},   {"digest=", true},   {"digest=xyz", true},
        {"mangle=m1", true}, {"user=bob", false},
    };
    for (const char* prompt : {"data=Enter: ", "data=Your Password: "}) {
        for (const Case& c : cases) {
            // Restores the tunables when each case ends, so the rpc trace level set below stays
            // within this case.
            SavedTunables saved;
            // Trace level 3 writes each sent buffer to stdout, which the test captures.
            Tunables::SetValue(DT_RPC, 3);
            RecordingUi fresh;
            fresh.answers.push_back("abc");
            std::vector<const char*> args = {"client-Prompt", prompt, c.var, "confirm=dm-Reply",
                                             "@wait=dm-Reply"};
            client.SetArgv(int(args.size()), args.data());
            testing::internal::CaptureStdout();
            client.Run("call", &fresh);
            // Flushed before reading, so trace output still buffered in stdout is part of the
            // captured text.
            std::fflush(stdout);
            std::string trace = testing::internal::GetCapturedStdout();
            // Any prompt text containing "Password" hides the answer, whatever the extra variable
            // is.
            const bool hidden =
                c.hidden || std::string(prompt).find("Password") != std::string::npos;
            const std::string sent = "RpcSendBuffer data = ";
            const size_t at = trace.find(sent);
            ASSERT_NE(at, std::string::npos) << prompt << c.var << trace;
            // Checks the 9 characters "<hidden>\n" right after "RpcSendBuffer data = ".
            EXPECT_EQ(trace.compare(at + sent.size(), 9, "<hidden>\n") == 0, hidden)
                << prompt << c.var << trace;
            // One send of data per run, so no second traced line can show the answer.
            EXPECT_EQ(trace.find(sent, at + 1), std::string::npos) << trace;
            // The real value still goes out: the reply the scenario got never holds "<hidden>".
            EXPECT_EQ(fresh.Reply().find("\"data\": \"<hidden>"), std::string::npos)
                << fresh.Reply();
            if (!hidden) {
                EXPECT_NE(trace.find(sent + "abc\n"), std::string::npos) << trace;
            }
            // A noecho answer reaches the server as the MD5 of what was typed.
            if (!std::strcmp(c.var, "noecho=")) {
                EXPECT_NE(fresh.Reply().find("\"data\": \"" + Md5("abc") + "\""), std::string::npos)
                    << fresh.Reply();
            }
        }
    }
}

TEST_F(ClientServicesTest, NoPromptReusesTheLastAnswerUntilAnErrorMessage) {
    ui.answers.push_back("first");
    Run({"call", "client-Prompt", "data=Enter: ", "confirm=dm-Reply", "@wait=dm-Reply"});
    ui.log.clear();
    // "noprompt=" reuses the answer saved by the previous prompt, so the log holds only the reply
    // line.
    Run({"call", "client-Prompt", "data=Enter: ", "noprompt=", "confirm=dm-Reply",
         "@wait=dm-Reply"});
    ASSERT_EQ(ui.log.size(), 1u);  // only the reply report: the ui was not asked
    EXPECT_NE(ui.Reply().find("\"data\": \"first\""), std::string::npos) << ui.Reply();

    // The messages scenario includes a severity-3 error, after which a noprompt reply carries
    // empty data.
    Run({"messages"});  // carries an error: the saved answer is forgotten
    ui.log.clear();
    Run({"call", "client-Prompt", "data=Enter: ", "noprompt=", "confirm=dm-Reply",
         "@wait=dm-Reply"});
    EXPECT_NE(ui.Reply().find("\"data\": \"\""), std::string::npos) << ui.Reply();
}

TEST_F(ClientServicesTest, PromptFromAnErrorAndAFailedPrompt) {
    ui.answers.push_back("pw");
    // The prompt text comes from the error, and as a password prompt the answer goes back as MD5
    // of "pw".
    Run({"errprompt"});
    EXPECT_EQ(ui.log[0], "prompt Password for bob: ");
    EXPECT_NE(ui.Reply().find("\"data\": \"" + Md5("pw") + "\""), std::string::npos);

    // No answer at all: the failure is shown and nothing is sent back.
    ui.log.clear();
    // No answer is queued, so Prompt fails, the ui shows severity-3 EOF, and no reply line
    // appears.
    Run({"call", "client-Prompt", "data=Enter: ", "confirm=dm-Reply"});
    std::vector<std::string> want = {"prompt Enter: ", "error 3 EOF reading terminal."};
    EXPECT_EQ(ui.log, want);
}

TEST_F(ClientServicesTest, PingEchoesAndCapsThePayload) {
    // fileSize asks for 5,000,000 bytes, but the echoed desc stops at 1,000,000.
    Run({"call", "client-Ping", "fileSize=5000000", "value=v", "tag=t", "token=k", "time=9",
         "@wait=dm-Ping"});
    std::string reply = ui.Reply();
    EXPECT_NE(reply.find("\"desc\": \"" + std::string(1000000, 'b') + "\""), std::string::npos);
    // No run of 1,000,001 'b' exists, so desc holds exactly one million.
    EXPECT_EQ(reply.find(std::string(1000001, 'b')), std::string::npos);
    for (const char* v : {"\"value\": \"v\"", "\"tag\": \"t\"", "\"token\": \"k\"",
                          "\"time\": \"9\"", "\"fileSize\": \"5000000\""})
        EXPECT_NE(reply.find(v), std::string::npos) << v;
}

TEST_F(ClientServicesTest, ProgressDoneValues) {
    struct Case {
        const char* done;
        const char* want;
    };
    // The argument sets what the first progress's Done gets: "0" gives 1 and "1" gives 2. The
    // second progress, of type 1, always ends with done 2.
    for (Case c : {Case{"0", "done 1"}, Case{"1", "done 2"}}) {
        RecordingUi fresh;
        // c is a copy that lives for the whole iteration, so the pointer to its field stays valid
        // during Run.
        client.SetArgv(1, &c.done);
        client.Run("progress", &fresh);
        std::vector<std::string> want = {"create 3",         "desc Copying 2",  "total 200",
                                         "update 50",        "update 200",      c.want,
                                         "progress deleted", "create 1",        "update 7",
                                         "done 2",           "progress deleted"};
        EXPECT_EQ(fresh.log, want) << c.done;
    }
}

// A progress that a full handle table refuses is deleted at once, the ones it holds when the
// connection ends.
TEST_F(ClientServicesTest, ProgressRefusedByAFullHandleTableIsDeleted) {
    // Calls p0 to p9 each log "create 1" and "update 1", filling indices 0 to 19. The eleventh
    // logs create and update at 20 and 21, is deleted at 22, and its severity-4 error follows at
    // 23.
    for (int i = 0; i <= 10; i++)
        Run({"call", "client-Progress", "handle=p" + std::to_string(i), "type=1", "update=1"});
    ASSERT_GE(ui.log.size(), 24u);
    EXPECT_EQ(ui.log[21], "update 1");
    EXPECT_EQ(ui.log[22], "progress deleted");
    EXPECT_EQ(ui.log[23].rfind("error 4 ", 0), 0u) << ui.log[23];
    Error e;
    // Ending the connection deletes the ten progresses the table held, so with the refused one 11
    // deletions match 11 creations.
    client.Final(&e);
    auto count = [&](const char* line) { return std::count(ui.log.begin(), ui.log.end(), line); };
    EXPECT_EQ(count("create 1"), 11);
    EXPECT_EQ(count("progress deleted"), 11);
}

TEST_F(ClientServicesTest, OpenUrlRefusesOtherSchemes) {
    // Only http and https reach OpenUrl; the file and javascript URLs give severity-3 errors with
    // no url line.
    Run({"call", "client-OpenUrl", "url=https://example.invalid/a"});
    Run({"call", "client-OpenUrl", "url=http://example.invalid/b"});
    Run({"call", "client-OpenUrl", "url=file:///etc/passwd"});
    Run({"call", "client-OpenUrl", "url=javascript:alert(1)"});
    std::vector<std::string> want = {
        "url https://example.invalid/a", "url http://example.invalid/b",
        "error 3 Can't navigate to URL: protocol must either be http or https!",
        "error 3 Can't navigate to URL: protocol must either be http or https!"};
    EXPECT_EQ(ui.log, want);
}

TEST_F(ClientServicesTest, AckAnswersConfirmAndAltSyncRefusesControlEntries) {
    // Ack answers with the function named by "confirm", which the reply shows as func dm-Yes.
    Run({"call", "client-Ack", "confirm=dm-Yes", "decline=dm-No", "@wait=dm-Yes|dm-No"});
    EXPECT_NE(ui.Reply().find("\"func\": \"dm-Yes\""), std::string::npos) << ui.Reply();

    ui.log.clear();
    Run({"call", "client-AltSync", "altSync=x", "confirm=dm-Yes", "@wait=dm-Yes|dm-No"});
    // With no passFunc, AltSync's reply reports status "unset".
    EXPECT_NE(ui.Reply().find("\"status\": \"unset\""), std::string::npos) << ui.Reply();

    // A passFunc naming protocol, errorHandler or AltSync itself is refused with one logged line;
    // each target uses its own client so the main one is untouched.
    for (const char* target : {"protocol", "errorHandler", "client-AltSync"}) {
        Client other;
        RecordingUi fresh;
        Connect(other);
        Error e;
        std::string pass = std::string("passFunc=") + target;
        const char* args[] = {"client-AltSync", "altSync=x", pass.c_str(), "confirm=dm-Yes",
                              "@norelease"};
        other.SetArgv(5, args);
        other.Run("call", &fresh);
        ASSERT_EQ(fresh.log.size(), 1u) << target;
        EXPECT_NE(fresh.log[0].find(std::string("Cannot pass AltSync command to '") + target),
                  std::string::npos)
            << fresh.log[0];
        other.Final(&e);
    }
}

TEST_F(ClientServicesTest, ProtocolEntryStoresTheServerValues) {
    Run({"messages"});
    // The protocol values arrive with the messages scenario and are stored on the client.
    EXPECT_EQ(client.GetXfiles(), 7);
    EXPECT_EQ(client.GetServerProtocol(), 51);
    EXPECT_EQ(client.GetServerExtensions(), 1);
    EXPECT_EQ(client.GetServerUnicode(), 0);
}

// The zero-sync program gets each server value as one argument, never through a shell; a
// value that would be the program or start an argument as an option keeps it from running.
TEST_F(ClientServicesTest, ZeroSyncSubstitutesValuesIntoSingleArguments) {
    TempDir dir("zerosync");
    // The fake program writes its arguments to the file named by FAKE_RECORD.
    std::string record = dir / "record";
    ScopedEnv env;
    env.Set("FAKE_RECORD", record);
    // The program path is quoted so that a space in the source directory stays inside one
    // argument.
    const std::string program = std::string("\"") + Z8_SOURCE_DIR + "/tests/fakes/recordargs\"";
    const std::string refused = "message 3 A server value would become the program or an option";
    struct Case {
        std::string setting;
        const char* domainName;
        std::string recorded;  // empty: the program did not run
        std::string lastMessage;
    };
    const Case cases[] = {
        {program + " --name=%domainName% \"%domainType% x\"", "ws; touch /tmp/pwned $(id)",
         "recordargs\n[--name=ws; touch /tmp/pwned $(id)]\n[Client x]\n--\n",
         "message 1 Client ws; touch /tmp/pwned $(id) saved."},
        {program + " %domainName%", "--output=/etc/passwd", "", refused},
        {program + " %domainName%", "+x", "", refused},
        {"%domainName% arg", "/bin/touch", "", refused},
        {program + " %%%domainName%", "-x", "recordargs\n[%-x]\n--\n",
         "message 1 Client -x saved."},
    };
    for (const Case& c : cases) {
        // Removed first, so a record left by an earlier case cannot make a refused case look as if
        // it ran.
        unlink(record.c_str());
        env.Set("Z8ZEROSYNC", c.setting);
        Client fresh;
        RecordingUi freshUi;
        Connect(fresh);
        Error e;
        const char* args[] = {c.domainName};
        fresh.SetArgv(1, args);
        fresh.Run("saved", &freshUi);
        fresh.Final(&e);
        // Unset so that the next case starts with only its own setting.
        env.Unset("Z8ZEROSYNC");

        // A missing file reads as "", which is what a refused case expects.
        std::ifstream in(record);
        std::stringstream got;
        got << in.rdbuf();
        EXPECT_EQ(got.str(), c.recorded) << c.setting;
        ASSERT_FALSE(freshUi.log.empty());
        // The last ui line must start with the expected message, either the saved notice or the
        // refusal.
        EXPECT_EQ(freshUi.log.back().rfind(c.lastMessage, 0), 0u) << freshUi.log.back();
    }
}

}  // namespace
