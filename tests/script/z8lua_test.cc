// The script client object driven by a Lua test script against the stand-in server: each
// test_ function of fixtures/z8client.53.lua runs in a fresh runtime and must not raise.
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>

#include "client/clientapi.h"
#include "script/luastate.h"
#include "script/z8script.h"
#include "standin/standinprocess.h"
#include "support/filefixture.h"

namespace {

class Z8ClientScriptTest : public FileFixture, public ::testing::WithParamInterface<const char*> {
protected:
    // Runs once before the first instance and passes two scenario files to the server. A server
    // that failed to start is not fatal here; each test checks Ok() and stops.
    static void SetUpTestSuite() {
        const std::string tests = std::string(Z8_SOURCE_DIR) + "/tests/";
        server = new StandinProcess({"--scenarios", tests + "python/pyscenarios.py", "--scenarios",
                                     tests + "script/z8client_scen.py"});
    }
    // Resetting the pointer to null lets the Ok() check in a later run see that no server exists.
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    static StandinProcess* server;
};

StandinProcess* Z8ClientScriptTest::server = nullptr;

TEST_P(Z8ClientScriptTest, LuaScript) {
    ASSERT_TRUE(server && server->Ok());
    Error e;
    z8script runtime(1, 20191, &e);
    ASSERT_FALSE(e.Test());
    // Every client object the script makes works in the test's directory.
    const std::string ws = dir;
    // The lambda holds its own copy of ws, so every ClientApi the script creates is pointed at the
    // fixture directory.
    runtime.ConfigBinding(
        z8script::BINDING_CLIENTAPI,
        z8script::ClientApiBinding([ws](ClientApi* api) { api->SetCwd(ws.c_str()); }), &e);
    // PORT and WS must be globals before LoadFile runs the script's top-level code, which may read
    // them.
    runtime.GetEngine()->GetState()->Protect([&](lua_State* L) {
        lua_pushstring(L, server->Port().c_str());
        lua_setglobal(L, "PORT");
        lua_pushstring(L, ws.c_str());
        lua_setglobal(L, "WS");
    });
    const std::string script =
        std::string(Z8_SOURCE_DIR) + "/tests/script/fixtures/z8client.53.lua";
    ASSERT_TRUE(runtime.LoadFile(script.c_str(), &e)) << Text(e);
    // The function runs only after the whole file has loaded, so it can use everything the file
    // defines. A Lua error it raises shows up in e.
    runtime.RunFunction(GetParam(), &e);
    EXPECT_FALSE(e.Test()) << Text(e);
}

INSTANTIATE_TEST_SUITE_P(
    Functions, Z8ClientScriptTest,
    ::testing::Values("test_defaults_and_construction", "test_is_ignored",
                      "test_connect_run_and_result_lists", "test_error_texts_and_levels",
                      "test_server_facts_run_info_first", "test_input_and_forms", "test_tracking",
                      "test_diff_output", "test_fatal_error_disconnects_after_run",
                      "test_parallel_transfer", "test_no_disconnect_while_a_command_runs"));

}  // namespace
