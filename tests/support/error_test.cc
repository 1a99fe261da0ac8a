// Tests of Error: setting and binding, rendering with its flags, copying, merging and snapping,
// the three wire forms (including malformed peer input), and system and socket errors.
#include "support/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/msgos.h"
#include "support/msgsupp.h"
#include "support/strbufdict.h"

namespace {

// Local ids for exercising the formatter; they belong to no catalogue.
constexpr ErrorId Id(int sub, int sev, int gen, const char* fmt) {
    // Uses subsystem 1 and takes the argument count from the format itself.
    return {ErrorId::MakeCode(1, sub, sev, gen, ErrorId::CountArgs(fmt)), fmt};
}
const ErrorId Warn1 = Id(901, E_WARN, 11, "warn %a%");
const ErrorId Fail1 = Id(902, E_FAILED, 12, "fail %b%");
const ErrorId Info1 = Id(903, E_INFO, 13, "info %c%");
const ErrorId Fail2 = Id(904, E_FAILED, 14, "second %d%");
// %!% takes an argument without showing it, and %argc% then picks the next argument, or the
// alternative after '|' if there is none.
const ErrorId Branch = Id(905, E_FAILED, 1, "%!%[%argc% - no|No] target file(s) in branch view.");

std::string S(const StrPtr& s) {
    return std::string(s.Text(), s.Length());
}

std::string Render(const Error& e, int flags = 0) {
    StrBuf out;
    e.Fmt(out, flags);
    return S(out);
}

std::string Expand(const char* format, StrDict* dict) {
    StrBuf out;
    out.ExpandMessage(format, dict);
    return S(out);
}

TEST(ErrorId, FieldsPackAsDocumented) {
    const ErrorId& id = MsgOs::Net;
    EXPECT_EQ(id.SubCode(), 26);
    EXPECT_EQ(id.SubSystem(), 0);
    EXPECT_EQ(id.Generic(), 38);
    EXPECT_EQ(id.ArgCount(), 4);
    EXPECT_EQ(id.Severity(), E_FAILED);
    // Fields pack as severity << 28, subsystem << 24, generic << 16, argument count << 10, with
    // the subcode in the low bits. Required is severity 4, subsystem 1, generic 33, one argument
    // and subcode 9.
    EXPECT_EQ(MsgSupp::Required.code, (4u << 28) | (1u << 24) | (33u << 16) | (1u << 10) | 9u);
    // Literals and %% take no argument; %a%, %!% and %b% inside the group each take one, giving 3.
    EXPECT_EQ(ErrorId::CountArgs("%'lit'% %% %a% %!% [%b%|x]"), 3);
}

// A [text|alt] group shows its text when its first variable has a non-empty value, and alt
// otherwise, or nothing when there is no alt. Malformed syntax is copied unchanged.
TEST(ExpandMessage, Syntax) {
    std::string longName(70, 'n');
    struct Case {
        const char* format;
        const char* want;
    } cases[] = {
        {"%'sync'%", "sync"},
        {"100%%", "100%"},
        {"%a% and %b%", "A and B"},
        {"missing: '%zz%'", "missing: ''"},
        {"[before %a% after|alt] end", "before A after end"},
        {"[before %empty% after|alt] end", "alt end"},
        {"[before %zz% after] end", " end"},
        {"x [%a% %b%|z]", "x A %b%"},  // only the first variable of a group is substituted
        {"%a% [%b%]", "A B"},
        {"x %'abc", "x %'abc"},    // an unterminated literal stays as it is
        {"%a% %abc", "A %abc"},    // so does an unterminated variable
        {"p [%a% q", "p [%a% q"},  // and a group without its ']'
        {"%'lit'%[%a%|no]", "litA"},
    };
    StrBufDict d;
    d.SetVar("a", "A");
    d.SetVar("b", "B");
    d.SetVar("empty", "");
    for (const Case& c : cases) EXPECT_EQ(Expand(c.format, &d), c.want) << c.format;

    // Names are looked up by their first 63 bytes.
    d.SetVar(longName.substr(0, 63).c_str(), "long");
    EXPECT_EQ(Expand(("<%" + longName + "%>").c_str(), &d), "<long>");
}

TEST(ExpandMessage, BranchViewExample) {
    Error e;
    e.Set(Branch) << "x"
                  << "3";
    // Here "x" goes to %!% and is hidden, and "3" fills %argc%. With only one argument, the group
    // falls back to "No".
    EXPECT_EQ(Render(e), "3 - no target file(s) in branch view.");
    Error f;
    f.Set(Branch) << "x";
    EXPECT_EQ(Render(f), "No target file(s) in branch view.");
}

// A format that names a value many times is cut at the limit, not expanded without bound.
TEST(ExpandMessage, StopsAtTheLimit) {
    // The limit counts only the expanded text, not the "> " already in the buffer. Once the limit
    // is reached, the text is cut at that many bytes and a note naming the limit is appended. Two
    // copies of the 10-byte value fit a 20-byte limit exactly; three exceed 15, so output stops
    // after 15.
    StrBufDict d;
    d.SetVar("v", "0123456789");
    struct Case {
        const char* format;
        size_t limit;
        const char* want;
    } cases[] = {
        {"%v%%v%", 20, "01234567890123456789"},
        {"%v%%v%%v%", 15, "012345678901234... (message cut at 15 bytes)"},
        {"ab[ %v%|none]", 4, "ab 0... (message cut at 4 bytes)"},
        {"abcdef", 3, "abc... (message cut at 3 bytes)"},
    };
    for (const Case& c : cases) {
        StrBuf out;
        out.Set("> ");
        out.ExpandMessage(c.format, &d, c.limit);
        EXPECT_EQ(S(out), std::string("> ") + c.want) << c.format;
    }
}

// Missing names stay as %name% and are recorded with an empty value, while a name past 63 bytes is
// left as it stands. The two recorded entries are prog and that over-long name.
TEST(ExpandVars, ReplacesAndRecordsMissing) {
    StrBufDict d, missing;
    d.SetVar("user", "bob");
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"%user% at 100%%", "bob at 100%"},
        {"run %prog% for %user%", "run %prog% for bob"},
        {"tail %user", "tail user"},  // a lone '%' is dropped
        {"%this-is-a-rather-long-variable-name-well-beyond-sixty-three-bytes-long%",
         "%this-is-a-rather-long-variable-name-well-beyond-sixty-three-bytes-long%"},
    };
    for (const Case& c : cases) {
        StrBuf out;
        out.ExpandVars(c.text, &d, &missing);
        EXPECT_EQ(S(out), c.want) << c.text;
    }
    ASSERT_NE(missing.GetVar("prog"), nullptr);
    EXPECT_EQ(missing.GetVar("prog")->Length(), 0u);
    EXPECT_EQ(missing.GetVarCount(), 2);
}

