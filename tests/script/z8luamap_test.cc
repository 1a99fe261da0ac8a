// Z8.Map and Z8.Message as scripts use them: line kinds, quoting, translation both ways,
// reverse, join and copies, the argument checks, map work ended by its bounds or by Ctrl-C, and
// the texts of a stored message.
#include <atomic>
#include <memory>
#include <string>

#include "map/mapapi.h"
#include "map/mapbudget.h"
#include "map/maplinetext.h"
#include "map/mapshapes.h"
#include "script/z8luamap.h"
#include "support/interrupthandlers.h"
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
         "m:insert('-//a/' .. string.rep('(', 60) .. '/x' .. k .. ' //d/' .. k) end "
         "return m:translate('//a/b')",
         "error: Excessive combinations of wildcard ... in path and maps."},
        // Wrong argument types are script errors.
        {"return Z8.Map.new():insert(5)",
         "error: sol: no matching function call takes this number of arguments and the "
         "specified types"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.want) << c.code;
}

// A join whose result reaches its limit is a script error that names the settings to raise; so is
// a join with a map too costly to resolve, or one that its bounds end (its one pair searches past
// its own allowance).
TEST_F(Z8LuaTest, MapJoinPastItsLimit) {
    const char* join =
        "a = Z8.Map.new() a:insert('//a/... //b/...') b = Z8.Map.new() "
        "for k = 1, 3 do b:insert('//b/' .. k .. '/... //c/' .. k .. '/...') end "
        "j = Z8.Map.join(a, b) "
        "return j:count() .. tostring(j:translate('//a/1/x')) .. tostring(j:isempty())";
    EXPECT_EQ(Eval(join), "3//c/1/xfalse");
    Tunables::Set("map.joinmax2=3");
    EXPECT_EQ(Eval(join),
              "error: Map join reached its limit of lines (the lines of both maps and "
              "map.joinmax1, at most map.joinmax2); raise map.joinmax1 or map.joinmax2.");
    Tunables::Set("map.joinmax2=1000000");
    EXPECT_EQ(Eval("m = Z8.Map.new() for k = 0, 11 do m:insert('//a/*%%1*%%2*!*/x' .. k .. ' //c/' "
                   ".. k) m:insert('-//a/' .. string.rep('(', 60) .. '/x' .. k .. ' //d/' .. k) "
                   "end return Z8.Map.join(m, a):count()"),
              "error: Excessive combinations of wildcard ... in path and maps.");
    EXPECT_EQ(Eval("w = Z8.Map.new() w:insert('//a1/... //m/*%%1*%%2*!*/x') "
                   "p = Z8.Map.new() p:insert('//m/' .. string.rep('(', 60) .. '/x //r/x') "
                   "local j = Z8.Map.join(w, p) return 'joined'"),
              "error: Excessive combinations of wildcard ... in path and maps.");
    EXPECT_EQ(Eval("return w:count() .. p:count()"), "11");
}

// Seconds of map work for a script: a view of 10,000 projects under a 100-character folder with a
// global exclusion (its resolution and its join), 2,000 overlays that a 4 KB path meets at their
// last wildcard only (its translation, which the include below them gives), a path of 4 MB that a
// line makes ten times as long, and the texts of a map of 200,000 lines.
const char kLongWork[] = R"(
    folder = string.rep('f', 100)
    function projects()
      local m = Z8.Map.new()
      for i = 0, 9999 do
        m:insert('//depot/' .. folder .. '/p' .. i .. '/... //ws/' .. folder .. '/p' .. i .. '/...')
      end
      m:insert('-//depot/.../*.o //ws/.../*.o')
      return m
    end
    disk = Z8.Map.new() disk:insert('//ws/... //disk/...')
    overlays = Z8.Map.new() overlays:insert('//a/... //b/...')
    for i = 1, 2000 do
      overlays:insert('+//a/...y' .. string.rep('...x', 9) .. string.rep('*x', 9) .. '*z')
    end
    long = '//a/' .. string.rep('x', 4090) .. 'z'
    tenfold = Z8.Map.new() tenfold:insert('//a/%%1', '//b/' .. string.rep('%%1', 10))
    longer = '//a/' .. string.rep('x', 4 << 20)
    many = Z8.Map.new()
    for i = 1, 200000 do many:insert('//depot/p' .. i .. '/... //ws/p' .. i .. '/...') end
    -- One match that compares a run of 7,000 characters at every place of the path.
    onematch = Z8.Map.new() onematch:insert('//a/...' .. string.rep('a', 7000) .. 'b...z //b/...')
    matched = '//a/' .. string.rep('a', 14000) .. 'z'
    function mapped(m, p) return tostring(m:translate('//depot/' .. folder .. p)) end
)";

