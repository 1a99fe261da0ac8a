// Tests of the converter factory, the Unicode, ISO 8859-1 and single-byte converters, the
// whole-buffer routines, the diagnostics, and the split-stream check over every converter.
#include "support/charsetcvt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/charsettest.h"

TEST(CharSetCvt, CreateRefusals) {
    int refused[][2] = {{4, 5}, {0, 1}, {1, 0}, {1, 38}, {38, 1}, {-1, 1}, {1, -1}, {2, 6}, {0, 0}};
    for (auto& p : refused) EXPECT_FALSE(CharSetCvt::Create(p[0], p[1])) << p[0] << "," << p[1];
    // Every other id pairs with utf8 both ways, and clones and reverses keep the direction.
    for (int id = 1; id < 38; ++id) {
        for (int dir = 0; dir < 2; ++dir) {
            auto cvt = dir ? CharSetCvt::Create(1, id) : CharSetCvt::Create(id, 1);
            ASSERT_TRUE(cvt) << id;
            auto same = cvt->Clone();
            auto back = cvt->ReverseCvt();
            ASSERT_TRUE(same && back) << id;
            std::string text = "plain ascii\n";
            EXPECT_EQ(RunCvt(*same, text).out.size(), RunCvt(*cvt, text).out.size()) << id;
        }
    }
}

TEST(CharSetCvt, Iso8859_1) {
    Check({
        {1, 2, "\xC3\xA9", "\xE9", 0, 2},
        {1, 2, "a\xE2\x82\xAC", "a", U, 1},
        {1, 2, "\xC3", "", I, 0},
        {1, 2, "\xC3\x41", "", U, 0},
        {1, 2, "\xEF\xBB\xBF\x41", "A", 0, 4},
        {1, 2, "A\xEF\xBB\xBF", "A", U, 1},
        {2, 1, "\xE9", "\xC3\xA9", 0, 1},
        {2, 1, "\x85", "\xC2\x85", 0, 1},
        {2, 1, "a\xFF", "a\xC3\xBF", 0, 2},
    });
}

TEST(CharSetCvt, SingleByteCodePages) {
    Check({
        {9, 1, "\x85", "", U, 0},              // iso8859-15 has nothing at 0x80-0x9F
        {6, 1, "\x85", "\xE2\x80\xA6", 0, 1},  // winansi: U+2026
        {6, 1, "a\x81", "a", U, 1},            // undefined in Windows-1252
        {34, 1, "\xD1", "\xCE\xA1", 0, 1},     // iso8859-7: U+03A1
        {1, 34, "\xCE\xA1", "\xD1", 0, 2},
        {1, 6, "\xE2\x82\xAC", "\x80", 0, 3},
        {1, 6, "\xE2\x82", "", I, 0},
        {1, 6, "x\xE4\xB8\x80", "x", U, 1},     // no CJK in a single-byte page
        {1, 6, "\xEF\xBB\xBF\x41", "A", 0, 4},  // a mark opening the stream is dropped
        {7, 1, "\xB0", "\xE2\x96\x91", 0, 1},   // winoem (437)
        {8, 1, "\xDB", "\xE2\x82\xAC", 0, 1},   // macosroman
        {11, 1, "\xC1", "\xD0\xB0", 0, 1},      // koi8-r
        {1, 11, "\xD0\xB0", "\xC1", 0, 2},
        {1, 10, "\xD0\x96", "\xB6", 0, 2},  // iso8859-5
        {3, 1, "A", "", I, 0},              // an odd byte of UTF-16
    });
}