// Only a %'...'% that starts at a real '%' is unwrapped. One after %%, one straight after a
// variable, or one never closed is left alone, and %% itself is kept.
TEST(RemoveLiteralQuotes, KeepsVariablesAndPercents) {
    struct Case {
        const char* format;
        const char* want;
    } cases[] = {
        {"%'sync'% of %file% at 100%%", "sync of %file% at 100%%"},
        {"%%'x'%", "%%'x'%"},
        {"%a%'b'%", "%a%'b'%"},
        {"open %'lit", "open %'lit"},
    };
    for (const Case& c : cases) {
        StrBuf out;
        out.RemoveLiteralQuotes(c.format);
        EXPECT_EQ(S(out), c.want) << c.format;
    }
}

TEST(Error, SeverityGenericAndOrder) {
    Error e;
    // A fresh Error holds nothing and renders as empty text.
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(Render(e), "");
    e.Set(Warn1) << "w";
    EXPECT_TRUE(e.Test());
    EXPECT_TRUE(e.IsWarning());
    EXPECT_FALSE(e.IsError());
    e.Set(Fail1) << "f";
    e.Set(Info1) << "i";
    // Severity is the highest set so far, and the generic follows the id that gave it.
    EXPECT_EQ(e.GetSeverity(), E_FAILED);
    EXPECT_EQ(e.GetGeneric(), 12);
    EXPECT_TRUE(e.IsError());
    // Messages render newest first, joined by line breaks; EF_NEWLINE adds one at the end.
    EXPECT_EQ(Render(e), "info i\nfail f\nwarn w");
    EXPECT_EQ(Render(e, Error::EF_NEWLINE), "info i\nfail f\nwarn w\n");
    // EF_CODE prefixes each message with subsystem × 1024 + subcode, so Warn1 (1, 901) shows 1925;
    // EF_INDENT adds the tab.
    EXPECT_EQ(Render(e, Error::EF_INDENT | Error::EF_CODE),
              "1927:\tinfo i\n1926:\tfail f\n1925:\twarn w");
    StrBuf one;
    e.Fmt(2, one, 0);
    EXPECT_EQ(S(one), "fail f");
    // CheckId looks only at the first id set (Warn1 here), while CheckIds looks at every id.
    EXPECT_TRUE(e.CheckId(Warn1));
    EXPECT_FALSE(e.CheckId(Fail1));
    EXPECT_TRUE(e.CheckIds(Info1));

    // Same severity: the later generic wins.
    e.Set(Fail2) << "d";
    // Fail2 ties Fail1 on severity, so its generic 14 replaces 12.
    EXPECT_EQ(e.GetGeneric(), 14);

    // A cleared Error starts over at the next Set.
    e.Clear();
    EXPECT_EQ(e.GetErrorCount(), 0);
    e.Set(Info1) << "again";
    EXPECT_EQ(e.GetErrorCount(), 1);
    EXPECT_EQ(Render(e), "info again");
}

