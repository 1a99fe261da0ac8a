// client-Crypto, client-SetPassword and client-SSO against the stand-in: the login digests (as
// vectors computed apart from the client), passwords and tickets the server hands over (the
// ticket file at login and logout, never a settings store), and single sign-on through the
// program's handler or a fake Z8LOGINSSO program.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/clientuser.h"
#include "clienttesting.h"
#include "scenariosuite.h"
#include "standin/standinprocess.h"
#include "support/environmentstore.h"
#include "support/error.h"
#include "support/scopedenv.h"
#include "support/strdict.h"
#include "support/tempdir.h"

namespace {

// A variable of the reply the "call" scenario reports as JSON; "<none>" when absent.
std::string Var(const std::string& reply, const std::string& name) {
    const std::string key = "\"" + name + "\": \"";
    size_t at = reply.find(key);
    if (at == std::string::npos) return "<none>";
    std::string out;
    for (at += key.size(); at < reply.size() && reply[at] != '"'; at++) {
        if (reply[at] != '\\') {
            out += reply[at];
            continue;
        }
        const char c = reply[++at];
        if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'u')
            out += char(std::stoi(reply.substr(at + 1, 4), nullptr, 16)), at += 4;
        else
            out += c;
    }
    return out;
}

class Handler : public SSOHandler {
public:
    explicit Handler(int status) : status(status) {}
    int Authorize(StrDict* vars, int maxLength, StrBuf* result) override {
        StrPtr* data = vars->GetVar("data");
        StrPtr* port = vars->GetVar("Z8PORT");
        result->Set(("handled " + (data ? Str(*data) : "") + " " + (port ? Str(*port) : "") + " " +
                     std::to_string(maxLength))
                        .c_str());
        return status;
    }
    int status;
};

class RecordingUi : public ClientUser {
public:
    void Message(Error* err) override {
        StrBuf t;
        err->Fmt(t, 0);
        log.push_back(Str(t));
    }
    void HandleError(Error* err) override { Message(err); }
    void OutputInfo(char level, const char* text) override {
        const std::string line = text;
        if (line.rfind("reply ", 0) == 0) reply = line.substr(6);
    }
    std::vector<std::string> log;
    std::string reply;
};

class ClientAuth : public ScenarioSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(server->Ok());
        for (const char* name : {"Z8CHARSET", "Z8PASSWD", "Z8LOGINSSO", "Z8EXTENSIONS"})
            env.Update(name, "");
        env.Update("Z8USER", "tester");
    }

    ClientPtr Connect(const StandinProcess& at) {
        ClientPtr client(new Client(&env));
        client->SetPort(StrBuf(at.Port().c_str()));
        client->SetCharset(StrBuf("none"));
        client->SetTicketFile(StrBuf(tickets.c_str()));
        Error e;
        client->Init(&e);
        EXPECT_FALSE(e.Test());
        return client;
    }
    ClientPtr Connect() { return Connect(*server); }

    // Runs the "call" scenario: the server calls func with the variables and reports the
    // client's answer (the function named by "confirm"); without confirm, the client gives
    // none.
    static std::string Call(Client& client, RecordingUi& ui, const std::string& func,
                            std::vector<std::string> vars, const std::string& confirm = "") {
        std::vector<std::string> argv = {func};
        if (!confirm.empty()) argv.insert(argv.end(), {"confirm=" + confirm, "@wait=" + confirm});
        argv.insert(argv.end(), vars.begin(), vars.end());
        std::vector<const char*> args;
        for (const std::string& a : argv) args.push_back(a.c_str());
        client.SetArgv(int(args.size()), args.data());
        ui.reply.clear();
        client.Run("call", &ui);
        return ui.reply;
    }

    std::string Tickets() const {
        std::ifstream in(tickets);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    EnvironmentStore env;
    TempDir dir{"z8auth"};
    const std::string tickets = dir / "tickets.txt";
};

