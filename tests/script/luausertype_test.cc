// Script types registered in several states on several threads at once, as the extension
// scripts of two connections are loaded: each state gets its types whole, and the type names
// that error texts show are shared without a race (the ThreadSanitizer build runs this).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "script/luausertype.h"

namespace {

void* PlainAlloc(void*, void* block, size_t, size_t size) {
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

struct Widget {
    int size = 3;
};

// One state with a usertype and a container object, and the error texts that name them.
std::string RegisterAndUse() {
    LuaState state(&PlainAlloc, nullptr);
    if (!state.Valid()) return "no state";
    state.Protect([](lua_State* L) {
        luaL_openlibs(L);
        LuaUsertype<Widget> t(L, "Widget");
        t.Constructors([] { return std::make_unique<Widget>(); })
            .Method("grow", [](Widget& w, int n) { return w.size += n; })
            .ReadOnly("size", [](Widget& w) { return w.size; });
        t.Push();
        lua_setglobal(L, "Widget");
        auto names = std::make_unique<std::map<std::string, std::string>>();
        (*names)["a"] = "b";
        LuaPushContainer(L, std::move(names));
        lua_setglobal(L, "names");
    });
    std::string out;
    state.RunString("assert(Widget.new().size == 3 and names.a == 'b')", "=use");
    for (const char* bad : {"Widget.grow(5, 1)", "getmetatable(names).__len(5)"}) {
        try {
            state.RunString(bad, "=bad");
        } catch (const LuaError& e) {
            out += std::string(e.what()) + "\n";
        }
    }
    return out;
}

TEST(LuaUsertypeThreads, StatesOnSeveralThreadsAtOnce) {
    const std::string alone = RegisterAndUse();
    ASSERT_NE(alone.find("Widget"), std::string::npos) << alone;
    ASSERT_NE(alone.find("container"), std::string::npos) << alone;
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    for (std::string& g : got) threads.emplace_back([&g] { g = RegisterAndUse(); });
    for (std::thread& t : threads) t.join();
    for (const std::string& g : got) EXPECT_EQ(g, alone);
}

}  // namespace