// Formatting an info-only Error appends to the buffer; a failure replaces what was there.
TEST(Error, InfoAppendsOtherSeveritiesReplace) {
    StrBuf out("prefix:");
    Error info;
    info.Set(Info1) << "x";
    info.Fmt(out);
    EXPECT_EQ(S(out), "prefix:info x");
    Error fail;
    fail.Set(Fail1) << "y";
    fail.Fmt(out);
    EXPECT_EQ(S(out), "fail y");
}

TEST(Error, KeepsTwentyIdsNewestLast) {
    Error e;
    for (int i = 0; i < 25; ++i) e.Set(Id(100 + i, E_WARN, 0, "m"));
    ASSERT_EQ(e.GetErrorCount(), 20);
    // Past 20, the oldest nineteen stay and the newest overwrites the last slot, so slot 19 holds
    // subcode 124 from the 25th Set.
    for (int i = 0; i < 19; ++i) EXPECT_EQ(e.GetId(i)->SubCode(), 100 + i);
    EXPECT_EQ(e.GetId(19)->SubCode(), 124);
    EXPECT_EQ(e.GetId(20), nullptr);
    // Out-of-range indexes answer null.
    EXPECT_EQ(e.GetId(-1), nullptr);
}

TEST(Error, Binding) {
    const ErrorId fmt = Id(906, E_FAILED, 0, "%'lit'% 100%% %a% %!% %b%");
    Error e;
    // Arguments streamed before any Set are dropped.
    e << "before any Set is dropped";
    // Arguments bind in order to %a%, %!% and %b%. "skipped" goes to %!% and shows nothing, 42
    // binds as its decimal text, and "extra" has no slot.
    e.Set(fmt) << "1"
               << "skipped" << 42 << "extra";
    EXPECT_EQ(Render(e), "lit 100% 1  42");
    Error n;
    n.Set(fmt) << static_cast<const char*>(nullptr) << "x"
               << "b";
    // A null argument binds as empty text.
    EXPECT_EQ(Render(n), "lit 100%   b");
    // Only named variables are stored, here a and b; %!% keeps nothing.
    EXPECT_EQ(e.GetDict()->GetVarCount(), 2);

    // A long variable name is bound by its first 63 bytes, as it is looked up.
    std::string longFmt = "<%" + std::string(70, 'v') + "%>";
    Error l;
    l.Set(Id(907, E_FAILED, 0, longFmt.c_str())) << "value";
    EXPECT_EQ(Render(l), "<value>");
}