TEST(CharSetCvt, Utf16AndUtf32) {
    auto cvt = CharSetCvt::Create(13, 1);  // utf16le decoder
    cvt->ResetStream();
    EXPECT_EQ(RunCvt(*cvt, std::string("\xFE\xFF\x00\x41", 4)).out,
              "A");  // swapped mark: big-endian
    cvt->ResetStream();
    EXPECT_EQ(RunCvt(*cvt, std::string("\x41\x00", 2)).out, "A");

    Check({
        {13, 1, std::string("\x00\xDC", 2), "", U, 0},          // a lone low surrogate
        {13, 1, std::string("A\x00\x3D\xD8", 4), "A", I, 2},    // a high one at the end
        {13, 1, std::string("\x3D\xD8\x41\x00", 4), "", U, 0},  // not followed by a low one
        {13, 1, std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80", 0, 4},
        {14, 1, std::string("\x00\x41\x00\x0A", 4), "A\n", 0, 4},
        {13, 1, std::string("\xD0\xFD", 2), "", U, 0},  // U+FDD0
        {1, 17, "A", std::string("\xFF\xFE\x41\x00", 4), 0, 1},
        {1, 16, "A", std::string("\xFE\xFF\x00\x41", 4), 0, 1},
        {1, 21, "A", std::string("\x00\x00\x00\x41", 4), 0, 1},
        {1, 24, "A", std::string("\xFF\xFE\x00\x00\x41\x00\x00\x00", 8), 0, 1},
        {1, 13, "\xF0\x9F\x98\x80", std::string("\x3D\xD8\x00\xDE", 4), 0, 4},
        {1, 13, "\xEF\xBB\xBF\x41", std::string("A\x00", 2), 0, 4},
        {1, 15, "\xEF\xBB\xBF\x41", std::string("\xFF\xFE\x41\x00", 4), 0, 4},  // one mark, not two
        {1, 13, "\xE2\x82", "", I, 0},
        {20, 1, std::string("\x00\xF6\x01\x00", 4), "\xF0\x9F\x98\x80", 0, 4},
        {21, 1, std::string("\x00\x00\xFE\xFF\x00\x00\x00\x41", 8), "A", 0, 8},
        {20, 1, std::string("\x00\x00\xFE\xFF\x00\x00\x00\x41", 8), "A", 0, 8},  // swapped mark
        {20, 1, std::string("\x00\x00\x11\x00", 4), "", U, 0},                   // above U+10FFFF
        {20, 1, std::string("\xFF\xFF\xFF\xFF", 4), "", U, 0},
        {20, 1, std::string("\x00\xD8\x00\x00", 4), "", U, 0},
        {20, 1, std::string("A\x00\x00", 3), "", I, 0},
    });

    // UTF-16 output needs room for the whole unit or pair.
    EXPECT_EQ(ConvertOnce(1, 13, "AB", 3), (CvtResult{std::string("A\x00", 2), I, 1}));
    EXPECT_EQ(ConvertOnce(1, 13, "\xF0\x9F\x98\x80", 3), (CvtResult{"", I, 0}));
    EXPECT_EQ(ConvertOnce(1, 15, "A", 2), (CvtResult{"", I, 0}));
    EXPECT_EQ(ConvertOnce(1, 13, "AB", 2), (CvtResult{std::string("A\x00", 2), 0, 1}));
}

TEST(CharSetCvt, Utf32DecoderResumesAtTheUnitThatDidNotFit) {
    auto cvt = CharSetCvt::Create(20, 1);
    cvt->ResetStream();
    std::string in(
        "A\x00\x00\x00\xE9\x00\x00\x00"
        "B\x00\x00\x00",
        12);
    CvtResult r = RunCvt(*cvt, in, 2);
    EXPECT_EQ(r, (CvtResult{"A", I, 4}));
    cvt->ResetErr();
    EXPECT_EQ(RunCvt(*cvt, in.substr(r.consumed), 16), (CvtResult{"\xC3\xA9\x42", 0, 8}));
}

TEST(CharSetCvt, Utf8ToUtf8) {
    Check({
        {18, 1, "\xEF\xBB\xBF\x41", "A", 0, 4},
        {18, 1, "\xC0\x80", "", U, 0},
        {18, 1, "ab\xE2\x82", "ab", I, 2},
        {18, 1, "\xEF\xBB", "", I, 0},
        {1, 18, "A", "\xEF\xBB\xBF\x41", 0, 1},
        {1, 18, "\xEF\xBB\xBF\x41", "\xEF\xBB\xBF\x41", 0, 4},
        {26, 1, "\xEF\xBB\xBF\xC0\x80", "\xC0\x80", 0, 5},  // unchecked
        {1, 26, "A", "\xEF\xBB\xBF\x41", 0, 1},
        {25, 1, "\xEF\xBB\xBF\xC0", "\xEF\xBB\xBF\xC0", 0, 4},  // plain copy
        {1, 1, "\xEF\xBB\xBF\x41\xC0", "A\xC0", 0, 5},          // internal to external: no check
    });
    // The reverse of (1, 1) validates, and counts lines as it does.
    auto cvt = CharSetCvt::Create(1, 1)->ReverseCvt();
    EXPECT_EQ(RunCvt(*cvt, "a\nb\n\xC0"), (CvtResult{"a\nb\n", U, 4}));
    EXPECT_EQ(cvt->LineCnt(), 3);
}

// Ill-formed UTF-8 never passes into another encoding: overlong forms (an overlong '/' above
// all), surrogates, values above U+10FFFF and broken continuation bytes are Untranslatable.
TEST(CharSetCvt, IllFormedUtf8IsUntranslatable) {
    const char* bad[] = {"\xC0\xAF",
                         "\xE0\x80\xAF",
                         "\xF0\x80\x80\xAF",
                         "\xC1\xBF",
                         "\xED\xA0\x80",
                         "\xF4\x90\x80\x80",
                         "\xF8\x88\x80\x80\x80",
                         "\xC3\x41",
                         "\xE2\x28\xA1",
                         "\x80",
                         "\xBF",
                         "\xFF"};
    int targets[] = {2, 3, 4, 5, 6, 7, 9, 13, 14, 19, 21, 27, 28, 29, 37};
    for (int to : targets) {
        for (const char* b : bad) {
            CvtResult r = ConvertOnce(1, to, std::string("x") + b + "y");
            EXPECT_EQ(r.err, U) << to << " [" << Hex(b) << "]";
            EXPECT_EQ(r.consumed, 1u) << to << " [" << Hex(b) << "]";
            EXPECT_EQ(r.out.find('/'), std::string::npos);
        }
    }
    for (const char* b : bad) EXPECT_EQ(ConvertOnce(18, 1, b).err, U) << Hex(b);
}

TEST(CharSetCvt, Counters) {
    auto cvt = CharSetCvt::Create(1, 13);
    RunCvt(*cvt,
           "ab\ncd\xC3\xA9\n\xE2\x82\xAC"
           "x");
    EXPECT_EQ(cvt->LineCnt(), 3);
    EXPECT_EQ(cvt->CharCnt(), 2);
    cvt->ResetCnt();
    EXPECT_EQ(cvt->LineCnt(), 1);
    EXPECT_EQ(cvt->CharCnt(), 0);
    auto copy = CharSetCvt::Create(1, 25);  // the plain copy does not count
    RunCvt(*copy, "a\nb\n");
    EXPECT_EQ(copy->LineCnt(), 1);
}

TEST(CharSetCvt, WholeBufferRoutines) {
    auto cvt = CharSetCvt::Create(1, 2);
    std::string mixed =
        "a\xE2\x82\xAC"
        "b";
    size_t n = 99;
    const char* q = cvt->FastCvtQues(mixed.data(), mixed.size(), &n);
    ASSERT_TRUE(q);
    EXPECT_EQ(std::string(q, n), "a?b");
    EXPECT_EQ(q[n], 0);
    EXPECT_EQ(q[n + 1], 0);
    EXPECT_EQ(cvt->LastErr(), U);
    EXPECT_FALSE(cvt->FastCvt(mixed.data(), mixed.size(), &n));
    EXPECT_FALSE(cvt->CvtBuffer(mixed.data(), mixed.size(), &n));

    // Input that ends inside a character fails in every routine.
    std::string cut = "ab\xE2\x82";
    EXPECT_FALSE(cvt->CvtBuffer(cut.data(), cut.size()));
    EXPECT_FALSE(cvt->FastCvt(cut.data(), cut.size()));
    auto to16 = CharSetCvt::Create(1, 13);
    EXPECT_FALSE(to16->CvtBuffer(cut.data(), cut.size()));
    EXPECT_FALSE(to16->FastCvt(cut.data(), cut.size()));
    EXPECT_FALSE(to16->FastCvtQues(cut.data(), cut.size()));

    // Output larger than the first guess grows; a first round that cannot even write the mark
    // is not taken for input that ends inside a character.
    struct Grow {
        int to;
        std::string in, out;
    } grows[] = {
        {17, "A", std::string("\xFF\xFE\x41\x00", 4)},
        {24, "A", std::string("\xFF\xFE\x00\x00\x41\x00\x00\x00", 8)},
        {22, "ab",
         std::string("\xFF\xFE\x00\x00\x61\x00\x00\x00"
                     "b\x00\x00\x00",
                     12)},
        {13, "\xF0\x9F\x98\x80", std::string("\x3D\xD8\x00\xDE", 4)},
        {13, "", ""},
    };
    for (const Grow& g : grows) {
        auto c = CharSetCvt::Create(1, g.to);
        auto buf = c->CvtBuffer(g.in.data(), g.in.size(), &n);
        ASSERT_TRUE(buf) << g.to;
        EXPECT_EQ(Hex(std::string(buf.get(), n)), Hex(g.out)) << g.to;
        EXPECT_EQ(buf[n], 0);
        EXPECT_EQ(buf[n + 1], 0);
        auto fresh = CharSetCvt::Create(1, g.to);
        const char* f = fresh->FastCvt(g.in.data(), g.in.size(), &n);
        ASSERT_TRUE(f) << g.to;
        EXPECT_EQ(Hex(std::string(f, n)), Hex(g.out)) << g.to;
    }

    // A long text through the growth path is converted once, in order.
    std::string big;
    for (int i = 0; i < 5000; ++i) big += "\xE6\x97\xA5\xF0\x9F\x98\x80\x61";
    auto to32 = CharSetCvt::Create(1, 20);
    auto out = to32->CvtBuffer(big.data(), big.size(), &n);
    ASSERT_TRUE(out);
    EXPECT_EQ(n, 5000u * 12);
    auto back = CharSetCvt::Create(20, 1);
    const char* round = back->FastCvt(out.get(), n, &n);
    ASSERT_TRUE(round);
    EXPECT_EQ(std::string(round, n), big);
}

// '?' replaces one whole source character, and stepping over it never leaves the input.
TEST(CharSetCvt, QuestionMarksStayInsideTheInput) {
    struct Q {
        int from, to;
        std::string in, out;
    } cases[] = {
        {1, 2, "a\xF0\x41", "a?"},  // a four-byte lead with one byte left
        {1, 2, "a\xF0", "a?"},
        {1, 6, "\xE4\xB8\x80\xE4\xB8\x80\x62", "??b"},
        {13, 1,
         std::string("A\x00\x00\xDC"
                     "B\x00",
                     6),
         "A?B"},  // one UTF-16 unit, not one byte
        {20, 1,
         std::string("A\x00\x00\x00\x00\x00\x11\x00"
                     "B\x00\x00\x00",
                     12),
         "A?B"},
        {29, 1, "x\xA3\xC0y", "x?y"},
    };
    for (const Q& c : cases) {
        auto cvt = CharSetCvt::Create(c.from, c.to);
        size_t n = 0;
        const char* q = cvt->FastCvtQues(c.in.data(), c.in.size(), &n);
        ASSERT_TRUE(q) << Hex(c.in);
        EXPECT_EQ(std::string(q, n), c.out) << Hex(c.in);
    }
}

TEST(CharSetCvt, Diagnostics) {
    auto cvt = CharSetCvt::Create(1, 2);
    testing::internal::CaptureStdout();
    cvt->DumpRoundTrip(0x41, 0x41, 0xFFFE);
    cvt->DumpRoundTrip(0x12341, 0x42, 0x43);
    cvt->DumpMapping(0xE9, 0xC3A9);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "0041 -> 0041 -> unknown\n2341 -> 0042 -> 0043\n00e9 -> c3a9\n");
}

