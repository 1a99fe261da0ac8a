// The Lua binding layer: usertypes (constructors, methods, properties, metamethods, ownership),
// read-only enumerations, container conversion, calls in both directions with their error texts,
// and references that outlive their state. Errors cross C++ frames both ways; the sanitizer
// build checks that nothing leaks or is used after it is freed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/luausertype.h"

namespace {

// Follows the lua_Alloc contract: a new size of zero frees the block and returns null, and any
// other size goes to realloc, which also allocates fresh when the block is null.
void* PlainAlloc(void*, void* block, size_t, size_t size) {
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

// Counts Counter objects alive at once. SetUp zeroes it and TearDown checks it, so an object the
// binding forgot to destroy shows up as a nonzero count.
int liveCounters = 0;

// Every constructor, including the copy constructor, raises liveCounters and the destructor lowers
// it. Copies the binding makes, such as the by-value result of "copy", are therefore tracked as
// well.
struct Counter {
    explicit Counter(int start = 0) : value(start) { ++liveCounters; }
    Counter(const Counter& other) : value(other.value), label(other.label) { ++liveCounters; }
    ~Counter() { --liveCounters; }
    // Returns the new total. For example, a value of 5 after Add(3) gives 8, which the script
    // checks as r_add.
    int Add(int n) { return value += n; }
    int Get() const { return value; }
    void Set(int v) { value = v; }

    int value;
    std::string label = "counter";
};

class LuaBindTest : public ::testing::Test {
protected:
    // Each test gets a new state with PlainAlloc and no user data. The standard libraries are
    // opened because the scripts call tostring, pcall, pairs, table.concat and collectgarbage.
    void SetUp() override {
        liveCounters = 0;
        state = std::make_unique<LuaState>(&PlainAlloc, nullptr);
        ASSERT_TRUE(state->Valid());
        state->Protect([](lua_State* L) { luaL_openlibs(L); });
    }
    void TearDown() override {
        // The state goes first, so every object Lua still owns is destroyed before the count is
        // compared with zero.
        state.reset();
        EXPECT_EQ(liveCounters, 0);  // every object Lua owned was destroyed with the state
    }

    lua_State* L() { return state->L(); }
    // A chunk name that starts with '=' is shown as given, so error positions read "test:<line>:",
    // as the failure check in CallingLuaInBothConventions expects.
    void Run(const std::string& code) { state->RunString(code, "=test"); }
    // Runs code and returns the error text ("" when it ran through).
    std::string Fails(const std::string& code) {
        // Only LuaError is turned into text. Any other exception escapes and fails the test.
        try {
            Run(code);
        } catch (const LuaError& e) {
            return e.what();
        }
        return "";
    }
    // luaL_tolstring formats any value, honouring __tostring, so nil reads as "nil" and booleans
    // as "true" or "false". The text is copied while the converted string is still on the stack.
    std::string Global(const char* name) {
        std::string out;
        state->Protect([&](lua_State* L) {
            lua_getglobal(L, name);
            out = luaL_tolstring(L, -1, nullptr);
        });
        return out;
    }

    // Builds one type table that the member tests use: two constructors, plain and lambda methods,
    // an overload set, the __tostring and __eq metamethods, readable and writable properties, and
    // a constant.
    void RegisterCounter() {
        state->Protect([](lua_State* L) {
            LuaUsertype<Counter> t(L, "Counter");
            t.Constructors([] { return std::make_unique<Counter>(); },
                           [](int start) { return std::make_unique<Counter>(start); })
                .Method("add", &Counter::Add)
                .Method("twice", [](Counter& c) { return c.value * 2; })
                .Method("labels",
                        [](Counter& c, const std::vector<std::string>& more) {
                            // The label comes first, then each extra entry after a comma. For
                            // example, "hidden" with {"a","b"} gives "hidden,a,b".
                            std::string all = c.label;
                            for (const std::string& m : more) all += "," + m;
                            return all;
                        })
                .Method("copy", [](Counter& c) { return c; })
                .Method("fail",
                        [](Counter&, const std::string& why) -> int {
                            // The exception's message reaches the Lua error text, which is checked
                            // as "refused: no".
                            throw std::runtime_error("refused: " + why);
                        })
                .Overloads(
                    "pick", [](Counter&, int n) { return std::string("int ") + std::to_string(n); },
                    [](Counter&, const std::string& s) { return "text " + s; },
                    [](Counter&, int a, int b) {
                        // Two ints are added, so pick(2, 3) gives "two 5". A boolean argument
                        // matches none of the three overloads and is refused.
                        return std::string("two ") + std::to_string(a + b);
                    })
                .Method("__tostring",
                        [](Counter& c) { return "Counter(" + std::to_string(c.value) + ")"; })
                .Method("__eq", [](Counter& a, Counter& b) { return a.value == b.value; })
                .Property("value", &Counter::Get, &Counter::Set)
                .ReadOnly("label", [](Counter& c) { return c.label; })
                .WriteOnly("secret", [](Counter& c, const std::string& s) { c.label = s; })
                .Set("kind", std::string("counting"));
            // The finished type table is pushed, then popped into the global Counter.
            t.Push();
            lua_setglobal(L, "Counter");
        });
    }

    struct Refusal {
        const char* code;
        // Only part of the text must match, so a position prefix that Lua adds does not matter.
        const char* want;  // the error text (after the chunk's position, when Lua adds one)
    };
    // Runs each code and expects it to fail as a runtime error with its text.
    void ExpectRefusals(std::initializer_list<Refusal> cases) {
        // Each case is checked on its own. A chunk that runs through yields "", which fails both
        // expectations.
        for (const Refusal& c : cases) {
            std::string got = Fails(c.code);
            EXPECT_NE(got.find(c.want), std::string::npos) << c.code << " gave: " << got;
            // rfind with position 0 returning 0 means the text starts with this prefix.
            EXPECT_EQ(got.rfind("sol: runtime error: ", 0), 0u) << c.code;
        }
    }

    // Held by pointer so a test can destroy the state early and create a new one, as
    // OwnershipAndReferences does.
    std::unique_ptr<LuaState> state;
};

TEST_F(LuaBindTest, UsertypeMembers) {
    RegisterCounter();
    Run(R"(
        local c = Counter.new(5)
        r_add = c:add(3)
        r_twice = c:twice()
        c.value = 10
        r_value = c.value
        r_label = c.label
        c.secret = "hidden"
        r_secret = tostring(c.secret)
        r_label2 = c.label
        r_labels = c:labels({"a", "b"})
        r_str = tostring(c)
        r_eq = tostring(Counter.new(10) == c) .. "," .. tostring(Counter.new(1) == c)
        r_kind = Counter.kind .. "," .. c.kind
        r_pick = c:pick(1) .. "|" .. c:pick("x") .. "|" .. c:pick(2, 3)
        local d = c:copy()
        d.value = 1
        r_copy = c.value .. "," .. d.value
        r_default = Counter.new().value
    )");
    // The start of 5 plus 3 gives 8, and twice then doubles 8 to 16.
    EXPECT_EQ(Global("r_add"), "8");
    EXPECT_EQ(Global("r_twice"), "16");
    EXPECT_EQ(Global("r_value"), "10");
    EXPECT_EQ(Global("r_label"), "counter");
    EXPECT_EQ(Global("r_secret"), "nil");  // a write-only property reads as nil
    // Writing the write-only "secret" went through to label, which the next line also shows.
    EXPECT_EQ(Global("r_label2"), "hidden");
    EXPECT_EQ(Global("r_labels"), "hidden,a,b");
    EXPECT_EQ(Global("r_str"), "Counter(10)");
    // __eq compares values. c was set to 10, so a new Counter(10) is equal and Counter(1) is not.
    EXPECT_EQ(Global("r_eq"), "true,false");
    // The constant is reachable both from the type table and through an object.
    EXPECT_EQ(Global("r_kind"), "counting,counting");
    EXPECT_EQ(Global("r_pick"), "int 1|text x|two 5");
    // "copy" returned an independent Counter, so setting d to 1 leaves c at 10.
    EXPECT_EQ(Global("r_copy"), "10,1");
    // The zero-argument constructor leaves the default start of 0.
    EXPECT_EQ(Global("r_default"), "0");
}

// Wrong argument types, counts and receivers, a thrown C++ exception, and writes to read-only or
// unknown members each become a runtime error with a precise text.
TEST_F(LuaBindTest, UsertypeRefusals) {
    RegisterCounter();
    ExpectRefusals({
        {"Counter.new('x')", kLuaNoMatchingFunction},
        {"Counter.new(1, 2)", kLuaNoMatchingFunction},
        {"Counter.new(1):pick(true)", kLuaNoMatchingFunction},
        {"Counter.new(1):add('x')", "stack index 2, expected integer, received string"},
        {"Counter.new(1):add(1.5)", "stack index 2, expected integer, received number"},
        {"Counter.new(1):add(2^40)", "stack index 2, expected integer, received number"},
        {"Counter.add(nil, 1)", "stack index 1, expected Counter, received nil"},
        {"Counter.add({}, 1)", "stack index 1, expected Counter, received table"},
        {"Counter.new(1):labels({1})", "stack index 3, expected string, received number"},
        {"Counter.new(1):fail('no')", "refused: no"},
        {"Counter.new(1).label = 'x'",
         "sol: cannot set 'label' on an object of type 'Counter': no such writable member"},
        {"Counter.new(1).other = 1",
         "sol: cannot set 'other' on an object of type 'Counter': no such writable member"},
    });
    // Removing a member from the type table removes it from every object.
    Run("local c = Counter.new(2); Counter.twice = nil; r_gone = tostring(c.twice)");
    // The member was removed after c was created, and c still lost it.
    EXPECT_EQ(Global("r_gone"), "nil");
}

TEST_F(LuaBindTest, UsertypeWithoutProperties) {
    // Objects of a type without properties find their members in the type table itself; a
    // "__index" of the type's own stays in place when properties come after it.
    RegisterCounter();
    // Tally has no properties and Custom has its own __index, which together cover both cases
    // described above.
    struct Tally {
        int n = 0;
    };
    struct Custom {};
    // A second and third type are registered in the same state next to Counter, which the
    // cross-type refusals below rely on.
    state->Protect([](lua_State* L) {
        LuaUsertype<Tally> t(L, "Tally");
        t.Constructors([] { return std::make_unique<Tally>(); })
            .Method("bump", [](Tally& t, int by) { return t.n += by; })
            .Set("kind", std::string("tally"));
        t.Push();
        lua_setglobal(L, "Tally");
        LuaUsertype<Custom> c(L, "Custom");
        c.Constructors([] { return std::make_unique<Custom>(); })
            .Method("__index", [](Custom&, const std::string& key) { return "own " + key; })
            .ReadOnly("hidden", [](Custom&) { return 1; });
        c.Push();
        lua_setglobal(L, "Custom");
    });
    Run(R"(
        local t = Tally.new()
        t:bump(2)
        r_bump = t:bump(3)
        r_members = t.kind .. "," .. tostring(t.missing)
        function Tally.twice(self) return self:bump(0) * 2 end
        r_added = t:twice()
        bump = Tally.bump
        Tally.bump = nil
        r_removed = tostring(t.bump)
        r_custom = Custom.new().hidden
    )");
    // Bumping by 2 and then 3 gives 5.
    EXPECT_EQ(Global("r_bump"), "5");
    EXPECT_EQ(Global("r_members"), "tally,nil");
    // A function added to the type table after t was created is seen by t: bump(0) returns 5,
    // doubled to 10.
    EXPECT_EQ(Global("r_added"), "10");
    EXPECT_EQ(Global("r_removed"), "nil");
    // Custom's own __index answered "hidden" rather than the read-only property that gives 1.
    EXPECT_EQ(Global("r_custom"), "own hidden");

    // An object of another registered type is refused as the receiver, either way round.
    ExpectRefusals({
        {"Counter.add(Tally.new(), 1)", "stack index 1, expected Counter, received userdata"},
        {"bump(Counter.new(1), 1)", "stack index 1, expected Tally, received userdata"},
        {"Tally.new().n = 1",
         "sol: cannot set 'n' on an object of type 'Tally': no such writable member"},
    });
}

TEST_F(LuaBindTest, ErrorsCrossBindingFramesWithoutLeaks) {
    // A bound function holding C++ objects calls back into Lua, which raises: the Lua error
    // unwinds through the C++ frame (destructors run) and pcall catches it. A C++ exception of a
    // bound function becomes a Lua error the same way.
    state->Protect([](lua_State* L) {
        // The callback copies the words and builds a map with a 1000-byte string, so heap memory
        // is live in this frame when f raises. lua_call is unprotected, so f's error unwinds
        // straight through here, and the sanitizer build reports a leak if these objects were not
        // destroyed.
        LuaPushFunction(L, [](lua_State* L, const std::vector<std::string>& words, LuaRef f) {
            std::vector<std::string> copy = words;
            std::map<std::string, std::string> more = {{"k", std::string(1000, 'x')}};
            f.Push(L);
            LuaStack<std::vector<std::string>>::Push(L, copy);
            lua_call(L, 1, 1);
            // The script's result plus the first character of the map value. For example, "ab"
            // from t[1]..t[2] plus "x" gives "abx".
            return std::string(lua_tostring(L, -1)) + more["k"].substr(0, 1);
        });
        lua_setglobal(L, "apply");
        LuaPushFunction(L, [](std::string text) -> std::string {
            // A 3000-byte message is used so the check can confirm it reaches Lua whole, as #err2
            // == 3000.
            if (text == "throw") throw std::runtime_error(std::string(3000, 'e'));
            return text;
        });
        lua_setglobal(L, "echo");
    });
    // The loop of 200 failing calls repeats the unwinding, so any memory lost per call adds up
    // where the sanitizer build sees it.
    Run(R"(
        r_ok = apply({"a", "b"}, function(t) return t[1] .. t[2] end)
        local ok, err = pcall(apply, {"a"}, function(t) error("inner " .. t[1], 0) end)
        r_err = tostring(ok) .. ":" .. err
        for i = 1, 200 do pcall(apply, {"x", "y", "z"}, function() error({}) end) end
        local ok2, err2 = pcall(echo, "throw")
        r_throw = #err2
        r_echo = echo("fine")
    )");
    EXPECT_EQ(Global("r_ok"), "abx");
    EXPECT_EQ(Global("r_err"), "false:inner a");
    EXPECT_EQ(Global("r_throw"), "3000");
    EXPECT_EQ(Global("r_echo"), "fine");
}

TEST_F(LuaBindTest, ReadOnlyEnumeration) {
    state->Protect([](lua_State* L) {
        // The names and numbers become a table that the script can read but not change.
        LuaPushEnum(L, {{"FAIL", 1}, {"PASS", 2}, {"REPLACE", 3}});
        lua_setglobal(L, "Action");
    });
    Run(R"(
        r_fail = Action.FAIL
        r_unknown = tostring(Action.OTHER)
        local names = {}
        for k, v in pairs(Action) do names[v] = k end
        r_names = table.concat(names, ",")
        r_meta = tostring(getmetatable(Action))
    )");
    EXPECT_EQ(Global("r_fail"), "1");
    EXPECT_EQ(Global("r_unknown"), "nil");
    // Names are stored at the index of their number, so concat lists them in order 1, 2, 3.
    EXPECT_EQ(Global("r_names"), "FAIL,PASS,REPLACE");
    // getmetatable returns the metatable's __metatable field when there is one, and here that
    // field is false.
    EXPECT_EQ(Global("r_meta"), "false");
    EXPECT_NE(Fails("Action.PASS = 5").find(kLuaEnumReadOnly), std::string::npos);
    EXPECT_NE(Fails("Action.NEW = 5").find(kLuaEnumReadOnly), std::string::npos);
    // Lua's setmetatable refuses a table whose metatable has a __metatable field.
    EXPECT_NE(Fails("setmetatable(Action, nil)").find("protected metatable"), std::string::npos);
}

TEST_F(LuaBindTest, Containers) {
    state->Protect([](lua_State* L) {
        // A vector is pushed as a sequence table, so table.concat keeps its order.
        LuaStack<std::vector<int>>::Push(L, {3, 1, 2});
        lua_setglobal(L, "list");
        LuaStack<std::map<std::string, std::string>>::Push(L, {{"a", "1"}, {"b", "2"}});
        lua_setglobal(L, "map");
        auto stats = std::make_unique<std::map<std::string, std::string>>();
        (*stats)["depotFile"] = "//a/b";
        (*stats)["rev"] = "3";
        // The map is handed over to Lua. The script reads it with pairs, # and indexing, and its
        // assignments change this map, which is later read back.
        LuaPushContainer(L, std::move(stats));
        lua_setglobal(L, "stats");
    });
    Run(R"(
        r_list = table.concat(list, ",")
        r_map = map.a .. map.b
        local keys = {}
        for k, v in pairs(stats) do keys[#keys + 1] = k .. "=" .. v end
        r_stats = table.concat(keys, ";") .. ";" .. #stats .. ";" .. tostring(stats.none)
        stats.rev = "4"
        stats.depotFile = nil
        mixed = {name = "x", [1] = 2, flag = true}
    )");
    EXPECT_EQ(Global("r_list"), "3,1,2");
    EXPECT_EQ(Global("r_map"), "12");
    // pairs walks the map in key order, # counts its two entries, and a missing key reads as nil.
    EXPECT_EQ(Global("r_stats"), "depotFile=//a/b;rev=3;2;nil");

    std::map<std::string, std::string> fromTable, fromContainer;
    state->Protect([&](lua_State* L) {
        lua_getglobal(L, "mixed");
        fromTable = LuaReadStringMap(L, -1);
        lua_getglobal(L, "stats");
        fromContainer = LuaReadStringMap(L, -1);
    });
    // Every key and value is turned into text: the number key 1 becomes "1" and the boolean
    // becomes "true".
    EXPECT_EQ(fromTable,
              (std::map<std::string, std::string>{{"1", "2"}, {"flag", "true"}, {"name", "x"}}));
    // The script's writes are seen in the map: rev became "4" and assigning nil removed depotFile.
    EXPECT_EQ(fromContainer, (std::map<std::string, std::string>{{"rev", "4"}}));

    // Strict conversions: a table with a number where a text belongs is refused.
    Run("bad = {a = 1}");
    LuaRef bad;
    state->Protect([&](lua_State* L) {
        lua_getglobal(L, "bad");
        bad = LuaRef::Pop(L);
    });
    using TextMap = std::map<std::string, std::string>;
    // The value 1 is a number, and a strict text map refuses it instead of converting it.
    EXPECT_THROW(bad.As<TextMap>(), LuaError);
    // The same table converts once the value type is int.
    EXPECT_EQ((bad.As<std::map<std::string, int>>()), (std::map<std::string, int>{{"a", 1}}));
}

TEST_F(LuaBindTest, CallingLuaInBothConventions) {
    RegisterCounter();
    Run(R"(
        function withSelf(self, level, text) return self.value .. ":" .. level .. ":" .. text end
        function withoutSelf(level, text) return level .. ":" .. text, 2 end
        function fails() error("script failure") end
        function failsWithTable() error({}) end
        function failsWithObject() error(setmetatable({}, {__tostring = function() return "described" end})) end
        function nothing() end
        holder = Counter.new(7)
    )");
    // Fetches a global function into a reference and wraps it for calling from C++.
    auto function = [&](const char* name) {
        LuaRef ref;
        state->Protect([&](lua_State* L) {
            lua_getglobal(L, name);
            ref = LuaRef::Pop(L);
        });
        return LuaFunction(ref);
    };
    LuaRef self;
    state->Protect([&](lua_State* L) {
        lua_getglobal(L, "holder");
        self = LuaRef::Pop(L);
    });
    {
        // The object goes first as self, so holder's value 7 leads the result: "7:0:text".
        LuaResult r = function("withSelf").Call(self, "0", std::string("text"));
        ASSERT_TRUE(r.Ok()) << r.ErrorText();
        EXPECT_EQ(r.Get<std::string>(), "7:0:text");
    }
    {
        LuaResult r = function("withoutSelf").Call("1", "info");
        ASSERT_TRUE(r.Ok());
        EXPECT_EQ(r.Count(), 2);
        EXPECT_EQ(r.Get<std::string>(0), "1:info");
        EXPECT_EQ(r.Get<int>(1), 2);
        EXPECT_THROW(r.Get<std::string>(1), LuaError);  // results taken as text must be strings
        // An index past the two results gives a nil reference rather than an error.
        EXPECT_TRUE(r.Get<LuaRef>(5).IsNil());
    }
    {
        LuaResult r = function("fails").Call();
        EXPECT_FALSE(r.Ok());
        EXPECT_EQ(r.ErrorText().rfind("test:4: script failure\nstack traceback:", 0), 0u)
            << r.ErrorText();
    }
    {
        // An error value with no text and no __tostring gets the default handler's message.
        LuaResult r = function("failsWithTable").Call(1, 2.5, true);
        EXPECT_EQ(r.ErrorText().rfind("An unknown error has triggered the default error handler\n"
                                      "stack traceback:",
                                      0),
                  0u)
            << r.ErrorText();
    }
    {
        LuaResult r = function("failsWithObject").Call();
        // An error object's __tostring supplies the message.
        EXPECT_EQ(r.ErrorText().rfind("described\nstack traceback:", 0), 0u) << r.ErrorText();
    }
    {
        LuaResult r = function("nothing").Call();
        EXPECT_TRUE(r.Ok());
        EXPECT_EQ(r.Count(), 0);
    }
    // Each result block has closed, so nothing it pushed remains on the stack.
    EXPECT_EQ(lua_gettop(L()), 0);  // every result left the stack with its LuaResult
}

TEST_F(LuaBindTest, OwnershipAndReferences) {
    RegisterCounter();
    std::unique_ptr<Counter> taken;
    auto shared = std::make_shared<Counter>(4);
    Counter borrowed(9);
    state->Protect([&](lua_State* L) {
        // Both globals hold the same shared object, so s1:add(1) turns 4 into 5, as read through
        // s2.
        LuaStack<std::shared_ptr<Counter>>::Push(L, shared);
        lua_setglobal(L, "s1");
        LuaStack<std::shared_ptr<Counter>>::Push(L, shared);
        lua_setglobal(L, "s2");
        // A raw pointer is pushed, so Lua works on the C++ object itself: b:add(1) makes borrowed
        // 10.
        LuaStack<Counter*>::Push(L, &borrowed);
        lua_setglobal(L, "b");
    });
    shared.reset();  // Lua keeps the object alive
    Run("owned = Counter.new(3); s1:add(1); r_shared = s2.value; b:add(1)");
    EXPECT_EQ(Global("r_shared"), "5");
    EXPECT_EQ(borrowed.value, 10);

    // An owned object handed over to C++: the script's value becomes unusable.
    state->Protect([&](lua_State* L) {
        lua_getglobal(L, "owned");
        // The object created by Counter.new is taken out of Lua's ownership into the unique_ptr.
        taken = LuaReleaseOwned<Counter>(L, -1);
        lua_getglobal(L, "b");
        EXPECT_EQ(LuaReleaseOwned<Counter>(L, -1), nullptr);  // borrowed: not Lua's to give
    });
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->value, 3);
    // After the release, a method call on the script's value is refused with a "handed over"
    // error.
    EXPECT_NE(Fails("owned:add(1)").find("handed over"), std::string::npos);

    // References: copies share one registry slot; a reference outliving its state is inert.
    LuaRef ref;
    state->Protect([&](lua_State* L) {
        lua_pushstring(L, "kept");
        ref = LuaRef::Pop(L);
    });
    // The copy shares the original's slot, so both read "kept".
    LuaRef copy = ref;
    EXPECT_EQ(copy.As<std::string>(), "kept");
    // The globals are cleared and collected before the state goes.
    Run("s1 = nil; s2 = nil; b = nil; owned = nil; collectgarbage()");
    state.reset();
    // With its state gone, the reference reports no type, and the copy's read throws.
    EXPECT_EQ(ref.Type(), LUA_TNONE);
    EXPECT_THROW(copy.As<std::string>(), LuaError);
    taken.reset();
    EXPECT_EQ(liveCounters, 1);  // only `borrowed` is left
    // TearDown runs after the body, when borrowed has been destroyed. A new state is given for it
    // to destroy, and the count it checks is then zero.
    state = std::make_unique<LuaState>(&PlainAlloc, nullptr);
}

}  // namespace