TEST(Error, LfmtOverride) {
    Error e;
    e.Set(Warn1) << "w";
    e.Set(Fail1) << "f";
    // lfmt0 overrides the format of id 0 (the oldest, Warn1) unless EF_NOXLATE is passed.
    e.GetDict()->SetVar("lfmt0", "local %a%!");
    EXPECT_EQ(Render(e), "fail f\nlocal w!");
    EXPECT_EQ(Render(e, Error::EF_NOXLATE), "fail f\nwarn w");
}

TEST(Error, CopyOwnsFormats) {
    auto src = std::make_unique<Error>();
    StrBufDict d;
    d.SetVar("code0", StrInt(int32_t(Fail1.code)));
    d.SetVar("fmt0", "remote %b%");
    d.SetVar("b", "arg");
    // Reading from a dictionary leaves the formats in that dictionary (FMT_OUTSIDE) until Snap
    // copies them.
    src->UnMarshallFromDict(&d);
    src->Snap();
    Error copy = *src;
    EXPECT_EQ(copy.GetFmtSource(), Error::FMT_OWNED);
    // With the source destroyed, the copy still renders from formats it owns.
    src.reset();
    EXPECT_EQ(Render(copy), "remote arg");
    // Self-assignment snaps.
    Error self;
    self.UnMarshallFromDict(&d);
    EXPECT_EQ(self.GetFmtSource(), Error::FMT_OUTSIDE);
    Error& alias = self;
    // Assigning an Error to itself snaps it, so it no longer points at d.
    self = alias;
    EXPECT_EQ(self.GetFmtSource(), Error::FMT_OWNED);
    EXPECT_NE(self.GetDict(), static_cast<StrDict*>(&d));
}

TEST(Error, MergeAppendsAndRaisesSeverity) {
    Error a, b;
    a.Set(Warn1) << "w";
    b.Set(Fail1) << "f";
    b.Set(Fail2) << "d";
    // Merge puts the other Error's ids after its own and raises severity to the higher of the two;
    // the generic comes from the other's Fail2.
    a.Merge(b);
    EXPECT_EQ(a.GetSeverity(), E_FAILED);
    EXPECT_EQ(a.GetGeneric(), 14);
    EXPECT_EQ(Render(a), "second d\nfail f\nwarn w");

    Error empty;
    empty.Merge(b);
    EXPECT_EQ(Render(empty), "second d\nfail f");

    // Merging never goes past 20 ids.
    Error full;
    for (int i = 0; i < 19; ++i) full.Set(Id(100 + i, E_INFO, 0, "m"));
    full.Merge(b);
    // 19 own ids plus 2 merged would make 21, but merging stops at 20, so Fail1 is kept and Fail2
    // is not.
    EXPECT_EQ(full.GetErrorCount(), 20);
    EXPECT_TRUE(full.CheckIds(Fail1));
    EXPECT_FALSE(full.CheckIds(Fail2));
}

TEST(Error, MergeAndBindKeepOutsideArguments) {
    // An Error read from a message keeps its arguments in that message's dictionary; merging
    // into it or binding to it must neither lose them nor write into the message.
    auto msg = std::make_unique<StrBufDict>();
    msg->SetVar("code0", StrInt(int32_t(Warn1.code)));
    msg->SetVar("fmt0", "remote %a%");
    msg->SetVar("a", "A");
    msg->SetVar("func", "client-Message");
    Error e;
    e.UnMarshallFromDict(msg.get());
    Error other;
    other.Set(Fail1) << "F";
    e.Merge(other);
    e.Set(Fail2) << "D";
    // The message's dictionary still holds only its four variables; the new arguments were stored
    // elsewhere.
    EXPECT_EQ(msg->GetVarCount(), 4);
    msg.reset();
    EXPECT_EQ(Render(e), "second D\nfail F\nremote A");
}

TEST(Error, MergeCopiesOwnedFormatsOfOther) {
    Error e;
    e.Set(Warn1) << "w";
    {
        StrBufDict d;
        d.SetVar("code0", StrInt(int32_t(Fail1.code)));
        d.SetVar("fmt0", "theirs %x%");
        d.SetVar("x", "X");
        Error other;
        other.UnMarshallFromDict(&d);
        // other and d are destroyed at the end of this block, so Merge must have copied their
        // format and argument.
        e.Merge(other);
    }
    EXPECT_EQ(Render(e), "theirs X\nwarn w");
}