TEST_F(ClientAuth, CryptoAnswersWithDigestsOfThePassword) {
    struct Case {
        std::string initial, password;  // the initial password first, when any
        std::vector<std::string> vars;
        std::string token, token2;  // before the binding to the server's address
    };
    // MD5("ABCD" + MD5(password)) and the like, computed apart from the client.
    const Case cases[] = {
        {"", "secret", {}, "529A817AA574C76C1FB8297EBD5D0413", ""},
        // Already a digest: used as it is.
        {"", "0123456789ABCDEF0123456789ABCDEF", {}, "107718E1F9A40C165E429D1571D2253C", ""},
        {"", "abcdefghijklmnopqrstuvwxyz", {"truncate="}, "BE34099ED9304833DC16C9E0294ED24D", ""},
        {"", "abcdefghijklmnopqrstuvwxyz", {}, "65097A37D98E4BD7F6E03F8151148444", ""},
        {"initial",
         "secret",
         {},
         "529A817AA574C76C1FB8297EBD5D0413",
         "594892C09DEFB8C1EE98C618E52278AB"},
        {"secret", "secret", {}, "529A817AA574C76C1FB8297EBD5D0413", ""},
    };
    for (const Case& c : cases) {
        ClientPtr client = Connect();
        if (!c.initial.empty()) client->SetPassword(StrBuf(c.initial.c_str()), 1);
        client->SetPassword(StrBuf(c.password.c_str()), 0);
        RecordingUi ui;
        std::vector<std::string> vars = {"token=ABCD"};
        vars.insert(vars.end(), c.vars.begin(), c.vars.end());
        const std::string reply = Call(*client, ui, "client-Crypto", vars, "dm-Login");
        // Bound to the address the client reached, which it sends along.
        const std::string daddr = Var(reply, "daddr");
        EXPECT_EQ(daddr, server->Port());
        EXPECT_EQ(Var(reply, "token"), Md5(c.token + daddr)) << c.password;
        EXPECT_EQ(Var(reply, "token2"), c.token2.empty() ? "<none>" : Md5(c.token2 + daddr));
    }

    // No password: an empty token. A ticket kept for the server's address and user is used.
    ClientPtr client = Connect();
    RecordingUi ui;
    EXPECT_EQ(Var(Call(*client, ui, "client-Crypto", {"token=ABCD"}, "dm-Login"), "token"), "");
    std::ofstream(tickets) << "srv:1666=bob:0123456789ABCDEF0123456789ABCDEF\n";
    const std::string reply =
        Call(*client, ui, "client-Crypto", {"token=ABCD", "serverAddress=srv:1666", "user=bob"},
             "dm-Login");
    EXPECT_EQ(Var(reply, "token"), Md5("107718E1F9A40C165E429D1571D2253C" + server->Port()));
}

TEST_F(ClientAuth, SetPasswordKeepsTicketsInTheTicketFileOnly) {
    const std::string port = server->Port();
    {
        ClientPtr client = Connect();
        RecordingUi ui;
        Call(*client, ui, "client-SetPassword",
             {"data=TICKET1", "serverAddress=srv:1666", "user=tester", "data2=login"});
        EXPECT_EQ(Tickets(), "srv:1666=tester:TICKET1\n");
        EXPECT_EQ(Str(client->GetPassword()), "TICKET1");
        // Another user's ticket is kept for that user; ours stays.
        Call(*client, ui, "client-SetPassword", {"data=TICKET2", "user=bob", "data2=login"});
        EXPECT_EQ(Tickets(), "srv:1666=tester:TICKET1\n" + port + "=bob:TICKET2\n");
        EXPECT_EQ(Str(client->GetPassword()), "TICKET1");
        // Logout without a server address forgets only the entry under the port.
        Call(*client, ui, "client-SetPassword", {"data=x", "user=bob", "data2=logout"});
        EXPECT_EQ(Tickets(), "srv:1666=tester:TICKET1\n");
        Call(*client, ui, "client-SetPassword",
             {"data=x", "serverAddress=srv:1666", "data2=logout"});
        EXPECT_EQ(Tickets(), "");
        EXPECT_TRUE(ui.log.empty());
    }
    {
        // Hidden in transit: scrambled under the MD5 of the current password ("secret").
        ClientPtr client = Connect();
        client->SetPassword(StrBuf("secret"), 0);
        RecordingUi ui;
        Call(*client, ui, "client-SetPassword",
             {"data=4454B5C20A2F1A4D7921835DE498789A", "digest=00112233445566778899AABBCCDDEEFF",
              "data2=login"});
        EXPECT_EQ(Tickets(), port + "=******:0123456789ABCDEF0123456789ABCDEF\n");
        // "output" shows the data and keeps nothing.
        Call(*client, ui, "client-SetPassword", {"data=SHOWN", "output="});
        EXPECT_EQ(ui.log, std::vector<std::string>{"SHOWN"});
        EXPECT_EQ(Tickets(), port + "=******:0123456789ABCDEF0123456789ABCDEF\n");
    }
    {
        // Neither login nor logout: the password is used for this connection and written
        // nowhere.
        ClientPtr client = Connect();
        RecordingUi ui;
        Call(*client, ui, "client-SetPassword", {"data=NEWPASS"});
        EXPECT_EQ(Str(client->GetPassword()), "NEWPASS");
        StrBuf userKey;
        EnvironmentStore::GetUserKeyPath(userKey);
        std::ifstream written(userKey.Text());
        std::stringstream text;
        text << written.rdbuf();
        EXPECT_EQ(text.str().find("NEWPASS"), std::string::npos) << "the password was written";
        EnvironmentStore fresh;
        EXPECT_EQ(fresh.Get("Z8PASSWD"), nullptr);
    }
}

