// A script runtime for the script client's tests: Lua chunks run in it and give back the text
// they return, or the error they raised.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "script/luafunction.h"
#include "script/z8script.h"

class Z8LuaTest : public ::testing::Test {
protected:
    void SetUp() override {
        Error e;
        runtime = std::make_unique<z8script>(1, 20191, &e);
        ASSERT_FALSE(e.Test());
    }

    lua_State* L() { return runtime->GetEngine()->GetState()->L(); }

    // Runs a chunk and returns what it returned, converted with tostring ("" for nothing); a
    // raised error gives "error: " and its message.
    std::string Eval(const std::string& code) {
        std::string out;
        try {
            runtime->GetEngine()->GetState()->Protect([&](lua_State* L) {
                if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != LUA_OK) lua_error(L);
                lua_call(L, 0, 1);
                size_t n = 0;
                const char* s = lua_isnil(L, -1) ? "" : luaL_tolstring(L, -1, &n);
                out.assign(s, n);
            });
        } catch (const LuaError& e) {
            return std::string("error: ") + e.what();
        }
        return out;
    }

    void SetGlobal(const char* name, const std::string& value) {
        runtime->GetEngine()->GetState()->Protect([&](lua_State* L) {
            lua_pushlstring(L, value.data(), value.size());
            lua_setglobal(L, name);
        });
    }

    static std::string Text(const Error& e) {
        StrBuf text;
        e.Fmt(text, 0);
        return std::string(text.Text(), text.Length());
    }

    std::unique_ptr<z8script> runtime;
};