TEST(Error, MarshallRoundTrip) {
    const ErrorId lit = Id(908, E_FAILED, 7, "%'sync'% of %func% %file%");
    Error e;
    e.Set(Warn1) << "w";
    e.Set(lit) << "fn"
               << "f.c";
    StrBufDict d;
    // Each id is written as codeN and fmtN in order, followed by the named arguments.
    e.MarshallToDict(&d);
    struct Want {
        const char* name;
        std::string value;
    } want[] = {
        {"code0", std::to_string(int32_t(Warn1.code))},
        {"fmt0", "warn %a%"},
        {"code1", std::to_string(int32_t(lit.code))},
        {"fmt1", "sync of %func% %file%"},
        {"a", "w"},
        {"file", "f.c"},
    };
    // func is not among the six entries, so it comes back empty in the rendering below.
    ASSERT_EQ(d.GetVarCount(), 6);
    for (int i = 0; i < 6; ++i) {
        StrPtr n, v;
        ASSERT_TRUE(d.GetVarAt(i, n, v));
        EXPECT_EQ(S(n), want[i].name);
        EXPECT_EQ(S(v), want[i].value);
    }
    StrBufDict raw;
    // Passing 1 keeps the literal quotes in the formats.
    e.MarshallToDict(&raw, 1);
    EXPECT_EQ(S(*raw.GetVar("fmt1")), "%'sync'% of %func% %file%");

    // Marshalling an Error read from a dictionary back into it adds each argument once.
    StrBufDict twice;
    twice.CopyVars(d);
    Error again;
    again.UnMarshallFromDict(&twice);
    again.MarshallToDict(&twice);
    EXPECT_EQ(twice.GetVarCount(), 12);

    Error back;
    back.UnMarshallFromDict(&d);
    EXPECT_EQ(back.GetSeverity(), E_FAILED);
    EXPECT_EQ(back.GetGeneric(), 7);
    // The Error read back uses d itself as its dictionary, not a copy.
    EXPECT_EQ(back.GetDict(), static_cast<StrDict*>(&d));
    EXPECT_EQ(Render(back), "sync of  f.c\nwarn w");
    EXPECT_TRUE(back.CheckIds(lit));
}

TEST(Error, UnMarshallFromDictStopsAtGapAndClampsSeverity) {
    StrBufDict d;
    d.SetVar("code0", StrInt(int32_t(Warn1.code)));
    d.SetVar("fmt0", "zero");
    d.SetVar("code1", "-1");  // severity 15 from a peer
    d.SetVar("fmt1", "one");
    d.SetVar("code2", StrInt(int32_t(Fail1.code)));  // no fmt2
    d.SetVar("code3", StrInt(int32_t(Fail1.code)));
    d.SetVar("fmt3", "three");
    Error e;
    // Reading stops at index 2, which lacks fmt2, so code3 is never read. Code -1 sets every bit,
    // and its severity of 15 is clamped to E_FATAL.
    e.UnMarshallFromDict(&d);
    EXPECT_EQ(e.GetErrorCount(), 2);
    EXPECT_EQ(e.GetSeverity(), E_FATAL);
    EXPECT_EQ(e.GetId(1)->Severity(), E_FATAL);
    EXPECT_EQ(Render(e), "one\nzero");
}

// The older text form: decimal numbers each ended by NUL, then a counted block.
std::string Text(std::initializer_list<std::string> parts) {
    std::string s;
    for (const std::string& p : parts) s += p + '\0';
    return s;
}

// Offsets within the block: the first format is at 0 (13 bytes plus NUL), its arguments a at 14
// and b at 16, and the second format at 18. sizeof also counts the final NUL, for 29 bytes in all.
const char blockBytes[] =
    "%s failed: %s\0a\0b\0"
    "100%% done";
std::string Block() {
    return std::string(blockBytes, sizeof blockBytes);
}

