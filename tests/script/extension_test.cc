// Client extensions: how a callback's result becomes a host value, the table Varnok.Core.Client
// (Action, GetVar, messages and prompts to the running command's user), and the loginSSO invoker.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "script/extensionclient.h"
#include "scripttest.h"
#include "support/msgdm.h"
#include "support/msgscript.h"
#include "support/strbufdict.h"
#include "support/tempdir.h"

namespace {

const char kScript[] = R"lua(
local C = Varnok.Core.Client
function int() return 2 end
function float() return 2.0 end
function text() return '2' end
function map() return {key = 'value', [1] = 2.5} end
function empty() return {} end
function yes() return true end
function none() end
function fn() return print end
function wide() return (1 << 32) + 5 end
function fails() error('bad') end

function action()
  local ok, err = pcall(function() C.Action.PASS = 5 end)
  return C.Action.FAIL .. C.Action.PASS .. C.Action.REPLACE .. tostring(C.Action.NONE) ..
         tostring(ok) .. ' ' .. err
end
function vars()
  local argv = C.GetVar('argv')
  return table.concat({C.GetVar('sourcePath'), C.GetVar('client'), C.GetVar('port'),
                       C.GetVar('user'), C.GetVar('func'), C.GetVar('argc'), #argv, argv[1],
                       argv[2], C.GetVar('ticket'), tostring(C.GetVar('zerosync')),
                       tostring(C.GetVar('Port')), tostring(C.GetVar('cwd') ~= nil)}, ' ')
end
function talk()
  C.ClientMsg('hi')
  C.ClientError('bad')
  return C.ClientPrompt('Password?', true) .. '/' .. C.ClientPrompt('Again?')
end
function badMessage() C.ClientMsg(5) end
function switches()
  return tostring(Varnok.Core.Z8API.ClientApi.EnableExtensions ~= nil)
end
)lua";

// Every test gets a fresh temporary directory, a Client and an extension loaded from talk.53.lua.
// The extension's caller data points at that Client, so setting values on `client` changes what
// the scripts read.
class ExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir / "talk.53.lua";
        WriteFile(path, kScript);
        extension = Make(path);
    }
    // Builds an extension over the given script file with the fixture's Client as caller data. A
    // load failure fails the test but still returns the object, so the loginSSO cases can run a
    // script that lacks the callback.
    std::unique_ptr<ExtensionClient> Make(const std::string& script) {
        Error e;
        auto x = std::make_unique<ExtensionClient>(
            1, 20191, std::make_unique<ExtensionCallerDataC>(StrBuf(script.c_str()), &client), &e);
        EXPECT_TRUE(x->LoadFile(script.c_str(), &e)) << Text(e);
        return x;
    }
    // Gives a marker instead of throwing when the callback returns something other than a
    // std::string, so a wrong type shows up as a text mismatch.
    std::string Call(const char* name, Error* e) {
        ExtensionResult r = extension->RunCallBack(name, e);
        const std::string* s = std::any_cast<std::string>(&r);
        return s ? *s : "<not a text>";
    }

    TempDir dir;
    std::string path;
    Client client;
    std::unique_ptr<ExtensionClient> extension;
};