// The host's Ctrl-C reader: pressed once it has been asked `after` times.
std::atomic<int> readerAsked{0};
std::atomic<int> readerPressedAfter{0};
bool CountingReader() {
    return ++readerAsked > readerPressedAfter.load();
}

// Ctrl-C ends a script's map call, in each kind of work, at the reader's first true answer, and
// with it the script, as any Ctrl-C does ("Script interrupted."): a script that holds the call in
// pcall goes no further either. The maps keep their lines, and the same call in the next run
// gives the whole result, looking many times as it goes: the work looks by the work done, so
// that the press at the third look ended it early. A copy of a map read looks little: it
// resolves nothing again.
TEST_F(Z8LuaTest, CtrlCEndsMapWork) {
    ASSERT_EQ(Eval(kLongWork), "");
    InterruptHandlers::SetReader(&CountingReader);
    struct Case {
        const char* setup;  // run first, not interrupted
        const char* call;
        std::string whole;  // what the call gives when nothing interrupts it
    };
    const std::string folder(100, 'f');
    const Case cases[] = {
        {"m = projects()", "return mapped(m, '/p7/a.c') .. mapped(m, '/p7/a.o')",
         "//ws/" + folder + "/p7/a.cnil"},
        {"m = projects() m:count()",
         "local j = Z8.Map.join(m, disk) return mapped(j, '/p7/a.c') .. mapped(j, '/p7/a.o')",
         "//disk/" + folder + "/p7/a.cnil"},
        // Both not read yet: the copies the join makes resolve them on the join's budget.
        {"m = projects() d = Z8.Map.new(disk)",
         "local j = Z8.Map.join(m, d) return mapped(j, '/p7/a.c') .. mapped(j, '/p7/a.o')",
         "//disk/" + folder + "/p7/a.cnil"},
        {"overlays:count()",
         "return #overlays:translate(long) .. tostring(overlays:includes(long))", "4095true"},
        {"tenfold:count()", "return #tenfold:translate(longer)", std::to_string(4 + (40 << 20))},
        {"many:count()", "return #many:to_a() .. #many:lhs()", "200000200000"},
        {"onematch:count()", "return tostring(onematch:translate(matched))", "nil"},
        {"c = Z8.Map.new() for i = 1, 200000 do c:insert('//d/p' .. i .. '/... //w/p' .. i) end "
         "c:count()",
         "c:clear() return c:count() .. ' ' .. many:count()", "0 200000"},
    };
    // The call as a script runs it (a load), alone and held in pcall, looped.
    const char* forms[] = {"%s", "for i = 1, 3 do pcall(function() %s end) went = i end"};
    for (const Case& c : cases) {
        for (const char* form : forms) {
            readerPressedAfter = 1 << 30;
            ASSERT_EQ(Eval(std::string(c.setup) + " collectgarbage() went = nil"), "") << c.setup;
            std::string code(form);
            code.replace(code.find("%s"), 2, c.call);
            // Pressed at the third look.
            readerAsked = 0;
            readerPressedAfter = 2;
            Error e;
            EXPECT_FALSE(runtime->GetEngine()->LoadString(StrPtr(code.data(), code.size()), &e));
            EXPECT_NE(Text(e).find("Script interrupted."), std::string::npos) << code << Text(e);
            EXPECT_EQ(readerAsked.load(), 3) << code;
            EXPECT_EQ(Eval("return went"), "") << code;

            readerPressedAfter = 1 << 30;
            readerAsked = 0;
            EXPECT_EQ(Eval(c.call), c.whole) << c.call;
            EXPECT_GE(readerAsked.load(), 10) << c.call;
        }
    }
    // The copy of a map read, and its count, resolve nothing: a look or two at most.
    readerAsked = 0;
    EXPECT_EQ(Eval("local c = Z8.Map.new(m) return c:count()"), "29985");
    EXPECT_LE(readerAsked.load(), 2);
    InterruptHandlers::SetReader(nullptr);
}

