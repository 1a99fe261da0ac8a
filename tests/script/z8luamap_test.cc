// Z8.Map and Z8.Message as scripts use them: line kinds, quoting, translation both ways,
// reverse, join and copies, the argument checks, and the texts of a stored message.
#include <memory>

#include "script/z8luamap.h"
#include "support/tunables.h"
#include "z8luatest.h"

namespace {

using Z8Lua::Z8Error;

struct Case {
    const char* code;
    const char* want;
};

TEST_F(Z8LuaTest, MapMembers) {
    const Case cases[] = {
        // Whole lines: the kind prefix, a single path on both sides, blanks in quotes.
        {"m = Z8.Map.new() m:insert('-//a/... //b/...') return m:lhs()[1] .. '|' .. m:to_a()[1]",
         "-//a/...|-//a/... //b/..."},
        {"m = Z8.Map.new() m:insert('+//a/... //b/...') return m:lhs()[1] .. '|' .. m:to_a()[1]",
         "+//a/...|+//a/... //b/..."},
        {"m = Z8.Map.new() m:insert('&//a/... //b/...') return m:to_a()[1]", "&//a/... //b/..."},
        {"m = Z8.Map.new() m:insert('//a/x') return m:lhs()[1] .. '|' .. m:rhs()[1]",
         "//a/x|//a/x"},
        {"m = Z8.Map.new() m:insert('\"//a/my dir/...\" //b/...') "
         "return m:lhs()[1] .. '|' .. m:rhs()[1] .. '|' .. m:to_a()[1]",
         "\"//a/my dir/...\"|//b/...|\"//a/my dir/...\" \"//b/...\""},
        // Two sides: leading blanks skipped, quotes dropped, the right side's prefix wins.
        {"m = Z8.Map.new() m:insert('  \"//a/my dir/...\"', '//b/...') return m:to_a()[1]",
         "\"//a/my dir/...\" \"//b/...\""},
        {"m = Z8.Map.new() m:insert('-//a/...', '+//b/...') return m:to_a()[1]",
         "+//a/... //b/..."},
        // Translation, both directions, unmapped paths and includes.
        {"m = Z8.Map.new() m:insert('//a/... //b/...') "
         "return m:translate('//a/x') .. '|' .. m:translate('//b/y', false)",
         "//b/x|//a/y"},
        {"m = Z8.Map.new() m:insert('//a/... //b/...') return tostring(m:translate('//c/x'))",
         "nil"},
        {"m = Z8.Map.new() m:insert('//a/... //b/...') "
         "return tostring(m:includes('//b/z')) .. tostring(m:includes('//c/z'))",
         "truefalse"},
        // count, isempty, clear.
        {"m = Z8.Map.new() local e = m:isempty() m:insert('//a/...') m:insert('//b/...') "
         "local n = m:count() m:clear() return tostring(e) .. n .. m:count()",
         "true20"},
        // reverse swaps in place; twice gives the original lines.
        {"m = Z8.Map.new() m:insert('-//a/... //b/...') m:insert('//c/... //d/...') m:reverse() "
         "local once = table.concat(m:to_a(), ',') m:reverse() "
         "return once .. '|' .. table.concat(m:to_a(), ',')",
         "-//b/... //a/...,//d/... //c/...|-//a/... //b/...,//c/... //d/..."},
        // join, called plainly and on the type table.
        {"a = Z8.Map.new() a:insert('//a/... //b/...') b = Z8.Map.new() b:insert('//b/... "
         "//c/...') "
         "return Z8.Map.join(a, b):translate('//a/x') .. Z8.Map:join(a, b):translate('//a/y')",
         "//c/x//c/y"},
        // new with a map copies it.
        {"a = Z8.Map.new() a:insert('//a/... //b/...') c = Z8.Map.new(a) c:clear() "
         "return a:count() .. c:count()",
         "10"},
        // A map too costly to resolve (each wildcard line meets each newer exclusion in
        // millions of ways) is a script error.
        {"m = Z8.Map.new() for k = 0, 11 do m:insert('//a/*%%1*%%2*!*/x' .. k .. ' //c/' .. k) "
         "m:insert('-//a/' .. string.rep('(', 38) .. '/x' .. k .. ' //d/' .. k) end "
         "return m:translate('//a/b')",
         "error: Excessive combinations of wildcard ... in path and maps."},
        // Wrong argument types are script errors.
        {"return Z8.Map.new():insert(5)",
         "error: sol: no matching function call takes this number of arguments and the "
         "specified types"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.want) << c.code;
}

// A join whose result reaches its limit is an empty map like any other; a join with a map too
// costly to resolve is a script error.
TEST_F(Z8LuaTest, MapJoinPastItsLimit) {
    const char* join =
        "a = Z8.Map.new() a:insert('//a/... //b/...') b = Z8.Map.new() "
        "for k = 1, 3 do b:insert('//b/' .. k .. '/... //c/' .. k .. '/...') end "
        "j = Z8.Map.join(a, b) "
        "return j:count() .. tostring(j:translate('//a/1/x')) .. tostring(j:isempty())";
    EXPECT_EQ(Eval(join), "3//c/1/xfalse");
    Tunables::Set("map.joinmax2=3");
    EXPECT_EQ(Eval(join), "0niltrue");
    Tunables::Set("map.joinmax2=1000000");
    EXPECT_EQ(Eval("m = Z8.Map.new() for k = 0, 11 do m:insert('//a/*%%1*%%2*!*/x' .. k .. ' //c/' "
                   ".. k) m:insert('-//a/' .. string.rep('(', 38) .. '/x' .. k .. ' //d/' .. k) "
                   "end return Z8.Map.join(m, a):count()"),
              "error: Excessive combinations of wildcard ... in path and maps.");
}

TEST_F(Z8LuaTest, MessageMembers) {
    Error e;
    e.Set(ErrorId{ErrorId::MakeCode(1, 14, E_WARN, 21, 1), "first %name%"}) << "one";
    e.Set(ErrorId{ErrorId::MakeCode(3, 2, E_WARN, 21, 0), "second"});
    runtime->GetEngine()->GetState()->Protect([&](lua_State* L) {
        LuaStack<std::shared_ptr<Z8Error>>::Push(L, std::make_shared<Z8Error>(e));
        lua_setglobal(L, "m");
    });
    const Case cases[] = {
        {"return m:msgid()", "1038"},
        {"return m:generic()", "21"},
        {"return m:serverity()", "2"},
        {"return m:to_s()", "second\nfirst one"},
        {"return m:inspect()", "[Gen:21/Sev:2]: second\nfirst one"},
        {"return tostring(m.severity)", "nil"},
        {"return Z8.Message.new", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.want) << c.code;
}

}  // namespace
