// Tests of the CP936, CP949 and CP950 converters: published values, lead bytes, stops.
#include "support/charsetcvtcp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/charsettest.h"

TEST(CharSetCvtMultibyte, ChineseAndKorean) {
    // Each row gives the source id, target id, input, expected output, stop code and input bytes
    // used. Here 1 is UTF-8 and 28, 27 and 29 are the code pages named in the row comments. A lead
    // byte at the very end stops as Incomplete after the "a", so 1 byte is used. A byte-order mark
    // at the start of the stream gives only "a" but counts all 4 bytes as used.
    Check({
        {28, 1, "\x80", "\xE2\x82\xAC", 0, 1},  // CP936: U+20AC
        {1, 28, "\xE2\x82\xAC", "\x80", 0, 3},
        {28, 1, "\xD6\xD0", "\xE4\xB8\xAD", 0, 2},
        {1, 28, "\xE4\xB8\xAD", "\xD6\xD0", 0, 3},
        {28, 1, "\xFF", "", U, 0},
        {27, 1, "\xC9\xA1", "", U, 0},  // CP949: 0xC9 is no lead byte
        {27, 1, "\xB0\xA1", "\xEA\xB0\x80", 0, 2},
        {1, 27, "\xEA\xB0\x80", "\xB0\xA1", 0, 3},
        {29, 1, "\xA4\x40", "\xE4\xB8\x80", 0, 2},  // CP950
        {29, 1, "\xA3\xC0", "", U, 0},
        {29, 1, "\xC7\xA1", "", U, 0},              // no user-defined area
        {1, 29, "\xE2\x95\x90", "\xF9\xF9", 0, 3},  // U+2550
        {1, 29, "\xE2\x95\xAD", "\xF9\xFA", 0, 3},
        {29, 1, "\xA2\xA4", "\xE2\x95\x90", 0, 2},
        {1, 29, "\xEE\x80\x80", "", U, 0},
        {28, 1, "a\x81", "a", I, 1},
        {27, 1, "a\xB0", "a", I, 1},
        {29, 1, "a\xA4", "a", I, 1},
        {1, 28, "\xEF\xBB\xBF\x61", "a", 0, 4},
    });
}

TEST(CharSetCvtMultibyte, LeadBytes) {
    CharSetCvtCp936toUTF8 cp936;
    CharSetCvtCp949toUTF8 cp949;
    CharSetCvtCp950toUTF8 cp950;
    // All 256 byte values are checked against the lead ranges. CP949 leaves out 0xC9 inside its
    // range, and CP950 leaves out 0xC7 and 0xC8, which matches the Untranslatable rows for 0xC9
    // and 0xC7 above.
    for (unsigned b = 0; b < 256; ++b) {
        EXPECT_EQ(cp936.IsLeadByte(b), b >= 0x81 && b <= 0xFE) << b;
        EXPECT_EQ(cp949.IsLeadByte(b), b >= 0x81 && b <= 0xFD && b != 0xC9) << b;
        EXPECT_EQ(cp950.IsLeadByte(b), (b >= 0xA1 && b <= 0xC6) || (b >= 0xC9 && b <= 0xF9)) << b;
    }
}
