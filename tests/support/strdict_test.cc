// Tests of the dictionary rules: StrDict's conveniences, StrBufDict, StrPtrDict and
// BufferDict (order, duplicates, removal, clearing and record reuse, iteration).
#include "support/strdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bufferdict.h"
#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strbufdict.h"
#include "support/strptrdict.h"

namespace {

std::string S(const StrPtr* s) {
    return s ? std::string(s->Text(), s->Length()) : "<null>";
}

// Every pair in iterator order, as "name=value" items.
std::string Pairs(StrDict& d) {
    std::string out;
    StrPtr n, v;
    for (StrDictIterator* it = d.GetIterator(); it->Get(n, v); it->Next())
        out += (out.empty() ? "" : " ") + S(&n) + "=" + S(&v);
    return out;
}

template <typename T>
class ListDicts : public testing::Test {};
using ListDictTypes = testing::Types<StrBufDict, StrPtrDict>;
TYPED_TEST_SUITE(ListDicts, ListDictTypes);

TYPED_TEST(ListDicts, SlotRules) {
    TypeParam d;
    d.SetVar("a", "1");
    d.SetVar("a", "2");
    EXPECT_EQ(d.GetVarCount(), 2);
    EXPECT_EQ(S(d.GetVar("a")), "1");
    d.SetVar("b", "x");
    d.SetVar("c", "y");
    d.RemoveVar("a");  // the last pair takes the removed one's place
    EXPECT_EQ(Pairs(d), "c=y a=2 b=x");
    d.RemoveVar("zz");
    EXPECT_EQ(d.GetVarCount(), 3);
    StrPtr n, v;
    EXPECT_FALSE(d.GetVarAt(3, n, v));
    EXPECT_FALSE(d.GetVarAt(-1, n, v));

    d.VClear();
    EXPECT_EQ(d.GetVarCount(), 0);
    EXPECT_EQ(d.GetVar("c"), nullptr);
    d.SetVar("c", "again");
    EXPECT_EQ(Pairs(d), "c=again");

    // Names compare as texts: a view that runs past the NUL still finds its name.
    EXPECT_EQ(S(d.GetVar(StrPtr("c\0junk", 6))), "again");
    EXPECT_EQ(d.GetVar(StrPtr("cx", 2)), nullptr);
}

TEST(StrDict, Conveniences) {
    StrBufDict d;
    d.SetVar("a", "1");
    d.ReplaceVar("a", "3");
    EXPECT_EQ(Pairs(d), "a=3");
    d.ReplaceVar("a", nullptr);
    d.SetVar("n", static_cast<const char*>(nullptr));
    d.SetVar("p", static_cast<const StrPtr*>(nullptr));
    EXPECT_EQ(Pairs(d), "a=3");

    d.SetVar("e");
    d.SetVar("i", -42);
    d.SetVar("code", 12, StrPtr("v12", 3));
    const char* argv[] = {"x", "y"};
    d.SetArgv(2, argv);
    EXPECT_EQ(Pairs(d), "a=3 e= i=-42 code12=v12 =x =y");
    EXPECT_EQ(S(d.GetVar("code", 12)), "v12");
    EXPECT_EQ(S(d.GetVar(StrPtr("code", 4), 12)), "v12");

    Error e;
    EXPECT_EQ(d.GetVar("missing", &e), nullptr);
    EXPECT_TRUE(e.CheckId(MsgSupp::Required));
    StrBuf msg;
    e.Fmt(msg);
    EXPECT_EQ(std::string(msg.Text()), "Required parameter 'missing' not set!");
    EXPECT_EQ(d.GetVar("a", static_cast<Error*>(nullptr)) != nullptr, true);

    StrBufDict copy;
    copy.SetVar("old", "gone");
    copy.CopyVars(d);
    EXPECT_EQ(Pairs(copy), Pairs(d));

    // A second walk restarts the one iterator.
    StrDictIterator* it = d.GetIterator();
    it->Next();
    EXPECT_EQ(d.GetIterator(), it);
    StrPtr n, v;
    ASSERT_TRUE(it->Get(n, v));
    EXPECT_EQ(S(&n), "a");
}

TEST(StrBufDict, CopiesAndReusesRecords) {
    StrBufDict d;
    {
        std::string name = "k", value = "v";
        d.SetVar(name.c_str(), value.c_str());
    }
    EXPECT_EQ(S(d.GetVar("k")), "v");
    // A value taken from the dictionary itself can be stored again.
    d.VClear();
    d.SetVar("k", "long value");
    d.VClear();
    d.SetVar("x", "y");
    StrPtr* kept = d.GetVar("x");
    d.SetVar("z", *kept);
    EXPECT_EQ(Pairs(d), "x=y z=y");
}

TEST(StrPtrDict, HoldsViews) {
    std::string value = "abc";
    StrPtrDict d;
    d.SetVar("v", StrPtr(value.data(), 3));
    value[0] = 'X';
    EXPECT_EQ(S(d.GetVar("v")), "Xbc");
}

TEST(BufferDict, TwentyPairsAndLastOnlyRemoval) {
    BufferDict d;
    for (int i = 0; i < 20; ++i) d.SetVar(("n" + std::to_string(i)).c_str(), i);
    d.SetVar("n20", "21st");
    EXPECT_EQ(d.GetVarCount(), 20);
    EXPECT_EQ(d.GetVar("n19"), nullptr);
    EXPECT_EQ(S(d.GetVar("n20")), "21st");
    EXPECT_EQ(S(d.GetVar("n0")), "0");

    d.RemoveVar("n0");  // not the last: stays
    EXPECT_EQ(d.GetVarCount(), 20);
    d.RemoveVar("n20");
    EXPECT_EQ(d.GetVarCount(), 19);
    EXPECT_EQ(d.GetVar("n20"), nullptr);

    // Duplicates: the first is found. A value read from the buffer can be set again.
    BufferDict e;
    e.SetVar("a", "1");
    e.SetVar("a", "2");
    e.SetVar("b", *e.GetVar("a"));
    EXPECT_EQ(Pairs(e), "a=1 a=2 b=1");
    EXPECT_EQ(S(e.GetVar("b")), "1");

    BufferDict copy(e);
    e.VClear();
    EXPECT_EQ(e.GetVarCount(), 0);
    EXPECT_EQ(Pairs(copy), "a=1 a=2 b=1");
    // Names compare by length and bytes.
    EXPECT_EQ(copy.GetVar(StrPtr("a\0", 2)), nullptr);
}

}  // namespace
