// Tests of the Shift-JIS and EUC-JP converters: the published values, the user-defined
// areas, stop positions, and the diagnostics of every double-byte converter.
#include "support/charsetcvtjp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/charsetcvtcp.h"
#include "support/charsettest.h"

TEST(CharSetCvtMultibyte, ShiftJis) {
    Check({
        {4, 1, "\x82\xA0", "\xE3\x81\x82", 0, 2},  // U+3042
        {4, 1, "\xB1", "\xEF\xBD\xB1", 0, 1},      // U+FF71
        {4, 1, "\xF0\x40", "\xEE\x80\x80", 0, 2},  // U+E000
        {4, 1, "\xF0\x7E", "\xEE\x80\xBE", 0, 2},  // U+E03E
        {4, 1, "\xF0\x80", "\xEE\x80\xBF", 0, 2},  // U+E03F
        {4, 1, "\xF9\xFC", "\xEE\x9D\x97", 0, 2},  // U+E757, the end of the area
        {4, 1, "\xFA\x40", "\xE2\x85\xB0", 0, 2},  // U+2170
        {4, 1, "\x5C\x7E\x7F", "\x5C\x7E\x7F", 0, 3},
        {4, 1, "a\x82", "a", I, 1},  // a lead as the last byte
        {4, 1, "\x82\x20", "", U, 0},
        {4, 1, "\xF0\x7F", "", U, 0},
        {1, 4, "\xE2\x85\xB0", "\xFA\x40", 0, 3},  // the IBM code, not the NEC-selected one
        {1, 4, "\xE2\x85\xA0", "\x87\x54", 0, 3},  // NEC row 13 before the IBM extension
        {1, 4, "\xC2\xAC", "\x81\xCA", 0, 2},
        {1, 4, "\xC2\xA5", "\x5C", 0, 2},
        {1, 4, "\xE2\x80\xBE", "\x7E", 0, 3},
        {1, 4, "\x7F", "\x7F", 0, 1},
        {1, 4, "\xEE\x80\x80\xEE\x80\xBE\xEE\x80\xBF\xEE\x9D\x97",
         "\xF0\x40\xF0\x7E\xF0\x80\xF9\xFC", 0, 12},
        {1, 4, "\xEF\xBB\xBF\x61", "a", 0, 4},  // a mark opening the stream is dropped
        {1, 4, "a\xEF\xBB\xBF", "a", U, 1},
        {1, 4, "\xF0\x9F\x98\x80", "", U, 0},  // four-byte forms have no code
        {1, 4, "\xE3\x81", "", I, 0},
    });
    // Two-byte codes need two bytes of output.
    EXPECT_EQ(ConvertOnce(1, 4, "a\xE3\x81\x82", 2), (CvtResult{"a", I, 1}));
    EXPECT_EQ(ConvertOnce(1, 4, "a\xE3\x81\x82", 3), (CvtResult{"a\x82\xA0", 0, 4}));
}