TEST(Error, UnMarshallText) {
    std::string block = Block();
    // Header severity 3, generic 5 and two messages, then two numbers per message, the second
    // being an offset (0 and 18), then the block's length.
    std::string in =
        Text({"3", "5", "2", "0", "0", "0", "18", std::to_string(block.size())}) + block;
    Error e;
    EXPECT_TRUE(e.UnMarshallText(StrPtr(in.data(), uint32_t(in.size()))));
    EXPECT_EQ(e.GetSeverity(), E_FAILED);
    EXPECT_EQ(e.GetGeneric(), 5);
    ASSERT_EQ(e.GetErrorCount(), 2);
    EXPECT_EQ(e.GetId(0)->code, ErrorId::MakeCode(0, 0, 3, 5, 0));
    EXPECT_EQ(e.GetFmtSource(), Error::FMT_OWNED);
    // The second message renders first; the first one substitutes a and b, which are read after
    // its format.
    EXPECT_EQ(Render(e), "100% done\na failed: b");

    // A zero severity reads as empty, whatever follows it.
    std::string empty = Text({"0", "9", "9"});
    EXPECT_TRUE(e.UnMarshallText(StrPtr(empty.data(), uint32_t(empty.size()))));
    EXPECT_EQ(e.GetSeverity(), E_EMPTY);
}

TEST(Error, UnMarshallTextRefusesMalformedInput) {
    std::string block = Block();
    std::string len = std::to_string(block.size());
    struct Case {
        const char* what;
        std::string in;
        bool ok;
        int severity;
        const char* want;
    } cases[] = {
        {"severity above fatal", Text({"9", "1", "1", "0", "18", len}) + block, true, E_FATAL,
         "100% done"},
        {"negative severity", Text({"-2", "1", "1", "0", "18", len}) + block, true, E_FATAL,
         "100% done"},
        {"offset past the block", Text({"3", "1", "2", "0", "999", "0", "-5", len}) + block, false,
         E_FAILED, ""},
        {"block shorter than its length", Text({"3", "1", "1", "0", "0", "1000"}) + block, false,
         E_FAILED, "a failed: b"},
        // Tolerated: substitution stops when the arguments run out, the rest shows as it stands.
        {"arguments run past the block",
         Text({"3", "1", "1", "0", "0", "14"}) + block.substr(0, 14), true, E_FAILED,
         "%s failed: %s"},
        {"text without terminator", Text({"3", "1", "1", "0", "0", "5"}) + "ab%cd", true, E_FAILED,
         "ab%cd"},
        {"huge count", Text({"3", "1", "2000000000", "0", "0"}), false, E_FAILED, ""},
        {"truncated header", Text({"4"}), false, E_FATAL, ""},
    };
    for (const Case& c : cases) {
        // The input is copied into an exactly sized heap block so that overreads are caught.
        std::unique_ptr<char[]> bytes(new char[c.in.size()]);
        std::memcpy(bytes.get(), c.in.data(), c.in.size());
        Error e;
        EXPECT_EQ(e.UnMarshallText(StrPtr(bytes.get(), uint32_t(c.in.size()))), c.ok) << c.what;
        EXPECT_EQ(e.GetSeverity(), c.severity) << c.what;
        EXPECT_EQ(Render(e), c.want) << c.what;
    }
    // More than 20 messages: the first 20 are kept.
    std::string many = Text({"2", "0", "25"});
    for (int i = 0; i < 25; ++i) many += Text({"0", "18"});
    many += Text({std::to_string(block.size())}) + block;
    Error e;
    EXPECT_TRUE(e.UnMarshallText(StrPtr(many.data(), uint32_t(many.size()))));
    EXPECT_EQ(e.GetErrorCount(), 20);
}

// The binary form: little-endian words and counted strings.
struct Bin {
    std::string s;
    // Four bytes, least significant first.
    Bin& Word(uint32_t v) {
        for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
        return *this;
    }
    // A 32-bit length, then the bytes.
    Bin& Counted(const std::string& t) {
        Word(uint32_t(t.size()));
        s += t;
        return *this;
    }
    // A counted format followed by the NUL the reader expects.
    Bin& Fmt(const std::string& t) {
        Counted(t);
        s += '\0';
        return *this;
    }
};

