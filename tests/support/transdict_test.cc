// Tests of TransDict and TransDictQues against a fake converter pair: "remote" text is lower
// case, "local" text upper case; byte 0xFF has no equivalent either way, 0xFE none towards the
// remote side.
#include "support/transdict.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "support/charsetcvt.h"
#include "support/error.h"
#include "support/msgsupp.h"

namespace {

class FakeCvt : public CharSetCvt {
public:
    explicit FakeCvt(bool toLocal) : toLocal(toLocal) {}
    std::unique_ptr<CharSetCvt> ReverseCvt() const override {
        return std::make_unique<FakeCvt>(!toLocal);
    }
    int Cvt(const char*& ss, const char* se, char*& ts, char* te) override {
        for (; ss < se && ts < te; ++ss) {
            unsigned char c = (unsigned char)*ss;
            if (c == 0xFF || (!toLocal && c == 0xFE)) {
                lastErr = Untranslatable;
                return 0;
            }
            *ts++ = toLocal ? (char)std::toupper(c) : (char)std::tolower(c);
        }
        return 0;
    }

private:
    bool toLocal;
};

std::string S(const StrPtr* s) {
    return s ? std::string(s->Text(), s->Length()) : "<null>";
}

std::string Render(const Error& e) {
    StrBuf out;
    e.Fmt(out);
    return std::string(out.Text(), out.Length());
}

struct TransDictTest : testing::Test {
    StrBufDict remote;
    Error report;
    TransDict dict{&remote, std::make_unique<FakeCvt>(true), &report};
};

TEST_F(TransDictTest, LookupTranslatesNameAndValueAndCaches) {
    remote.SetVar("user", "bob");
    EXPECT_EQ(S(dict.GetVar("USER")), "BOB");
    EXPECT_EQ(S(dict.GetVar("USER")), "BOB");
    EXPECT_EQ(dict.GetVarCount(), 1);  // cached once
    EXPECT_EQ(dict.GetVar("NONE"), nullptr);
    EXPECT_EQ(report.GetSeverity(), E_EMPTY);

    // A value that cannot be translated: null and a warning with its bytes in hex.
    remote.SetVar("bad", "x\xff");
    EXPECT_EQ(dict.GetVar("BAD"), nullptr);
    EXPECT_TRUE(report.CheckId(MsgSupp::NoTrans));
    EXPECT_EQ(report.GetSeverity(), E_WARN);
    EXPECT_EQ(Render(report), "No Translation for parameter 'BAD' value '78FF'!");

    // A name that cannot be translated: GetVar with an Error reports the same way.
    Error e;
    EXPECT_EQ(dict.GetVar("N\xff", &e), nullptr);
    EXPECT_EQ(Render(e), "No Translation for parameter 'N\xff' value '4EFF'!");
    // A plainly missing name is the usual report.
    Error m;
    EXPECT_EQ(dict.GetVar("MISSING", &m), nullptr);
    EXPECT_TRUE(m.CheckId(MsgSupp::Required));
}

TEST_F(TransDictTest, SetTranslatesValueOnly) {
    dict.SetVar("Name", "VALUE");
    EXPECT_EQ(S(remote.GetVar("Name")), "value");
    EXPECT_EQ(S(dict.GetVar("Name")), "VALUE");

    dict.SetVar("x", "a\xfe");
    EXPECT_EQ(remote.GetVar("x"), nullptr);
    EXPECT_EQ(Render(report), "No Translation for parameter 'x' value '61FE'!");
}

TEST_F(TransDictTest, IndexTranslatesAndSubstitutes) {
    remote.SetVar("ok", "fine");
    remote.SetVar("n\xff", "v");
    remote.SetVar("val", "\xff");
    struct Want {
        const char* name;
        const char* value;
    } want[] = {{"OK", "FINE"}, {"variable1", "V"}, {"VAL", "untranslatable"}};
    const char* reports[] = {"", "No Translation for parameter 'variable1' value '6EFF'!",
                             "No Translation for parameter 'VAL' value 'FF'!"};
    for (int i = 0; i < 3; ++i) {
        report.Clear();
        StrPtr n, v;
        ASSERT_TRUE(dict.GetVarAt(i, n, v));
        EXPECT_EQ(S(&n), want[i].name);
        EXPECT_EQ(S(&v), want[i].value);
        EXPECT_EQ(Render(report), reports[i]);
    }
    StrPtr n, v;
    EXPECT_FALSE(dict.GetVarAt(3, n, v));
}

TEST_F(TransDictTest, QuesReplacesUntranslatable) {
    remote.SetVar("code0", "536870912");  // a warning
    remote.SetVar("fmt0", "bad \xff here %a%");
    remote.SetVar("a", "arg");
    TransDictQues q(dict);
    EXPECT_EQ(S(q.GetVar("fmt0")), "BAD ? HERE %A%");
    EXPECT_EQ(q.GetVar("missing"), nullptr);

    // An Error read through it keeps pointing at values it handed out.
    Error e;
    e.UnMarshallFromDict(&q);
    remote.SetVar("A", "arg");
    EXPECT_EQ(Render(e), "BAD ? HERE ARG");

    StrPtr n, v;
    ASSERT_TRUE(q.GetVarAt(2, n, v));
    EXPECT_EQ(S(&n), "a");
    EXPECT_EQ(S(&v), "ARG");
    remote.SetVar("z", "\xff");
    EXPECT_FALSE(q.GetVarAt(4, n, v));  // the plain conversion fails
}

}  // namespace