TEST(CharSetCvtMultibyte, EucJp) {
    Check({
        {5, 1, "\xA4\xA2", "\xE3\x81\x82", 0, 2},      // U+3042
        {5, 1, "\x8E\xB1", "\xEF\xBD\xB1", 0, 2},      // U+FF71
        {5, 1, "\xF5\xA1", "\xEE\x80\x80", 0, 2},      // U+E000
        {5, 1, "\x8F\xF5\xA1", "\xEE\x8E\xAC", 0, 3},  // U+E3AC
        {5, 1, "\xA1\xC1", "\xEF\xBD\x9E", 0, 2},      // U+FF5E
        {5, 1, "\xAD\xE2", "\xE2\x84\x96", 0, 2},      // U+2116 in NEC row 13
        {5, 1, "\x8F\xA2\xB7", "\xEF\xBD\x9E", 0, 3},  // JIS X 0212
        {5, 1,
         "a\x7F"
         "b",
         "a", U, 1},  // no DEL
        {5, 1, "a\x8F\xA2", "a", I, 1},
        {5, 1, "\xA4", "", I, 0},
        {5, 1, "\x8E\x2F", "", U, 0},      // no alias of ASCII through 0x8E
        {5, 1, "\x8F\x80\xAF", "", U, 0},  // ... nor through 0x8F
        {5, 1, "\x8F\x41\x41", "", U, 0},
        {1, 5, "\xEE\x8E\xAC", "\x8F\xF5\xA1", 0, 3},
        {1, 5, "\xEE\x80\x80", "\xF5\xA1", 0, 3},
        {1, 5, "\xEE\x9D\x97", "\x8F\xFE\xFE", 0, 3},
        {1, 5, "\xE2\x84\x96", "\xAD\xE2", 0, 3},      // U+2116
        {1, 5, "\xEF\xA3\xB0", "\xA0", 0, 3},          // U+F8F0
        {1, 5, "\xEF\xA3\xB1", "\x8F\x81\x7D", 0, 3},  // U+F8F1: key 0xFD in the 0x8F form
        {1, 5, "\x7F", "", U, 0},
        {1, 5, "\xA7", "", U, 0},  // a stray continuation byte
        {1, 5, "\xEF\xBD\xB1", "\x8E\xB1", 0, 3},
        {1, 5, "\x0A\x20\x41", "\x0A\x20\x41", 0, 3},
    });
    // The 0x8F form of the keys 0xFD-0xFF reads back.
    EXPECT_EQ(ConvertOnce(5, 1, "\x8F\x81\x7D").out, "\xEF\xA3\xB1");
    EXPECT_EQ(ConvertOnce(1, 5, "a\xEE\x8E\xAC", 3), (CvtResult{"a", I, 1}));
    EXPECT_EQ(ConvertOnce(1, 5, "a\xEE\x8E\xAC", 4), (CvtResult{"a\x8F\xF5\xA1", 0, 4}));
}

TEST(CharSetCvtMultibyte, Diagnostics) {
    struct D {
        int from, to;
        unsigned a, b, c;
        const char* mapping;
        const char* roundTrip;
    } cases[] = {
        {4, 1, 0x82A0, 0x3042, 0x82A0, "82a0 -> U+3042\n", "82a0 -> U+3042 -> 82a0\n"},
        {1, 4, 0x3042, 0x82A0, 0xFFFE, "U+3042 -> 82a0\n", "U+3042 -> 82a0 -> unknown\n"},
        {28, 1, 0x80, 0x20AC, 0xFFFE, "0080 -> U+20ac\n", "0080 -> U+20ac -> unknown\n"},
        {1, 29, 0x4E00, 0xA440, 0x4E00, "U+4e00 -> a440\n", "U+4e00 -> a440 -> U+4e00\n"},
        {5, 1, 0xB1, 0xFF71, 0xFFFE, "  8eb1 -> U+ff71\n", "  8eb1 -> U+ff71 -> unknown\n"},
        {5, 1, 0x2237, 0xFF5E, 0xA1C1, "8fa2b7 -> U+ff5e\n", "8fa2b7 -> U+ff5e ->   a1c1\n"},
        {1, 5, 0x3042, 0xA4A2, 0x3042, "U+3042 ->   a4a2\n", "U+3042 ->   a4a2 -> U+3042\n"},
        {1, 5, 0xFF71, 0xB1, 0xFFFE, "U+ff71 ->   8eb1\n", "U+ff71 ->   8eb1 -> unknown\n"},
    };
    for (const D& d : cases) {
        auto cvt = CharSetCvt::Create(d.from, d.to);
        testing::internal::CaptureStdout();
        cvt->DumpMapping(d.a, d.b);
        cvt->DumpRoundTrip(d.a, d.b, d.c);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(d.mapping) + d.roundTrip);
    }
}