// Feeding any input in two pieces cut at any byte, with unconsumed bytes carried over, gives
// the same bytes, stop and error as one call over the whole input.
TEST(CharSetCvt, SplitStreamsMatchOneCall) {
    // Characters to try in every character set; each set keeps those it can encode.
    const char* candidates[] = {
        "a",
        "\n",
        "\xC3\xA9",
        "\xC3\xB1",
        "\xE2\x82\xAC",
        "\xC2\xA5",
        "\xE2\x80\xBE",
        "\xE3\x81\x82",
        "\xE3\x82\xA2",
        "\xEF\xBD\xB1",
        "\xE6\xBC\xA2",
        "\xE5\xAD\x97",
        "\xED\x95\x9C",
        "\xEA\xB8\x80",
        "\xE4\xB8\xAD",
        "\xE7\xB9\x81",
        "\xE2\x84\x96",
        "\xE2\x85\xB0",
        "\xE2\x85\xA0",
        "\xE2\x88\xB5",
        "\xC2\xAC",
        "\xE2\x95\x90",
        "\xEE\x80\x80",
        "\xEE\x8E\xAC",
        "\xEE\x9D\x97",
        "\xF0\x9F\x98\x80",
        "\xCE\xA9",
        "\xD0\x96",
        "\xCE\xAC",
        "\xC5\x91",
        "\xE2\x94\x80",
        "\xEF\xBF\xBD",
        "\xC2\xA0",
    };
    std::vector<std::pair<std::string, std::string>> failures;
    for (int id = 2; id < 38; ++id) {
        std::string utf8;
        for (const char* c : candidates) {
            auto enc = CharSetCvt::Create(1, id);
            enc->ResetStream();
            if (enc->FastCvt(c, std::strlen(c))) utf8 += c;
        }
        auto enc = CharSetCvt::Create(1, id);
        size_t n = 0;
        const char* p = enc->FastCvt(utf8.data(), utf8.size(), &n);
        ASSERT_TRUE(p) << id;
        std::string native(p, n);

        // Each direction, plus a cut-off tail and an ill-formed tail.
        struct Input {
            int from, to;
            std::string bytes;
        };
        std::vector<Input> inputs = {{1, id, utf8},
                                     {1, id, utf8 + "\xE2\x82"},
                                     {1, id,
                                      utf8 + "\xC0\xAF"
                                             "abc"},
                                     {id, 1, native},
                                     {id, 1, native + "\xFF"}};
        for (const Input& in : inputs) {
            auto whole = CharSetCvt::Create(in.from, in.to);
            whole->ResetStream();
            CvtResult one = RunCvt(*whole, in.bytes, 4 * in.bytes.size() + 16);
            for (size_t cut = 1; cut < in.bytes.size(); ++cut) {
                auto split = CharSetCvt::Create(in.from, in.to);
                split->ResetStream();
                CvtResult two = ConvertPieces(*split, in.bytes, {cut});
                if (two.out != one.out || two.consumed != one.consumed || two.err != one.err) {
                    ADD_FAILURE() << in.from << "->" << in.to << " cut " << cut << " of ["
                                  << Hex(in.bytes) << "]: one call [" << Hex(one.out) << "] err "
                                  << one.err << ", pieces [" << Hex(two.out) << "] err " << two.err;
                    break;
                }
            }
        }
    }
}
