// The SQL and HTTP modules of scripts through the runtime: SQL on an in-memory database, HTTP GET
// and POST against a loopback Python server, mail against a loopback fake, the safe module's
// nil-and-error results, and failures of script callbacks inside SQLite and libcurl.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "script/chunkname.h"
#include "script/luafunction.h"
#include "script/z8script.h"
#include "support/commandrunner.h"

namespace {

// Formats an Error as text for failure messages.
std::string Text(const Error& e) {
    StrBuf out;
    e.Fmt(out, 0);
    return out.Text();
}

// Loads a fixture from the source tree's tests/script/fixtures. The load failure is only recorded,
// so the script object is still returned.
std::unique_ptr<z8script> Load(const char* fixture) {
    Error e;
    auto s = std::make_unique<z8script>(1, 20191, &e);
    std::string path = std::string(Z8_SOURCE_DIR) + "/tests/script/fixtures/" + fixture;
    EXPECT_TRUE(s->LoadFile(path.c_str(), &e)) << Text(e);
    return s;
}

// Runs a script function and takes its result as text. An empty result gives "". A result other
// than a LuaRef makes any_cast throw std::bad_any_cast.
std::string Call(z8script* s, const char* name) {
    Error e;
    std::any result = s->RunFunction(name, &e);
    EXPECT_FALSE(e.Test()) << name << ": " << Text(e);
    if (!result.has_value()) return "";
    return std::any_cast<LuaRef>(result).As<std::string>();
}

// Sets a string global in the script's state, which is how the URLs reach the fixture functions.
void SetGlobal(z8script* s, const char* name, const std::string& value) {
    s->GetEngine()->GetState()->Protect([&](lua_State* L) {
        lua_pushstring(L, value.c_str());
        lua_setglobal(L, name);
    });
}

// One of the loopback fakes of netfake.py, running until this object goes.
class NetFake {
public:
    // Starts python3 on netfake.py with the kind. The first line the fake prints is its port, and
    // its trailing newline is dropped; an empty port means the fake did not start, which the tests
    // assert against.
    explicit NetFake(const char* kind) {
        CommandArgs args;
        args.AddArg("/usr/bin/python3");
        args.AddArg((std::string(Z8_SOURCE_DIR) + "/tests/script/netfake.py").c_str());
        args.AddArg(kind);
        Error e;
        runner.Start(args, CommandRunnerIO::StartHidden | CommandRunnerIO::StartOwnStderr, nullptr,
                     &e);
        EXPECT_FALSE(e.Test()) << Text(e);
        port = ReadLine();
        if (!port.empty()) port.pop_back();
    }
    // A line the fake printed, with its newline ("" at the end of its output).
    std::string ReadLine() {
        StrBuf line;
        Error e;
        runner.ReadLine(&line, &pending, &e);
        return line.Text();
    }

    std::string port;

private:
    CommandRunnerIO runner;
    StrBuf pending;
};

// A loopback URL where nothing listens.
std::string ClosedUrl() {
    // Port 0 in the zeroed address lets the system pick a free loopback port, and getsockname
    // reads which one. The socket never listens and is then closed, so connections there are
    // refused, which the fixtures expect as COULDNT_CONNECT.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
}

// The expected text joins the results of the fixture's queries, separated by semicolons.
TEST(ScriptSql, InMemoryDatabase) {
    auto s = Load("sql.53.lua");
    EXPECT_EQ(Call(s.get(), "queries"),
              "3/1;1alpha1.53;2beta3.03;3gamma4.53;2beta;3nil;alpha;gamma;"
              "3gamma3sizegamma3/gamma/4.5;u1alphaname,u1betaname,u1gammaname;true;truefalse");
    EXPECT_EQ(
        Call(s.get(), "failures"),
        "nil,1,near \"SELEC\": syntax error;1,near \"SELEC\": syntax error;true;"
        "nil,14,unable to open database file;"
        "bad argument #1 to 'lsqlite3.open' (name contains a NUL byte);false,row failure;"
        "false," +
            ChunkName(std::string(Z8_SOURCE_DIR) + "/tests/script/fixtures/sql.53.lua") +
            ":65: no such column: nosuchcolumn;falsefalse;"
            "attempt to use a closed sqlite statement;attempt to use a closed sqlite database");
}

TEST(ScriptCurl, HttpAgainstLoopbackServer) {
    NetFake http("http");
    ASSERT_FALSE(http.port.empty());
    auto s = Load("net.53.lua");
    // The fake's port and the closed URL are set as globals before any fixture function runs.
    SetGlobal(s.get(), "httpUrl", "http://127.0.0.1:" + http.port);
    std::string closed = ClosedUrl();
    SetGlobal(s.get(), "closedUrl", closed);

    EXPECT_EQ(Call(s.get(), "httpGet"), "200 text/plain hello /hello?x=1 yes");
    EXPECT_EQ(Call(s.get(), "httpPost"), "201 got a=1&b=<NUL>two");
    EXPECT_EQ(Call(s.get(), "httpCurlModule"), "200 hello /module - nil COULDNT_CONNECT");
    EXPECT_EQ(Call(s.get(), "httpSafeFailure"),
              "nil COULDNT_CONNECT 7 CURL-EASY true "
              "[CURL-EASY][COULDNT_CONNECT] Couldn't connect to server (7)");
    EXPECT_EQ(Call(s.get(), "httpRaisingFailure"),
              "false [CURL-EASY][COULDNT_CONNECT] Couldn't connect to server (7)");
    EXPECT_EQ(Call(s.get(), "callbackError"), "false stop here hello /first - false WRITE_ERROR");
    EXPECT_EQ(Call(s.get(), "callbacksCollectable"), "true");
    // The text ends with the version of the linked libcurl, read at run time, so the check does
    // not depend on which libcurl version is installed.
    EXPECT_EQ(Call(s.get(), "misuse"),
              "a%20b%2F%00 a b<NUL>c;bad argument #2 to '?' (unknown option);"
              "bad argument #2 to '?' (text contains a NUL byte);"
              "bad argument #2 to '?' (list entries must be texts without NUL bytes);"
              "attempt to use a closed easy handle;0 string " +
                  std::string(curl_version_info(CURLVERSION_NOW)->version));
}

TEST(ScriptCurl, MailAgainstLoopbackFake) {
    NetFake smtp("smtp");
    ASSERT_FALSE(smtp.port.empty());
    auto s = Load("net.53.lua");
    SetGlobal(s.get(), "smtpUrl", "smtp://127.0.0.1:" + smtp.port);
    EXPECT_EQ(Call(s.get(), "smtpSend"), "sent");
    std::string received;
    // Collects what the fake reports receiving, stopping at a line that is only "." or at the end
    // of its output.
    for (std::string line; (line = smtp.ReadLine()) != ".\n" && !line.empty();) received += line;
    EXPECT_EQ(received,
              "MAIL FROM:<a@example.com>\nRCPT TO:<b@example.com>\nRCPT TO:<c@example.com>\n"
              "From: a@example.com\nTo: b@example.com\nSubject: hi\n\nbody line\n");
}

}  // namespace
