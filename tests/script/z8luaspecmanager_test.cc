// The script client's form definitions and conversions: tagged variables into tables (indexed
// names into arrays, repeated names, names whose index does not fit), forms between text and
// tables, and every built-in form of the script copy, written out.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "script/z8luaspecmanager.h"
#include "support/strbufdict.h"
#include "z8luatest.h"

namespace {

using Z8Lua::SpecManager;

// Extends the base fixture with a show() helper in the Lua state and a SpecManager that the tests
// fill and query. Each test builds a new fixture object, so definitions added by one test never
// reach another.
class Z8LuaSpecTest : public Z8LuaTest {
protected:
    void SetUp() override {
        // The base setup runs first, so show is defined in the state that later Eval calls use.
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
        // convert must push exactly one value. lua_setglobal pops it into r, which leaves the
        // stack as it was, and show then reads r from Lua.
        runtime->GetEngine()->GetState()->Protect([&](lua_State* L) {
            convert(L);
            lua_setglobal(L, "r");
        });
        // show sorts keys by their text, so numeric keys sort as strings. For example, a table
        // with keys 123 and depotFile prints as {123=n,depotFile=p}.
        return Eval("return show(r)");
    }

    // The SpecManager lives as long as the test, so a definition added with AddSpecDef holds for
    // every later call in that test until Reset.
    SpecManager specs;
};

TEST_F(Z8LuaSpecTest, TaggedVariablesBecomeTables) {
    // vars are set in the order listed, and that order matters: a plain name set before its
    // indexed forms keeps them from becoming an array.
    struct Case {
        std::vector<std::pair<const char*, const char*>> vars;
        const char* want;
    };
    // Trailing indices start at 0 and become Lua indices starting at 1: View0 and View1 give
    // View={1=a,2=b}, and Field0,1 gives the nested Field[1][2]. In the third case specdef, func
    // and specFormatted are dropped, and only change reaches the table.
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
    // Each case gets a new dictionary, so no variables carry over between cases. A failure message
    // names the case's first variable.
    for (const Case& c : cases) {
        StrBufDict dict;
        for (const auto& [n, v] : c.vars) dict.SetVar(n, v);
        EXPECT_EQ(Shown([&](lua_State* L) { specs.StrDictToHash(L, &dict); }), c.want)
            << c.vars.front().first;
    }
}

// InsertItem writes into the table at the top of the stack, which here is the new empty table.
TEST_F(Z8LuaSpecTest, RepeatedPlainNameGetsAnS) {
    EXPECT_EQ(Shown([&](lua_State* L) {
                  lua_newtable(L);
                  // A second value for the same name is not lost: it is stored under the name with
                  // an s added, which gives Owner=a and Owners=b.
                  specs.InsertItem(L, -1, StrPtr("Owner", 5), StrPtr("a", 1));
                  specs.InsertItem(L, -1, StrPtr("Owner", 5), StrPtr("b", 1));
              }),
              "{Owner=a,Owners=b}");
}

TEST_F(Z8LuaSpecTest, FormsBetweenTextAndTables) {
    Error e;
    // No definition for widget has been added yet.
    const StrPtr type("widget", 6);
    // Without a definition the conversion pushes nil and sets e; show prints nil as "nil".
    EXPECT_EQ(Shown([&](lua_State* L) { specs.StringToSpec(L, type, StrPtr("x", 1), &e); }), "nil");
    EXPECT_EQ(Text(e), "No specdef available. Cannot convert Quarlane form to a hash");

    // Definition fields end with ;; and their attributes are separated by ;. Widget has no type,
    // Parts is a wlist and Notes is text, and that decides the shape of each value below.
    specs.AddSpecDef(type, StrBuf("Widget;code:1;rq;;Parts;code:2;type:wlist;;Notes;code:3;"
                                  "type:text;;"));
    // e still holds the error from the failed conversion above, so it is cleared first; otherwise
    // the e.Test() check after the next conversion would fail.
    e.Clear();
    // The wlist Parts becomes the array {1=p1,2=p2}. The text field Notes keeps its trailing
    // newline, which is why the expected string breaks after "some notes".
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
    // SpecToString reads the form table that lua_getglobal left at index -1. Parts gets only a and
    // b because the nil at position 3 ends the list, so d is never written. Notes is missing from
    // the table and is not written either.
    runtime->GetEngine()->GetState()->Protect([&](lua_State* L) {
        lua_getglobal(L, "form");
        specs.SpecToString(L, type, -1, text, &e);
    });
    EXPECT_EQ(std::string(text.Text()), "Widget:\tw2\n\nParts:\n\ta\n\tb\n");

    // Tagged form fields, with an extra tag that repeats a field's name.
    StrBufDict dict;
    // Parts0 and Parts1 become the Parts array. Each extraTag value names a field to add from the
    // dictionary: Server brings in Server=s, while Widget is already set, so its repeat appears as
    // Widgets=w3.
    for (auto [n, v] : {std::pair{"Widget", "w3"},
                        {"Parts0", "x"},
                        {"Parts1", "y"},
                        {"extraTag0", "Widget"},
                        {"extraTag1", "Server"},
                        {"Server", "s"}})
        dict.SetVar(n, v);
    // GetSpecDef is dereferenced without a check because widget's definition was added above in
    // this test.
    EXPECT_EQ(Shown([&](lua_State* L) { specs.StrDictToSpec(L, &dict, *specs.GetSpecDef(type)); }),
              "{Parts={1=x,2=y},Server=s,Widget=w3,Widgets=w3}");
}

// Every built-in form of the script copy: the Python module's definition of the form, less the
// fields (or the value pair) that the script copy leaves out.
TEST_F(Z8LuaSpecTest, BuiltInFormsOfTheScriptCopy) {
    // Returns the definition text, or "(none)" when the type has none, so a missing form fails the
    // comparison with a readable value instead of a null dereference.
    auto def = [&](const char* t) {
        const StrPtr* d = specs.GetSpecDef(StrPtr(t, uint32_t(strlen(t))));
        return d ? std::string(d->Text(), d->Length()) : std::string("(none)");
    };
    struct Case {
        // shared is the full definition text. Each piece in absent is removed from it before the
        // comparison, so the expected value is shared minus those pieces.
        const char* type;
        const char* shared;
        std::vector<const char*> absent;
    };
    const Case cases[] = {
        {"branch",
         "Branch;code:301;rq;ro;fmt:L;len:32;;Update;code:302;type:date;ro;fmt:L;len:20;;"
         "Access;code:303;type:date;ro;fmt:L;len:20;;Owner;code:304;fmt:R;len:32;;"
         "Description;code:306;type:text;len:128;;"
         "Options;code:309;type:line;len:32;val:unlocked/locked;;"
         "View;code:311;type:wlist;words:2;len:64;;",
         {}},
        {"change",
         "Change;code:201;rq;ro;fmt:L;seq:1;len:10;;"
         "Date;code:202;type:date;ro;fmt:R;seq:3;len:20;;"
         "Client;code:203;ro;fmt:L;seq:2;len:32;;User;code:204;ro;fmt:L;seq:4;len:32;;"
         "Status;code:205;ro;fmt:R;seq:5;len:10;;"
         "Type;code:211;seq:6;type:select;fmt:L;len:10;val:public/restricted;;"
         "ImportedBy;code:212;type:line;ro;fmt:L;len:32;;Identity;code:213;type:line;;"
         "Description;code:206;type:text;rq;seq:7;;"
         "JobStatus;code:207;fmt:I;type:select;seq:9;;Jobs;code:208;type:wlist;seq:8;len:32;;"
         "Stream;code:214;type:line;len:64;;Files;code:210;type:llist;len:64;;",
         {}},
        {"client",
         "Client;code:301;rq;ro;seq:1;len:32;;"
         "Update;code:302;type:date;ro;seq:2;fmt:L;len:20;;"
         "Access;code:303;type:date;ro;seq:4;fmt:L;len:20;;Owner;code:304;seq:3;fmt:R;len:32;;"
         "Host;code:305;seq:5;fmt:R;len:32;;Description;code:306;type:text;len:128;;"
         "Root;code:307;rq;type:line;len:64;;AltRoots;code:308;type:llist;len:64;;"
         "Options;code:309;type:line;len:64;val:noallwrite/allwrite,noclobber/clobber,"
         "nocompress/compress,unlocked/locked,nomodtime/modtime,normdir/rmdir,noaltsync/"
         "altsync;;SubmitOptions;code:313;type:select;fmt:L;len:25;val:submitunchanged/"
         "submitunchanged+reopen/revertunchanged/revertunchanged+reopen/leaveunchanged/"
         "leaveunchanged+reopen;;LineEnd;code:310;type:select;fmt:L;len:12;val:local/unix/mac/"
         "win/share;;Stream;code:314;type:line;len:64;;"
         "StreamAtChange;code:316;type:line;len:64;;ServerID;code:315;type:line;ro;len:64;;"
         "Type;code:318;type:select;len:10;val:writeable/readonly/graph/partitioned;;"
         "Backup;code:319;type:select;len:10;val:enable/disable;;"
         "View;code:311;type:wlist;words:2;len:64;;ChangeView;code:317;type:llist;len:64;;",
         {",noaltsync/altsync"}},
        {"depot",
         "Depot;code:251;rq;ro;len:32;;Owner;code:252;len:32;;"
         "Date;code:253;type:date;ro;len:20;;Description;code:254;type:text;len:128;;"
         "Type;code:255;rq;len:10;;Address;code:256;len:64;;Suffix;code:258;len:64;;"
         "StreamDepth;code:260;len:64;;Map;code:257;rq;len:64;;"
         "SpecMap;code:259;type:wlist;len:64;;",
         {}},
        {"group",
         "Group;code:401;rq;ro;len:32;;Description;code:NNN;type:text;fmt:L:len:128;;"
         "MaxResults;code:402;type:word;len:12;;MaxScanRows;code:403;type:word;len:12;;"
         "MaxLockTime;code:407;type:word;len:12;;MaxOpenFiles;code:413;type:word;len:12;;"
         "MaxMemory;code:NNN;type:word;len:12;;Timeout;code:406;type:word;len:12;;"
         "PasswordTimeout;code:409;type:word;len:12;;LdapConfig;code:410;type:line;len:128;;"
         "LdapSearchQuery;code:411;type:line;len:128;;"
         "LdapUserAttribute;code:412;type:line;len:128;;"
         "LdapUserDNAttribute;code:414;type:line;len:128;;"
         "Subgroups;code:404;type:wlist;len:32;opt:default;;"
         "Owners;code:408;type:wlist;len:32;opt:default;;"
         "Users;code:405;type:wlist;len:32;opt:default;;",
         {"Description;code:NNN;type:text;fmt:L:len:128;;",
          "MaxMemory;code:NNN;type:word;len:12;;"}},
        {"job",
         "Job;code:101;rq;len:32;;Status;code:102;type:select;rq;len:10;pre:open;val:open/"
         "suspended/closed;;User;code:103;rq;len:32;pre:$user;;"
         "Date;code:104;type:date;ro;len:20;pre:$now;;"
         "Description;code:105;type:text;rq;pre:$blank;;",
         {}},
        {"label",
         "Label;code:301;rq;ro;fmt:L;len:32;;Update;code:302;type:date;ro;fmt:L;len:20;;"
         "Access;code:303;type:date;ro;fmt:L;len:20;;Owner;code:304;fmt:R;len:32;;"
         "Description;code:306;type:text;len:128;;"
         "Options;code:309;type:line;len:64;val:unlocked/locked,noautoreload/autoreload;;"
         "Revision;code:312;type:word;words:1;len:64;;ServerID;code:315;type:line;ro;len:64;;"
         "View;code:311;type:wlist;len:64;;",
         {}},
        {"ldap",
         "Name;code:801;rq;len:32;;Host;code:802;rq;type:word;words:1;len:128;;"
         "Port;code:803;rq;type:word;words:1;len:5;;"
         "Encryption;code:804;rq;len:10;val:none/ssl/tls;;"
         "BindMethod;code:805;rq;len:10;val:simple/search/sasl;;"
         "Options;code:816;type:line;len:64;val:nodowncase/downcase,nogetattrs/getattrs,"
         "norealminusername/realminusername;;SimplePattern;code:806;type:line;len:128;;"
         "SearchBaseDN;code:807;type:line;len:128;;SearchFilter;code:808;type:line;len:128;;"
         "SearchScope;code:809;len:10;val:baseonly/children/subtree;;"
         "SearchBindDN;code:810;type:line;len:128;;SearchPasswd;code:811;type:line;len:128;;"
         "SaslRealm;code:812;type:word;words:1;len:128;;"
         "GroupBaseDN;code:813;type:line;len:128;;"
         "GroupSearchFilter;code:814;type:line;len:128;;"
         "GroupSearchScope;code:815;len:10;val:baseonly/children/subtree;;"
         "AttributeUid;code:817;type:word;len:128;;AttributeName;code:818;type:line;len:128;;"
         "AttributeEmail;code:819;type:word;len:128;;",
         {}},
        {"protect",
         "SubPath;code:502;ro;len:64;;Update;code:503;type:date;ro;fmt:L;len:20;;"
         "Protections;code:501;fmt:C;type:wlist;words:5;opt:default;z;len:64;;",
         {}},
        {"remote",
         "RemoteID;code:851;rq;ro;fmt:L;len:32;;Address;code:852;rq;type:line;len:32;;"
         "Owner;code:853;fmt:R;len:32;;RemoteUser;code:861;fmt:R;len:32;;"
         "Options;code:854;type:line;len:32;val:unlocked/locked,nocompress/compress,copyrcs/"
         "nocopyrcs;;Update;code:855;type:date;ro;fmt:L;len:20;;"
         "Access;code:856;type:date;ro;fmt:L;len:20;;Description;code:857;type:text;len:128;;"
         "LastFetch;code:858;fmt:L;len:10;;LastPush;code:859;fmt:L;len:10;;"
         "DepotMap;code:860;type:wlist;words:2;len:64;;"
         "ArchiveLimits;code:862;type:wlist;words:2;len:64;;",
         {}},
        {"repo",
         "Repo;code:1001;rq;ro;fmt:L;len:128;;Owner;code:1002;fmt:R;len:32;;"
         "Created;code:1003;type:date;ro;fmt:L;len:20;;"
         "Pushed;code:1004;type:date;ro;fmt:R;len:20;;ForkedFrom;code:1005;ro;fmt:L;len:128;;"
         "Description;code:1006;type:text;len:128;;DefaultBranch;code:1007;fmt:L;len:32;;"
         "MirroredFrom;code:1008;fmt:R;len:32;;"
         "Options;code:1009;type:select;len:10;val:lfs/nolfs;;"
         "TevraMirrorServerId;code:1010;fmt:L;len:32;;TevraMirrorSecretToken;code:NNN;len:36;;"
         "TevraMirrorStatus;code:NNN;len:8;;TevraMirrorExcludedBranches;code:NNN;len:256;;"
         "TevraMirrorHideFetchUrl;code:NNN;len:5;;",
         {"TevraMirrorSecretToken;code:NNN;len:36;;", "TevraMirrorStatus;code:NNN;len:8;;",
          "TevraMirrorExcludedBranches;code:NNN;len:256;;",
          "TevraMirrorHideFetchUrl;code:NNN;len:5;;"}},
        {"server",
         "ServerID;code:751;rq;ro;len:32;;Type;code:752;rq;len:32;;"
         "Name;code:753;type:line;len:32;;Address;code:754;type:line;len:32;;"
         "ExternalAddress;code:755;type:line;len:32;;Services;code:756;rq;len:128;;"
         "Options;code:764;type:line;len:32;val:nomandatory/mandatory;;"
         "ReplicatingFrom;code:765;type:line;len:32;;Description;code:757;type:text;len:128;;"
         "User;code:761;type:line;len:64;;AllowedAddresses;code:763;type:wlist;len:64;;"
         "UpdateCachedRepos;code:766;type:wlist;len:64;;"
         "ClientDataFilter;code:758;type:wlist;len:64;;"
         "RevisionDataFilter;code:759;type:wlist;len:64;;"
         "ArchiveDataFilter;code:760;type:wlist;len:64;;"
         "DistributedConfig;code:762;type:text;len:128;;",
         {}},
        {"spec",
         "Fields;code:351;type:wlist;words:5;rq;;Words;code:352;type:wlist;words:2;;"
         "Formats;code:353;type:wlist;words:3;;Values;code:354;type:wlist;words:2;;"
         "Presets;code:355;type:wlist;words:2;;Openable;code:362;type:wlist;words:2;;"
         "Maxwords;code:361;type:wlist;words:2;;Comments;code:356;type:text;;",
         {}},
        {"stream",
         "Stream;code:701;rq;ro;len:64;;Update;code:705;type:date;ro;fmt:L;len:20;;"
         "Access;code:706;type:date;ro;fmt:L;len:20;;Owner;code:704;len:32;open:isolate;;"
         "Name;code:703;rq;type:line;len:32;open:isolate;;"
         "Parent;code:702;rq;len:64;open:isolate;;Type;code:708;rq;len:32;open:isolate;;"
         "Description;code:709;type:text;len:128;open:isolate;;"
         "Options;code:707;type:line;len:64;val:allsubmit/ownersubmit,unlocked/locked,"
         "toparent/notoparent,fromparent/nofromparent,mergedown/mergeany;open:isolate;;"
         "ParentView;code:NNN;rq;open:isolate;pre:inherit;val:noinherit/inherit;;"
         "Components;code:NNN;type:wlist;words:3;maxwords:4;len:64;open:propagate;fmt:C;;"
         "Paths;code:710;rq;type:wlist;words:2;maxwords:3;len:64;open:propagate;fmt:C;;"
         "Remapped;code:711;type:wlist;words:2;len:64;open:propagate;fmt:C;;"
         "Ignored;code:712;type:wlist;words:1;len:64;open:propagate;fmt:C;;"
         "View;code:713;type:wlist;words:2;len:64;;ChangeView;code:714;type:llist;ro;len:64;;",
         {"Components;code:NNN;type:wlist;words:3;maxwords:4;len:64;open:propagate;fmt:C;;"}},
        {"triggers", "Triggers;code:551;type:wlist;words:4;len:64;opt:default;z;;", {}},
        {"typemap", "TypeMap;code:601;type:wlist;words:2;len:64;opt:default;z;;", {}},
        {"user",
         "User;code:651;rq;ro;seq:1;len:32;;Type;code:659;ro;fmt:R;len:10;;"
         "Email;code:652;fmt:R;rq;seq:3;len:32;;"
         "Update;code:653;fmt:L;type:date;ro;seq:2;len:20;;"
         "Access;code:654;fmt:L;type:date;ro;len:20;;"
         "FullName;code:655;fmt:R;type:line;rq;len:32;;JobView;code:656;type:line;len:64;;"
         "Password;code:657;len:32;;AuthMethod;code:662;fmt:L;len:10;val:quarlane/"
         "quarlane+2fa/ldap/ldap+2fa;;Reviews;code:658;type:wlist;len:64;;",
         {}},
    };
    // For example, client drops only ",noaltsync/altsync" from its Options values, and group drops
    // the Description and MaxMemory fields.
    for (const Case& c : cases) {
        std::string want = c.shared;
        for (const char* piece : c.absent) {
            const size_t at = want.find(piece);
            // ASSERT stops the test when a piece does not occur in shared. A mistyped piece would
            // otherwise leave want unchanged without any sign, and the comparison would test the
            // wrong text.
            ASSERT_NE(at, std::string::npos) << c.type << ": " << piece;
            // Only the first occurrence is erased. Each listed piece appears once in its
            // definition.
            want.erase(at, strlen(piece));
        }
        EXPECT_EQ(def(c.type), want) << c.type;
    }

    // The group form has no Description: a form with one does not read.
    Error e;
    const StrPtr group("group", 5);
    // The group definition now lacks Description, so text that has a Description field fails to
    // convert: nil is pushed and e is set.
    EXPECT_EQ(Shown([&](lua_State* L) {
                  specs.StringToSpec(L, group, StrBuf("Group:\tg\n\nDescription:\n\td\n"), &e);
              }),
              "nil");
    EXPECT_TRUE(e.Test());

    // A definition learnt later replaces the built-in one until Reset.
    specs.AddSpecDef(group, StrBuf("Group;code:1;;"));
    EXPECT_EQ(def("group"), "Group;code:1;;");
    // After Reset, group reads as the built-in definition again. The check only tests that the
    // text starts with its first field, Group;code:401.
    specs.Reset();
    EXPECT_EQ(def("group").find("Group;code:401"), 0u);
}

}  // namespace