// A translation or a join that its bounds end is a script error, not a path outside the map or
// an empty map. The ceiling is lowered so that the translation of a 4 KB path through 2,000
// overlays goes over it at once.
TEST_F(Z8LuaTest, MapWorkEndedByItsBounds) {
    ASSERT_EQ(Eval(kLongWork), "");
    ASSERT_EQ(Eval("return overlays:count()"), "2001");
    const std::string excessive = "error: Excessive combinations of wildcard ... in path and maps.";
    {
        struct Lowered {
            Lowered() { MapBudget::ceilingWork = 1 << 24; }
            ~Lowered() { MapBudget::ceilingWork = MapBudget::MaxWork; }
        } lowered;
        EXPECT_EQ(Eval("return overlays:translate(long)"), excessive);
        EXPECT_EQ(Eval("return overlays:includes(long)"), excessive);
    }
    EXPECT_EQ(Eval("return #overlays:translate(long)"), "4095");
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

// A join in which a pair made more wildcards than map.maxwild allows is a script error that
// names the setting; one that meets nothing is an empty map. (Each map's own lines need no more
// than one numbered wildcard: they resolve under map.maxwild 1.)
TEST_F(Z8LuaTest, MapJoinOverMaxwild) {
    const char* join =
        "v = Z8.Map.new() v:insert('//depot/*/*/... //ws/*/*/...') v:insert('//depot/p/... "
        "//ws/p/...') p = Z8.Map.new() p:insert('//ws/*/*/x/... //ws/*/*/x/...') "
        "return tostring(Z8.Map.join(v, p):translate('//depot/a/b/y/f'))";
    EXPECT_EQ(Eval(join), "nil");
    Tunables::Set("map.maxwild=1");
    EXPECT_EQ(Eval(join),
              "error: Map join made more wildcards in a line than map.maxwild allows; raise "
              "map.maxwild.");
    EXPECT_EQ(Eval("o = Z8.Map.new() o:insert('//other/... //o/...') "
                   "return Z8.Map.join(v, o):count()"),
              "0");
    Tunables::Set("map.maxwild=10");
}

// Reverse swaps the lines as the map reads them after its last insert: a read before more lines
// came leaves nothing of its own.
TEST_F(Z8LuaTest, MapReverseOfTheInsertedLines) {
    EXPECT_EQ(Eval("m = Z8.Map.new() m:insert('//a/... //b/...') m:insert('-//a/x/... //b/x/...') "
                   "local n = m:count() m:insert('//a/x/y/... //c/...') m:reverse() "
                   "return n .. ' ' .. table.concat(m:to_a(), ',')"),
              "2 //b/... //a/...,-//b/x/... //a/x/...,//c/... //a/x/y/...");
}

// The ways scripts build a map, each given the lines in turn: read after each line (a
// translation or a count), a count after each hundred, a copy after each line (Z8.Map.new) that
// is then given the next. Each reads as the same lines inserted at once do: its lines, count and
// translations both ways. The byte ceiling sits at three times what the lines hold, so that a
// map that counted its lines again at each read or copy would fail within a few dozen.
TEST_F(Z8LuaTest, WaysOfBuildingAMapReadAsInsertedAtOnce) {
    const char* script = R"(
        local lines, probes = {}, {}
        for l in LINES:gmatch('[^\n]+') do lines[#lines + 1] = l end
        for p in PROBES:gmatch('[^\n]+') do probes[#probes + 1] = p end
        local m = Z8.Map.new()
        for i, l in ipairs(lines) do
          m:insert(l)
          AFTER
        end
        local out = {table.concat(m:to_a(), '\n'), m:count()}
        for _, p in ipairs(probes) do
          out[#out + 1] = tostring(m:translate(p)) .. ' ' .. tostring(m:translate(p, false))
        end
        return table.concat(out, '\n')
    )";
    struct Way {
        const char* name;
        int lines;  // reading after each line costs a resolution of all the lines each time
        const char* after;
    };
    const Way ways[] = {
        {"read after each line", 200,
         "if i % 2 == 1 then m:translate(probes[i % #probes + 1]) else m:count() end"},
        {"count after each hundred", 2000, "if i % 100 == 0 then m:count() end"},
        {"copy after each line", 200, "m = Z8.Map.new(m)"},
    };
    const auto run = [&](const char* after) {
        std::string code(script);
        code.replace(code.find("AFTER"), 5, after);
        return Eval(code);
    };
    for (const mapshapes::Shape& shape : mapshapes::shapes) {
        for (const Way& way : ways) {
            const std::string what = std::string(shape.name) + ", " + way.name;
            const std::vector<std::string> lines = mapshapes::ShapeLines(shape, way.lines);
            std::string joined, probes;
            for (const std::string& l : lines) joined += l + "\n";
            for (const std::string& p : mapshapes::Probes(lines)) probes += p + "\n";
            SetGlobal("LINES", joined);
            SetGlobal("PROBES", probes);
            MapApi once;
            for (const std::string& l : lines)
                MapLineText::InsertLine(once, StrPtr(l.data(), uint32_t(l.size())));
            ASSERT_EQ(once.Failure(), nullptr) << what;
            struct Lowered {
                explicit Lowered(long long bytes) { MapBudget::ceilingBytes = bytes; }
                ~Lowered() { MapBudget::ceilingBytes = MapBudget::MaxBytes; }
            } lowered(3 * once.Held());
            const std::string want = run("");
            ASSERT_EQ(want.rfind("error", 0), std::string::npos) << what << ": " << want;
            EXPECT_EQ(run(way.after), want) << what;
        }
    }
}

}  // namespace
