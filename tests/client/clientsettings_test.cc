// Client settings without a server: lookups and their fallbacks, settings found unset seeing
// every change of the store, the per-server charset variable, protocol values, the password
// lookup in the ticket file, translation on and off, the ownership forms of ClientApi, and the
// variables sent with every command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/clientapi.h"
#include "support/charsetapi.h"
#include "support/environmentstore.h"
#include "support/error.h"
#include "support/tempenv.h"

namespace {

std::string S(const StrPtr& p) {
    return std::string(p.Text(), p.Length());
}

class ClientSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"Z8CHARSET", "Z8CLIENT", "Z8HOST", "Z8USER", "Z8PORT", "Z8PASSWD",
                                 "Z8LANGUAGE", "Z8INITROOT", "Z8ZEROSYNC"})
            env.Update(name, "");
    }

    EnvironmentStore env;
};

TEST_F(ClientSettingsTest, LookupsAndFallbacks) {
    env.Update("Z8HOST", "build.example.com");
    env.Update("Z8USER", "a user with blanks");
    env.Update("Z8PORT", "tcp:host=x:1666");
    Client client(&env);
    EXPECT_EQ(S(client.GetHost()), "build.example.com");
    EXPECT_EQ(S(client.GetClient()), "build");
    EXPECT_EQ(S(client.GetUser()), "a_user_with_blanks");
    EXPECT_EQ(S(client.GetOs()), "UNIX");
    EXPECT_EQ(S(client.GetProg()), "Z8API/LINUXX64/2023.1/2468153");
    EXPECT_EQ(S(client.GetZeroSync()), "unset");
    EXPECT_EQ(S(client.GetLanguage()), "");

    // The decided charset is remembered per server, under a name without "=".
    env.Update("Z8_tcp:host@x:1666_CHARSET", "utf8");
    EXPECT_EQ(S(client.GetCharset()), "utf8");

    // Cached: a later change of the store is not seen.
    env.Update("Z8HOST", "other");
    EXPECT_EQ(S(client.GetHost()), "build.example.com");

    client.SetUser(StrBuf("set by api"));
    EXPECT_EQ(S(client.GetUser()), "set_by_api");
}

TEST_F(ClientSettingsTest, DefaultsWhenNothingIsSet) {
    Client client(&env);
    EXPECT_EQ(S(client.GetPort()), "localhost:1666");
    EXPECT_FALSE(S(client.GetUser()).empty());
    EXPECT_FALSE(S(client.GetHost()).empty());
    EXPECT_EQ(S(client.GetIgnoreFile()), "unset");
}

TEST_F(ClientSettingsTest, ProtocolValues) {
    Client client(&env);
    client.SetServerProtocol(51);
    client.SetServerSecurity(3);
    EXPECT_EQ(S(*client.GetProtocol(StrBuf("server2"))), "51");
    EXPECT_EQ(S(*client.GetProtocol(StrBuf("server"))), "51");
    EXPECT_EQ(S(*client.GetProtocol(StrBuf("security"))), "3");
    EXPECT_EQ(S(*client.GetProtocol(StrBuf("unicode"))), "0");
    // A case-sensitive server has no "nocase" value at all.
    EXPECT_EQ(client.GetProtocol(StrBuf("nocase")), nullptr);
    client.SetServerNocase(1);
    EXPECT_EQ(S(*client.GetProtocol(StrBuf("nocase"))), "1");
    EXPECT_EQ(client.GetProtocol(StrBuf("other")), nullptr);
}

TEST_F(ClientSettingsTest, TranslationOnAndOff) {
    Client client(&env);
    client.SetTrans(1);
    EXPECT_EQ(client.IsUnicode(), 1);
    EXPECT_EQ(client.GetTrans(), 1);
    EXPECT_NE(client.GetOutputDict(), static_cast<StrDict*>(&client));
    EXPECT_EQ(client.GetOutputDict(), client.GetFileNameDict());

    client.SetTrans(0, 0, 0, 0);
    EXPECT_EQ(client.IsUnicode(), 0);
    EXPECT_EQ(client.GetOutputDict(), static_cast<StrDict*>(&client));
    EXPECT_EQ(client.GetFileNameDict(), static_cast<StrDict*>(&client));

    Error e;
    client.SetTransByName(StrBuf("nosuchset"), &e);
    EXPECT_TRUE(e.Test());
    EXPECT_EQ(client.IsUnicode(), 0);
}

using Records = std::vector<std::pair<std::string, std::string>>;

// The named records of the message being built, in order, read back through the receive side.
Records SentRecords(Client& client) {
    Error e;
    client.CopySendToReceive(&e);
    EXPECT_FALSE(e.Test());
    Records records;
    StrPtr name, value;
    for (int i = 0; client.GetVarAt(i, name, value); i++) records.emplace_back(S(name), S(value));
    return records;
}