// The Error may keep pointing into the buffer (FMT_OUTSIDE), so keep holds the buffer alive until
// the caller resets it.
bool Parse2(Error& e, const std::string& in, std::unique_ptr<char[]>& keep) {
    keep.reset(new char[in.size() + 1]);
    std::memcpy(keep.get(), in.data(), in.size());
    return e.UnMarshall2(StrPtr(keep.get(), uint32_t(in.size())));
}

TEST(Error, UnMarshall2) {
    Bin b;
    // Severity 3, generic 6 and two ids, each a code and a format, followed by name and value
    // pairs.
    b.Word(3).Word(6).Word(2);
    b.Word(Warn1.code).Fmt("first %a%");
    b.Word(Fail1.code).Fmt("then %x% and %y%");
    b.Counted("a").Counted("A").Counted("x").Counted("X");
    // The walk offset 8 points just past %x% in "then %x% and %y%", so the next streamed argument
    // fills %y%.
    b.Counted("errorMarshall2WalkOffset").Counted("8").Counted("tail").Counted("T");
    std::unique_ptr<char[]> keep;
    Error e;
    ASSERT_TRUE(Parse2(e, b.s, keep));
    EXPECT_EQ(e.GetSeverity(), E_FAILED);
    EXPECT_EQ(e.GetGeneric(), 6);
    EXPECT_EQ(e.GetFmtSource(), Error::FMT_OUTSIDE);
    EXPECT_EQ(e.GetDict()->GetVar("errorMarshall2WalkOffset"), nullptr);
    // The walk offset entry is consumed, leaving a, x and tail.
    EXPECT_EQ(e.GetDict()->GetVarCount(), 3);
    // Binding goes on where the sender stopped: after %x%.
    e << "Y";
    e.Snap();
    // After Snap, the Error no longer needs the input buffer.
    keep.reset();
    EXPECT_EQ(Render(e), "then X and Y\nfirst A");

    Bin zero;
    // Severity 0 means empty, so the id that follows is not read.
    zero.Word(0).Word(1).Word(1).Word(Warn1.code).Fmt("ignored");
    Error z;
    EXPECT_TRUE(Parse2(z, zero.s, keep));
    EXPECT_EQ(z.GetSeverity(), E_EMPTY);
    EXPECT_EQ(z.GetErrorCount(), 0);
}

