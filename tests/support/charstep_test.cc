// Tests of the character steppers: widths by lead byte, the NUL rule, and the end bound.
#include "support/charstep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/charsetcvt.h"

namespace {

// The offsets a stepper visits from the start of s to its end.
std::vector<size_t> Steps(std::unique_ptr<CharStep> step, const std::string& s) {
    // The pointer returned by each Next is recorded until it reaches the end. After s.size() steps
    // the loop stops, so a stepper that never moves forward cannot hang the test.
    std::vector<size_t> at;
    const char* end = s.data() + s.size();
    while (step->Ptr() < end) {
        const char* p = step->Next();
        at.push_back((size_t)(p - s.data()));
        if (at.size() > s.size()) break;
    }
    return at;
}

std::vector<size_t> StepsFor(int charset, const std::string& s) {
    return Steps(CharStep::Create(s.data(), s.data() + s.size(), charset), s);
}

}  // namespace

TEST(CharStep, WidthsByCharset) {
    using V = std::vector<size_t>;
    // UTF-8 widths follow the lead byte, giving 1, 2, 3 and 4 bytes. A stray 0xFF moves only one
    // byte, which gives the offsets 1, 3, 6, 10, 11 and 12.
    EXPECT_EQ(StepsFor(1,
                       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF"
                       "b"),
              (V{1, 3, 6, 10, 11, 12}));
    // The leads 0xF8 and 0xFC step five and six bytes, so the offsets are 5 and then 11.
    EXPECT_EQ(StepsFor(1, std::string("\xF8\x88\x80\x80\x80\xFC\x84\x80\x80\x80\x80", 11)),
              (V{5, 11}));
    // For Shift-JIS, 0x82, 0xE0 and 0xF0 each lead two bytes, while 0xB1 stands alone.
    EXPECT_EQ(StepsFor(4, "a\x82\xA0\xB1\xE0\x40\xF0\x40"), (V{1, 3, 4, 6, 7, 8}));
    // For EUC-JP, 0xA4 and 0x8E lead two bytes and 0x8F leads three.
    EXPECT_EQ(StepsFor(5,
                       "a\xA4\xA2\x8E\xB1\x8F\xA2\xB7"
                       "b"),
              (V{1, 3, 5, 8, 9}));
    // For CP949, 0xC9 is not a lead byte, so C9 and 61 step one byte each.
    EXPECT_EQ(StepsFor(27, "\xB0\xA1\xC9\x61"), (V{2, 3, 4}));
    // CP936 and CP950 have no stepper of their own in the factory.
    EXPECT_EQ(StepsFor(28, "\xD6\xD0"), (V{1, 2}));
    EXPECT_EQ(StepsFor(29, "\xA4\x40"), (V{1, 2}));
    // Charset 0 steps one byte at a time.
    EXPECT_EQ(StepsFor(0, "ab"), (V{1, 2}));
}

TEST(CharStep, NulAfterLeadAndEndOfBuffer) {
    using V = std::vector<size_t>;
    // A NUL after a lead byte is never swallowed. The lead takes one step alone, then the NUL and
    // the "a" take one step each.
    EXPECT_EQ(StepsFor(4, std::string("\x82\0a", 3)), (V{1, 2, 3}));
    EXPECT_EQ(StepsFor(5, std::string("\x8F\0a", 3)), (V{1, 2, 3}));
    // The three-byte 0x8F form stops before the NUL, taking the two bytes 8F A2 as one step.
    EXPECT_EQ(StepsFor(5, std::string("\x8F\xA2\0", 3)), (V{2, 3}));
    EXPECT_EQ(StepsFor(27, std::string("\xB0\0", 2)), (V{1, 2}));
    // A lead byte at the end never steps past it.
    EXPECT_EQ(StepsFor(1, "a\xF0"), (V{1, 2}));
    // A sequence cut short by the end of the buffer steps only to the end, never past it.
    EXPECT_EQ(StepsFor(1, "\xE2\x82"), (V{2}));
    EXPECT_EQ(StepsFor(4, "\x82"), (V{1}));
    EXPECT_EQ(StepsFor(5, "\x8F\xA2"), (V{2}));
    EXPECT_EQ(StepsFor(27, "\xB0"), (V{1}));
    std::string s = "\xF0";
    auto step = CharStep::Create(s.data(), s.data() + 1, 1);
    // Once the stepper reaches the end, every later Next keeps returning the end pointer.
    EXPECT_EQ(step->Next(), s.data() + 1);
    EXPECT_EQ(step->Next(), s.data() + 1);
}

TEST(CharStep, ConvertersGiveTheirSourceStepper) {
    using V = std::vector<size_t>;
    std::string cn = "\xD6\xD0\x61";
    // NewCharStep steps by the converter's source charset. So the CP936 converter steps two bytes
    // at once, while CharStep::Create(28) on its own goes byte by byte.
    auto cp936 = CharSetCvt::Create(28, 1);
    EXPECT_EQ(Steps(cp936->NewCharStep(cn.data(), cn.data() + cn.size()), cn), (V{2, 3}));
    std::string sj = "\x82\xA0\x61";
    auto fromSjis = CharSetCvt::Create(4, 1);
    EXPECT_EQ(Steps(fromSjis->NewCharStep(sj.data(), sj.data() + sj.size()), sj), (V{2, 3}));
    auto toSjis = CharSetCvt::Create(1, 4);  // source UTF-8
    std::string u = "\xE3\x81\x82\x61";
    EXPECT_EQ(Steps(toSjis->NewCharStep(u.data(), u.data() + u.size()), u), (V{3, 4}));
    // The source of id 2 steps one byte at a time, even over UTF-8 bytes.
    auto latin = CharSetCvt::Create(2, 1);
    EXPECT_EQ(Steps(latin->NewCharStep(u.data(), u.data() + u.size()), u), (V{1, 2, 3, 4}));
}