// The variables that go with every command, record by record and in order, for a table of
// settings: short values, values on both sides of 32 bytes, blanks in the user name, an initroot
// in place of the host, a language, and translation with a charset id of one and two digits.
TEST_F(ClientSettingsTest, CommandVariablesRecordByRecord) {
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    const int guess = CharSetApi::Discover();
    const std::string c32(32, 'c'), h33(33, 'h'), u16(16, 'u'), cwd100 = "/" + std::string(99, 'd');
    struct Case {
        const char* what;
        const char* client;
        const char* host;
        const char* user;
        const char* initRoot;
        const char* language;
        const char* cwd;
        int trans;     // the charset translated to, or 0
        Records want;  // up to the user
    };
    const Case cases[] = {
        {"short values",
         "ws1",
         "box.example.com",
         "tester",
         "",
         "",
         "/w",
         0,
         {{"client", "ws1"},
          {"cwd", "/w"},
          {"host", "box.example.com"},
          {"os", "UNIX"},
          {"locale", locale},
          {"user", "tester"}}},
        {"values at and past 32 bytes",
         c32.c_str(),
         h33.c_str(),
         u16.c_str(),
         "",
         "",
         cwd100.c_str(),
         0,
         {{"client", c32},
          {"cwd", cwd100},
          {"host", h33},
          {"os", "UNIX"},
          {"locale", locale},
          {"user", u16}}},
        {"blanks in the user name from the store",
         "ws1",
         "box",
         "a b",
         "",
         "",
         "/w",
         0,
         {{"client", "ws1"},
          {"cwd", "/w"},
          {"host", "box"},
          {"os", "UNIX"},
          {"locale", locale},
          {"user", "a_b"}}},
        {"initroot and language",
         "ws1",
         "box",
         "tester",
         "/roots/ws1",
         "fr",
         "/w",
         0,
         {{"client", "ws1"},
          {"cwd", "/w"},
          {"initroot", "/roots/ws1"},
          {"language", "fr"},
          {"os", "UNIX"},
          {"locale", locale},
          {"user", "tester"}}},
        {"translated, one digit",
         "ws1",
         "box",
         "tester",
         "",
         "fr",
         "/w",
         1,
         {{"client", "ws1"},
          {"cwd", "/w"},
          {"host", "box"},
          {"language", "fr"},
          {"os", "UNIX"},
          {"locale", locale},
          {"user", "tester"}}},
        {"translated, two digits",
         "ws1",
         "box",
         "tester",
         "",
         "",
         "/w",
         12,
         {{"client", "ws1"},
          {"cwd", "/w"},
          {"host", "box"},
          {"os", "UNIX"},
          {"locale", locale},
          {"user", "tester"}}},
    };
    for (const Case& c : cases) {
        env.Update("Z8CLIENT", c.client);
        env.Update("Z8HOST", c.host);
        env.Update("Z8USER", c.user);
        env.Update("Z8INITROOT", c.initRoot);
        env.Update("Z8LANGUAGE", c.language);
        Client client(&env);
        client.SetCwd(StrBuf(c.cwd));
        if (c.trans) {
            // Turning translation on reloads the store, which forgets the values set in memory
            // above: they are read (and kept by the Client) first.
            client.GetClient();
            client.GetHost();
            client.GetUser();
            client.GetLanguage();
            client.SetTrans(c.trans);
        }
        client.PrepareVars();

        // Translated, "unicode" and the content charset's id go in place of the guessed one.
        Records want = c.want;
        if (c.trans) {
            want.emplace_back("unicode", "");
            want.emplace_back("charset", std::to_string(c.trans));
        } else if (guess > 0) {
            want.emplace_back("charset", std::to_string(guess));
        }
        want.emplace_back("utf8bom", "1");
        want.emplace_back("clientCase", "0");
        EXPECT_EQ(SentRecords(client), want) << c.what;
        client.SetTrans(0, 0, 0, 0);
    }
}

TEST_F(ClientSettingsTest, TicketUnderServerAddressWinsOverPort) {
    char path[] = "/tmp/client-tickets-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream out(path);
        out << "srv:1666=tester:BYADDRESS\n"
            << "localhost:1666=tester:BYPORT\n";
    }
    env.Update("Z8USER", "tester");
    Client byAddress(&env);
    byAddress.SetTicketFile(StrBuf(path));
    byAddress.SetPort(StrBuf("localhost:1666"));
    byAddress.GetServerAddress().Set("srv:1666");
    EXPECT_EQ(S(byAddress.GetPassword()), "BYADDRESS");

    Client byPort(&env);
    byPort.SetTicketFile(StrBuf(path));
    byPort.SetPort(StrBuf("localhost:1666"));
    EXPECT_EQ(S(byPort.GetPassword()), "BYPORT");

    // A password given through the API is used as it is.
    ClientApi api(&byPort);
    api.SetPassword("given");
    EXPECT_EQ(S(api.GetPassword()), "given");
    std::remove(path);
}

