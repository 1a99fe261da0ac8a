// The script client's form definitions and conversions: tagged variables into tables (indexed
// names into arrays, repeated names, names whose index does not fit), forms between text and
// tables, and the built-in forms where the script copy differs.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "script/z8luaspecmanager.h"
#include "spec/specbuiltins.h"
#include "support/strbufdict.h"
#include "z8luatest.h"

namespace {

using Z8Lua::SpecManager;

class Z8LuaSpecTest : public Z8LuaTest {
protected:
    void SetUp() override {
        Z8LuaTest::SetUp();
        // show(t): a table as text, keys sorted, nested tables in braces.
        Eval(R"(
            function show(t)
                if type(t) ~= 'table' then return tostring(t) end
                local keys = {}
                for k in pairs(t) do keys[#keys + 1] = k end
                table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
                local out = {}
                for _, k in ipairs(keys) do out[#out + 1] = tostring(k) .. '=' .. show(t[k]) end
                return '{' .. table.concat(out, ',') .. '}'
            end)");
    }

    // Runs convert (which pushes one value) and returns show() of it as the global "r".
    template <class Convert>
    std::string Shown(Convert convert) {
        runtime->GetEngine()->GetState()->Protect([&](lua_State* L) {
            convert(L);
            lua_setglobal(L, "r");
        });
        return Eval("return show(r)");
    }

    SpecManager specs;
};

TEST_F(Z8LuaSpecTest, TaggedVariablesBecomeTables) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> vars;
        const char* want;
    };
    const Case cases[] = {
        {{{"View0", "a"}, {"View1", "b"}}, "{View={1=a,2=b}}"},
        {{{"Field0,1", "x"}}, "{Field={1={2=x}}}"},
        {{{"specdef", "d"}, {"func", "f"}, {"specFormatted", ""}, {"change", "42"}}, "{change=42}"},
        // A name made only of digits is not an index; a plain value blocks an array under it.
        {{{"123", "n"}, {"depotFile", "p"}, {"depotFile0", "q"}},
         "{123=n,depotFile=p,depotFile0=q}"},
        // An index too large for a number: the name is kept whole.
        {{{"View99999999999999999999", "v"}, {"Big3000000000", "w"}},
         "{Big3000000000=w,View99999999999999999999=v}"},
        // Malformed index texts are no index either.
        {{{"a1,,2", "v"}, {"b,", "w"}}, "{a1,,2=v,b,=w}"},
    };
    for (const Case& c : cases) {
        StrBufDict dict;
        for (const auto& [n, v] : c.vars) dict.SetVar(n, v);
        EXPECT_EQ(Shown([&](lua_State* L) { specs.StrDictToHash(L, &dict); }), c.want)
            << c.vars.front().first;
    }
}

TEST_F(Z8LuaSpecTest, RepeatedPlainNameGetsAnS) {
    EXPECT_EQ(Shown([&](lua_State* L) {
                  lua_newtable(L);
                  specs.InsertItem(L, -1, StrPtr("Owner", 5), StrPtr("a", 1));
                  specs.InsertItem(L, -1, StrPtr("Owner", 5), StrPtr("b", 1));
              }),
              "{Owner=a,Owners=b}");
}

TEST_F(Z8LuaSpecTest, FormsBetweenTextAndTables) {
    Error e;
    const StrPtr type("widget", 6);
    EXPECT_EQ(Shown([&](lua_State* L) { specs.StringToSpec(L, type, StrPtr("x", 1), &e); }), "nil");
    EXPECT_EQ(Text(e), "No specdef available. Cannot convert Quarlane form to a hash");

    specs.AddSpecDef(type, StrBuf("Widget;code:1;rq;;Parts;code:2;type:wlist;;Notes;code:3;"
                                  "type:text;;"));
    e.Clear();
    EXPECT_EQ(Shown([&](lua_State* L) {
                  specs.StringToSpec(L, type,
                                     StrBuf("Widget:\tw1\n\nParts:\n\tp1\n\tp2\n\n"
                                            "Notes:\n\tsome notes\n"),
                                     &e);
              }),
              "{Notes=some notes\n,Parts={1=p1,2=p2},Widget=w1}");
    EXPECT_FALSE(e.Test()) << Text(e);

    // A hole in a list ends it.
    Eval("form = {Widget = 'w2', Parts = {'a', 'b', nil, 'd'}}");
    StrBuf text;
    runtime->GetEngine()->GetState()->Protect([&](lua_State* L) {
        lua_getglobal(L, "form");
        specs.SpecToString(L, type, -1, text, &e);
    });
    EXPECT_EQ(std::string(text.Text()), "Widget:\tw2\n\nParts:\n\ta\n\tb\n");

    // Tagged form fields, with an extra tag that repeats a field's name.
    StrBufDict dict;
    for (auto [n, v] : {std::pair{"Widget", "w3"},
                        {"Parts0", "x"},
                        {"Parts1", "y"},
                        {"extraTag0", "Widget"},
                        {"extraTag1", "Server"},
                        {"Server", "s"}})
        dict.SetVar(n, v);
    EXPECT_EQ(Shown([&](lua_State* L) { specs.StrDictToSpec(L, &dict, *specs.GetSpecDef(type)); }),
              "{Parts={1=x,2=y},Server=s,Widget=w3,Widgets=w3}");
}

TEST_F(Z8LuaSpecTest, BuiltInFormsOfTheScriptCopy) {
    auto def = [&](const char* t) {
        const StrPtr* d = specs.GetSpecDef(StrPtr(t, uint32_t(strlen(t))));
        return d ? std::string(d->Text(), d->Length()) : std::string();
    };
    auto shared = [](const char* t) {
        for (size_t i = 0; i < SpecBuiltinCount; ++i)
            if (!strcmp(SpecBuiltins[i].type, t)) return std::string(SpecBuiltins[i].definition);
        return std::string();
    };
    EXPECT_NE(def("client").find("nomodtime/modtime,normdir/rmdir;;"), std::string::npos);
    EXPECT_EQ(def("client").find("altsync"), std::string::npos);
    EXPECT_EQ(def("group").find("Description"), std::string::npos);
    EXPECT_EQ(def("group").find("MaxMemory"), std::string::npos);
    EXPECT_NE(def("group").find("MaxOpenFiles;code:413;type:word;len:12;;Timeout"),
              std::string::npos);
    EXPECT_TRUE(def("repo").ends_with("TevraMirrorServerId;code:1010;fmt:L;len:32;;"));
    EXPECT_EQ(def("stream").find("Components"), std::string::npos);
    EXPECT_NE(def("stream").find("val:noinherit/inherit;;Paths"), std::string::npos);
    for (const char* same : {"branch", "change", "depot", "job", "user", "typemap"})
        EXPECT_EQ(def(same), shared(same)) << same;

    // The group form has no Description: a form with one does not read.
    Error e;
    const StrPtr group("group", 5);
    EXPECT_EQ(Shown([&](lua_State* L) {
                  specs.StringToSpec(L, group, StrBuf("Group:\tg\n\nDescription:\n\td\n"), &e);
              }),
              "nil");
    EXPECT_TRUE(e.Test());

    // A definition learnt later replaces the built-in one until Reset.
    specs.AddSpecDef(group, StrBuf("Group;code:1;;"));
    EXPECT_EQ(def("group"), "Group;code:1;;");
    specs.Reset();
    EXPECT_EQ(def("group").find("Group;code:401"), 0u);
}

}  // namespace