TEST(Error, UnMarshall2RefusesMalformedInput) {
    // Builds a header with generic 2 and the given severity and id count.
    auto head = [](uint32_t sev, uint32_t count) {
        Bin b;
        b.Word(sev).Word(2).Word(count);
        return b;
    };
    Bin one = head(3, 1);
    one.Word(Fail1.code).Fmt("only %b%");
    struct Case {
        const char* what;
        std::string in;
        int severity;
        int ids;
    } cases[] = {
        {"short header", head(3, 1).s.substr(0, 6), E_FAILED, 0},
        {"huge count", head(3, 0xffffffffu).s, E_FAILED, 0},
        {"format longer than the input", head(3, 1).Word(Fail1.code).Word(1000).s + "abc", E_FAILED,
         0},
        {"format without its NUL", head(3, 1).Word(Fail1.code).Counted("abc").s, E_FAILED, 0},
        {"format NUL replaced", head(3, 1).Word(Fail1.code).Counted("abc").s + "x", E_FAILED, 0},
        {"argument value truncated", Bin(one).Counted("b").Word(50).s + "xy", E_FAILED, 1},
        {"name without value", Bin(one).Counted("b").s, E_FAILED, 1},
        {"severity above fatal", head(77, 0).s + std::string(1, 'x'), E_FATAL, 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<char[]> keep;
        Error e;
        EXPECT_FALSE(Parse2(e, c.in, keep)) << c.what;
        EXPECT_EQ(e.GetSeverity(), c.severity) << c.what;
        EXPECT_EQ(e.GetErrorCount(), c.ids) << c.what;
        // A partly read Error must still render; its text is not compared.
        Render(e);
    }
    // A walk offset outside the newest format is ignored (and removed).
    Bin w = head(3, 1);
    w.Word(Fail1.code).Fmt("%p% %q%").Counted("errorMarshall2WalkOffset").Counted("99");
    std::unique_ptr<char[]> keep;
    Error e;
    EXPECT_TRUE(Parse2(e, w.s, keep));
    e << "late";
    // With the offset discarded, the streamed argument adds no variable.
    EXPECT_EQ(e.GetDict()->GetVarCount(), 0);
    // More than 20 ids: 20 kept, the arguments after them still read.
    Bin many = head(2, 22);
    for (int i = 0; i < 22; ++i) many.Word(Warn1.code).Fmt("m %a%");
    many.Counted("a").Counted("A");
    Error m;
    EXPECT_TRUE(Parse2(m, many.s, keep));
    EXPECT_EQ(m.GetErrorCount(), 20);
    // Arguments after the ids are still read when the ids past 20 are dropped.
    EXPECT_EQ(S(*m.GetDict()->GetVar("a")), "A");
}

// Numbers from 10000 up are socket error numbers. Named ones render their name, then the matching
// system text if there is one, or else "Unknown error" with the number. An unnamed one uses
// NetUnknown with 10000 taken off, so 10500 gives 500. 11034 has no socket name and is treated as
// a system error.
TEST(Error, SystemAndSocketErrors) {
    struct Case {
        int number;
        const ErrorId* id;
        std::string want;
    } cases[] = {
        {10061, &MsgOs::Net,
         "connect: host:1666: WSAECONNREFUSED, " + std::string(std::strerror(ECONNREFUSED))},
        {10500, &MsgOs::NetUnknown, "connect: host:1666: unknown network error 500"},
        {10002, &MsgOs::Net, "connect: host:1666: NO_ERROR, Unknown error 10002"},
        {11001, &MsgOs::Net, "connect: host:1666: WSAHOST_NOT_FOUND, Unknown error 11001"},
        {ENOENT, &MsgOs::Sys, "connect: host:1666: " + std::string(std::strerror(ENOENT))},
        {11034, &MsgOs::Sys, "connect: host:1666: Unknown error 11034"},
    };
    for (const Case& c : cases) {
        Error::SetLastNetErrno(c.number);
        EXPECT_TRUE(Error::IsNetErrorPending());
        Error e;
        e.NetError("connect", "host:1666");
        EXPECT_TRUE(e.CheckId(*c.id)) << c.number;
        EXPECT_EQ(Render(e), c.want) << c.number;
    }
    // Zero clears the pending socket error.
    Error::SetLastNetErrno(0);
    EXPECT_FALSE(Error::IsNetErrorPending());

    // Without a recorded socket error, errno is the socket error.
    errno = ECONNRESET;
    Error n2;
    n2.NetError2("connect (IPv6)", "::1");
    EXPECT_EQ(Render(n2), "connect (IPv6): ::1: " + std::string(std::strerror(ECONNRESET)));

    errno = EACCES;
    Error s;
    s.SysError("open", "/x");
    // A system error carries generic 33 here.
    EXPECT_EQ(s.GetGeneric(), 33);
    EXPECT_EQ(Render(s), "open: /x: " + std::string(std::strerror(EACCES)));

    StrBuf t;
    errno = EMFILE;
    // Number 0 reads errno.
    Error::StrError(t, 0);
    EXPECT_EQ(S(t), std::strerror(EMFILE));
}

TEST(Error, Dump) {
    Error e;
    e.Set(MsgSupp::Required) << "name";
    // Dump writes to stdout, which gtest captures for the checks below.
    testing::internal::CaptureStdout();
    e.Dump("t");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\tSeverity 4 (error)\n\tGeneric 33\n\tCount 1\n"), std::string::npos)
        << out;
    // Code 1033 is subsystem 1 × 1024 + subcode 9.
    EXPECT_NE(out.find("(sub 9 sys 1 gen 33 args 1 sev 4 code 1033)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t\targ = name\n"), std::string::npos) << out;
}

}  // namespace