TEST_F(ExtensionTest, CallbackResultsBecomeHostValues) {
    using Map = std::map<std::string, std::string>;
    struct Case {
        const char* function;
        std::any want;  // empty: no result
    };
    // Worked values: 2.0 gives no result while 2 gives an int, and '2' stays text. Table keys and
    // values both become text, so [1] = 2.5 turns into "1" → "2.5". (1 << 32) + 5 = 4294967301
    // arrives as 5. nil and a function both give nothing.
    const Case cases[] = {
        {"int", 2},
        {"float", {}},
        {"text", std::string("2")},
        {"map", Map{{"1", "2.5"}, {"key", "value"}}},
        {"empty", Map{}},
        {"yes", true},
        {"none", {}},
        {"fn", {}},
        {"wide", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        Error e;
        ExtensionResult r = extension->RunCallBack(c.function, &e);
        EXPECT_FALSE(e.Test()) << Text(e);
        // Presence is checked before type, so a missing result fails here rather than throwing in
        // any_cast.
        ASSERT_EQ(r.has_value(), c.want.has_value());
        if (!r.has_value()) continue;
        ASSERT_EQ(r.type(), c.want.type());
        // bool comes last because it is the only other type among the cases; any other type would
        // throw from any_cast<bool>.
        if (auto* i = std::any_cast<int>(&r)) {
            EXPECT_EQ(*i, std::any_cast<int>(c.want));
        } else if (auto* s = std::any_cast<std::string>(&r)) {
            EXPECT_EQ(*s, std::any_cast<std::string>(c.want));
        } else if (auto* m = std::any_cast<Map>(&r)) {
            EXPECT_EQ(*m, std::any_cast<Map>(c.want));
        } else {
            EXPECT_EQ(std::any_cast<bool>(r), std::any_cast<bool>(c.want));
        }
    }

    // A failure leaves the runtime's message, calls the caller data's failure callable and
    // gives nothing.
    int failures = 0;
    // Counts the calls, so the test can check the failure callable runs exactly once.
    extension->GetCallerData()->onFailure = [&] { failures++; };
    Error e;
    EXPECT_FALSE(extension->RunCallBack("fails", &e).has_value());
    // A zero from rfind at position 0 means the text starts with this prefix; the stack traceback
    // that follows varies.
    EXPECT_EQ(Text(e).rfind("Lua runtime error:  " + path + ":12: bad\nstack traceback:", 0), 0u)
        << Text(e);
    EXPECT_EQ(failures, 1);

    Error bad;
    // With type 2 and no caller data, both the extension and the runtime report a bad case into
    // the same Error.
    ExtensionClient none(2, 20191, nullptr, &bad);
    EXPECT_EQ(Text(bad),
              "Programming error:  Extension::Extension() bad case!\n"
              "Internal error: z8script::z8script() bad case!");
}

TEST_F(ExtensionTest, ClientTableActionAndValues) {
    Error e;
    // The expected string shows the values FAIL 1, PASS 2 and REPLACE 3, and NONE as nil. The
    // assignment inside pcall fails, so ok is false and err carries the enumeration message.
    EXPECT_EQ(Call("action", &e),
              "123nilfalse sol: cannot modify the elements of an enumeration table");

    client.SetPort(StrBuf("ssl:server:1666"));
    client.SetUser(StrBuf("bob"));
    client.SetClient(StrBuf("bob-ws"));
    client.SetPassword(StrBuf("TICKET"), 0);
    const char* argv[] = {"//depot/a", "-n"};
    client.SetArgv(2, argv);
    // No command runs here, so func is set straight on the client data.
    extension->GetClientData()->func.Set("sync");
    // The password shows up as ticket. 'Port' is nil while 'port' is set, so the names are matched
    // exactly. cwd is only checked for presence because it depends on where the test runs.
    EXPECT_EQ(Call("vars", &e),
              path + " bob-ws ssl:server:1666 bob sync 2 2 //depot/a -n TICKET nil nil true");
    EXPECT_FALSE(e.Test()) << Text(e);

    // The connection switches are there until the host takes them off.
    EXPECT_EQ(Call("switches", &e), "true");
    extension->RemoveExtensionSwitches(&e);
    EXPECT_EQ(Call("switches", &e), "false");
}

TEST_F(ExtensionTest, MessagesAndPromptsReachOnlyTheUserOfAHook) {
    Error e;
    // With no user set, the first ClientMsg already raises, so nothing after it in talk runs.
    extension->RunCallBack("talk", &e);
    EXPECT_EQ(Text(e).rfind("Lua runtime error:  Varnok.Core.Client.ClientMsg: no command is "
                            "running",
                            0),
              0u)
        << Text(e);

    RecordingUi ui;
    // Prompts take the answers in order. A true second argument records as "prompt 1", an omitted
    // one as "prompt 0".
    ui.answers = {"secret", "again"};
    extension->GetClientData()->ui = &ui;
    e.Clear();
    EXPECT_EQ(Call("talk", &e), "secret/again");
    EXPECT_EQ(ui.All(), "message 1 Client Extension message (" + path + "): hi|" +
                            "error 4 Client Extension message (" + path + "): bad|" +
                            "prompt 1 Client Extension prompt (" + path + "): Password?|" +
                            "prompt 0 Client Extension prompt (" + path + "): Again?|");

    e.Clear();
    extension->RunCallBack("badMessage", &e);
    EXPECT_NE(Text(e).find("stack index 1, expected string, received number"), std::string::npos)
        << Text(e);
    // `ui` dies at the end of this test, before the fixture's extension, so the pointer is cleared
    // first.
    extension->GetClientData()->ui = nullptr;
}

TEST_F(ExtensionTest, LoginSSO) {
    struct Case {
        const char* body;  // of loginSSO(argc, argv, vars, data)
        bool want;
        const char* wantResult;
        const char* wantError;  // the start of the Error's text
    };
    // The result keeps "old" unless the call returns true together with text. The nullptr case
    // writes a script without loginSSO.
    const Case cases[] = {
        {"return true, argc .. argv[2] .. vars.user .. data", true, "2-xbobDATA", ""},
        {"return false, 'ignored'", false, "old", ""},
        {"return true", false, "old",
         "Lua runtime error:  loginSSO: stack index -1, expected string, received nil"},
        {"return 5, 'x'", false, "old",
         "Lua runtime error:  loginSSO: stack index 2, expected boolean, received number"},
        {"error('refused')", false, "old", "Lua runtime error:  loginSSO: "},
        {nullptr, false, "old", "Lua runtime error:  loginSSO: attempt to call a nil value"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body ? c.body : "no loginSSO");
        std::string script = dir / ("sso" + std::to_string(n++) + ".53.lua");
        WriteFile(script, c.body ? std::string("function loginSSO(argc, argv, vars, data) ") +
                                       c.body + " end"
                                 : "x = 1");
        auto x = Make(script);
        std::vector<std::string> argv = {"-a", "-x"};
        std::map<std::string, std::string> vars = {{"user", "bob"}};
        StrBuf result("old");
        Error e;
        // Arguments are passed in this order: data, result to fill, argc, argv and vars.
        bool got = x->GetClientData()->loginSSO(StrBuf("DATA"), result, 2, argv, vars, &e);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(Str(result), c.wantResult);
        EXPECT_EQ(Text(e).rfind(c.wantError, 0), 0u) << Text(e);
        // Whatever the outcome, the invoker leaves argv and vars empty.
        EXPECT_TRUE(argv.empty() && vars.empty());
    }
}

}  // namespace