TEST_F(ClientSettingsTest, ApiOwnsOnlyTheClientItMade) {
    Client client(&env);
    {
        ClientApi borrowed(&client);
        borrowed.SetPort("127.0.0.1:2");
        borrowed.SetCharset("none");
        StrBuf pw("secret");
        borrowed.SetPassword(&pw);
    }
    // Still alive after the facade went away (the sanitizer build checks the rest).
    EXPECT_EQ(S(client.GetPort()), "127.0.0.1:2");
    EXPECT_EQ(S(client.GetOriginalPassword()), "secret");
    ClientApi owning;
    owning.SetPort("127.0.0.1:3");
    EXPECT_EQ(S(owning.GetPort()), "127.0.0.1:3");
    EXPECT_STREQ(owning.GetConfig(), "noconfig");
}

// The language and initroot are read on every command, the client path for every file written,
// and all three are mostly unset. Once found unset they are not asked for again until the store
// changes; every way of changing it must show in the next read.
class UnsetSettingsTest : public TempEnv {
protected:
    struct Setting {
        const char* name;
        const char* value;
        const StrPtr& (Client::*get)();
    };
    static constexpr Setting settings[] = {
        {"Z8LANGUAGE", "fr", &Client::GetLanguage},
        {"Z8INITROOT", "/ws/init", &Client::GetInitRoot},
        {"Z8CLIENTPATH", "/ws/cp", &Client::GetClientPath},
    };

    void SetUp() override {
        TempEnv::SetUp();
        for (const Setting& s : settings) env.Unset(s.name);
    }
    // The settings as lines of settings text.
    static std::string Lines() {
        std::string lines;
        for (const Setting& s : settings) lines += std::string(s.name) + "=" + s.value + "\n";
        return lines;
    }
    // Sets every setting through set(name, value).
    template <typename F>
    static void SetAll(F set) {
        for (const Setting& s : settings) set(s.name, s.value);
    }
};

TEST_F(UnsetSettingsTest, EveryChangeOfTheStoreIsSeen) {
    const std::string enviro = root + "/enviro.txt";
    const std::string ws = root + "/ws";
    auto inProcess = [this](const char* name, const char* value) { env.Set(name, value); };
    struct Case {
        const char* what;
        std::function<void(EnvironmentStore&)> change;
    };
    const Case cases[] = {
        {"update",
         [](EnvironmentStore& s) {
             SetAll([&](const char* name, const char* value) { s.Update(name, value); });
         }},
        {"set into the enviro file",
         [&](EnvironmentStore& s) {
             s.SetEnviroFile(enviro.c_str());
             Error e;
             SetAll([&](const char* name, const char* value) { s.Set(name, value, &e); });
         }},
        {"set into the registry",
         [](EnvironmentStore& s) {
             Error e;
             SetAll([&](const char* name, const char* value) { s.Set(name, value, &e); });
         }},
        {"process environment, then reload",
         [&](EnvironmentStore& s) {
             SetAll(inProcess);
             s.Reload();
         }},
        {"process environment, then charset",
         [&](EnvironmentStore& s) {
             SetAll(inProcess);
             s.SetCharSet(0);
         }},
        {"process environment, then another enviro file",
         [&](EnvironmentStore& s) {
             SetAll(inProcess);
             s.SetEnviroFile(enviro.c_str());
         }},
        {"another enviro file, reloaded",
         [&](EnvironmentStore& s) {
             Write(enviro, Lines());
             s.SetEnviroFile(enviro.c_str());
             s.Reload();
         }},
        {"configuration file",
         [&](EnvironmentStore& s) {
             Write(ws + "/cfg.txt", Lines());
             env.Set("Z8CONFIG", "cfg.txt");
             s.LoadConfig(StrBuf(ws.c_str()));
         }},
        {"copy of another store",
         [](EnvironmentStore& s) {
             EnvironmentStore other;
             SetAll([&](const char* name, const char* value) { other.Update(name, value); });
             s.CopyState(other);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(enviro);
        std::filesystem::remove(UserKey());
        std::filesystem::remove_all(ws);
        for (const Setting& s : settings) env.Unset(s.name);
        env.Unset("Z8CONFIG");
        EnvironmentStore store;
        Client client(&store);
        for (int i = 0; i < 2; i++)
            for (const Setting& s : settings) EXPECT_EQ(S((client.*s.get)()), "") << s.name;
        c.change(store);
        for (const Setting& s : settings) EXPECT_EQ(S((client.*s.get)()), s.value) << s.name;
    }
}

}  // namespace