TEST_F(ClientAuth, SingleSignOnRunsTheProgramWithServerValuesAsSingleArguments) {
    const std::string fake = std::string(Z8_SOURCE_DIR) + "/tests/fakes/ssoprogram";
    const std::string port = server->Port();
    struct Case {
        std::string setting;
        std::vector<std::string> vars;
        std::string status, sso;
    };
    const std::string big(200000, 'b');
    const Case cases[] = {
        {"", {"data=D"}, "unset", ""},
        {fake + " --port=%Z8PORT% %ssoArgs% 'two words'",
         {"data=DATA", "ssoArgs=a b; rm -rf ~"},
         "pass",
         "[--port=" + port + "][a b; rm -rf ~][two words]\nDATA"},
        // Named in the setting, the data is an argument and the input is empty.
        {fake + " \"%data%\"", {"data=$(id) `id`"}, "pass", "[$(id) `id`]"},
        // A reference to an empty value is no argument; absent values read as empty.
        {fake + " %ssoArgs% x", {"data="}, "pass", "[x]"},
        // A server value never becomes an option.
        {fake + " %ssoArgs%",
         {"ssoArgs=--output=/etc/passwd"},
         "fail",
         "Z8LOGINSSO argument '%ssoArgs%' refused: the server's value would make it start with "
         "'-' or hold a NUL byte."},
        {fake + " -v %ssoArgs%", {"ssoArgs=ok", "data=x"}, "pass", "[-v][ok]\nx"},
        {fake + " 'unterminated",
         {},
         "fail",
         "Command line '" + fake + " 'unterminated' ends inside a quoted part."},
        // The result is cut at 131072 bytes.
        {fake, {"data=" + big}, "pass", ("\n" + big).substr(0, 131072)},
    };
    for (const Case& c : cases) {
        env.Update("Z8LOGINSSO", c.setting.empty() ? "unset" : c.setting.c_str());
        ClientPtr client = Connect();
        RecordingUi ui;
        const std::string reply = Call(*client, ui, "client-SSO", c.vars, "dm-SSO");
        EXPECT_EQ(Var(reply, "status"), c.status) << c.setting;
        EXPECT_EQ(Var(reply, "sso"), c.sso) << c.setting;
    }

    // A program that fails.
    ScopedEnv exit;
    exit.Set("SSO_EXIT", "3");
    env.Update("Z8LOGINSSO", fake.c_str());
    ClientPtr client = Connect();
    RecordingUi ui;
    EXPECT_EQ(Var(Call(*client, ui, "client-SSO", {"data=x"}, "dm-SSO"), "status"), "fail");
}

TEST_F(ClientAuth, SingleSignOnAsksTheProgramsHandlerFirst) {
    struct Case {
        int handled;
        const char* status;
        bool result;
    };
    const Case cases[] = {
        {SSOHandler::SSO_PASS, "pass", true},
        {SSOHandler::SSO_FAIL, "fail", true},
        {SSOHandler::SSO_UNSET, "unset", false},
        {SSOHandler::SSO_EXIT, "exit", false},
        {9, "<none>", true},
    };
    for (const Case& c : cases) {
        ClientPtr client = Connect();
        RecordingUi ui;
        ui.SetSSOHandler(std::make_unique<Handler>(c.handled));
        const std::string reply = Call(*client, ui, "client-SSO", {"data=D"}, "dm-SSO");
        EXPECT_EQ(Var(reply, "status"), c.status);
        EXPECT_EQ(Var(reply, "sso"),
                  c.result ? "handled D " + server->Port() + " 131072" : std::string());
    }
    // Older servers know no "exit": the client says it aborted.
    StandinProcess old({"--scenarios",
                        std::string(Z8_SOURCE_DIR) + "/tests/client/clientservices_scen.py",
                        "--protocol", "server2=45"});
    ASSERT_TRUE(old.Ok());
    ClientPtr client = Connect(old);
    RecordingUi ui;
    ui.SetSSOHandler(std::make_unique<Handler>(SSOHandler::SSO_EXIT));
    const std::string reply = Call(*client, ui, "client-SSO", {"data=D"}, "dm-SSO");
    EXPECT_EQ(Var(reply, "status"), "fail");
    EXPECT_EQ(Var(reply, "sso"), "Client aborted SSO");
}

}  // namespace
