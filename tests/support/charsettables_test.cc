// Checks every single-byte and double-byte table against this machine's iconv(3) over its
// whole range, in both directions. Where the tables deliberately differ from iconv, the
// difference is listed with its reason; anything else is a mismatch.
#include "support/charsettables.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/charsetcvt.h"
#include "support/charsettest.h"

namespace {

// One iconv descriptor, reset before every conversion.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd);
    }
    bool ok() const { return cd != (iconv_t)-1; }

    // The whole input converted, or nothing when any of it fails.
    std::optional<std::string> operator()(const std::string& in) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char out[64];
        char* ip = const_cast<char*>(in.data());
        size_t il = in.size();
        char* op = out;
        size_t ol = sizeof out;
        if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 || il) return std::nullopt;
        if (iconv(cd, nullptr, nullptr, &op, &ol) == (size_t)-1) return std::nullopt;
        return std::string(out, op);
    }

private:
    iconv_t cd;
};

std::optional<std::string> Ours(CharSetCvt& cvt, const std::string& in) {
    cvt.ResetErr();
    cvt.ResetStream();
    CvtResult r = RunCvt(cvt, in, 64);
    if (r.err || r.consumed != in.size()) return std::nullopt;
    return r.out;
}

std::string Utf8(unsigned v) {
    unsigned char b[4];
    int n = CharSetCvt::EncodeUTF8(v, b);
    return std::string((char*)b, n);
}

unsigned FirstCodePoint(const std::string& utf8) {
    unsigned v = 0;
    if (utf8.empty() ||
        CharSetCvt::DecodeUTF8((const unsigned char*)utf8.data(),
                               (const unsigned char*)utf8.data() + utf8.size(), 4, v) <= 0)
        return 0xFFFFFFFF;
    return v;
}

bool IsPua(unsigned v) {
    return v >= 0xE000 && v <= 0xF8FF;
}
bool IsC1(unsigned v) {
    return v >= 0x80 && v <= 0x9F;
}

struct Table {
    int id;
    const char* iconvName;
    // Inputs (native bytes) or code points where our table deliberately differs from iconv.
    std::function<bool(const std::string& native, unsigned uni)> known;
};

// Native inputs: every byte, every byte pair with a high first byte, and for EUC-JP the
// JIS X 0212 triples.
std::vector<std::string> NativeInputs(int id) {
    std::vector<std::string> in;
    for (int b = 0; b < 256; ++b) in.push_back(std::string(1, (char)b));
    if (id == 4 || id == 5 || id == 27 || id == 28 || id == 29) {
        for (int b1 = 0x80; b1 < 256; ++b1)
            for (int b2 = 0; b2 < 256; ++b2) in.push_back(std::string{(char)b1, (char)b2});
    }
    if (id == 5) {
        for (int b1 = 0xA1; b1 < 0xFF; ++b1)
            for (int b2 = 0xA1; b2 < 0xFF; ++b2)
                in.push_back(std::string{(char)0x8F, (char)b1, (char)b2});
        for (int b2 = 0x60; b2 < 0x80; ++b2)
            in.push_back(std::string{(char)0x8F, (char)0x81, (char)b2});
    }
    return in;
}

std::vector<Table> Tables() {
    auto none = [](const std::string&, unsigned) { return false; };
    // C1 controls are not characters of a code page.
    auto c1 = [](const std::string&, unsigned u) { return IsC1(u); };
    return {
        {7, "CP437", none},
        // Published Mac OS Roman: 0xC6 is U+2206 (glibc: U+0394) and 0xF0 is U+F8FF (glibc:
        // a private-use value of its own).
        {8, "MACINTOSH",
         [](const std::string& n, unsigned u) {
             return n == "\xC6" || n == "\xF0" || u == 0x2206 || u == 0x394 || u == 0xF8FF ||
                    u == 0xE01E;
         }},
        {9, "ISO-8859-15", c1},
        {10, "ISO-8859-5", c1},
        {11, "KOI8-R", none},
        {12, "CP1251", c1},
        {6, "CP1252", c1},
        {30, "CP850", none},
        {31, "CP858", none},
        {32, "CP1253", c1},
        {34, "ISO-8859-7", c1},
        {33, "CP737", none},
        {35, "CP1250", c1},
        {36, "CP852", none},
        {37, "ISO-8859-2", c1},
        // Code page 932: the single bytes 0x80, 0xA0 and 0xFD-0xFF (U+0080, U+F8F0-U+F8F3)
        // that glibc lacks, the yen sign and overline written as 5C and 7E, and no U+2014.
        {4, "CP932",
         [](const std::string& n, unsigned u) {
             return u == 0x80 || (u >= 0xF8F0 && u <= 0xF8F3) || u == 0xA5 || u == 0x203E ||
                    u == 0x2014 ||
                    (n.size() == 1 &&
                     (n[0] == '\x80' || n[0] == '\xA0' || (unsigned char)n[0] >= 0xFD));
         }},
        // eucJP-ms plus the NEC-selected IBM extensions at rows F9-FC and the single keys
        // 0x80, 0xA0, 0xFD-0xFF; every byte from 0x7F up leads a multibyte character (so no
        // DEL and no C1 controls).
        {5, "EUC-JP-MS",
         [](const std::string& n, unsigned u) {
             unsigned b0 = (unsigned char)n[0];
             bool necSelected = n.size() == 2 && b0 >= 0xF9 && b0 <= 0xFC;
             unsigned b1 = n.size() >= 2 ? (unsigned char)n[1] : 0;
             bool singleKeys =
                 n.size() == 2 && b0 == 0x8E && (b1 == 0x80 || b1 == 0xA0 || b1 >= 0xFD);
             bool smallKeys = n.size() == 3 && b0 == 0x8F && b1 == 0x81;
             return u == 0x7F || IsC1(u) || (u >= 0xF8F0 && u <= 0xF8F3) || necSelected ||
                    singleKeys || smallKeys || (n.size() == 1 && b0 >= 0x7F);
         }},
        // The Chinese and Korean code pages have no user-defined area; CP950's lead bytes stop
        // at 0xF9 and the box-drawing characters are written with their F9 codes.
        {28, "CP936", [](const std::string&, unsigned u) { return IsPua(u); }},
        {27, "CP949", [](const std::string&, unsigned u) { return IsPua(u); }},
        {29, "CP950",
         [](const std::string& n, unsigned u) {
             return IsPua(u) || u == 0x80 || (u >= 0x2550 && u <= 0x2570) || n == "\x80";
         }},
    };
}

}  // namespace

TEST(CharSetTables, DecodersAgreeWithIconv) {
    for (const Table& t : Tables()) {
        Iconv ic("UTF-8", t.iconvName);
        ASSERT_TRUE(ic.ok()) << t.iconvName;
        auto cvt = CharSetCvt::Create(t.id, 1);
        int mismatches = 0;
        for (const std::string& in : NativeInputs(t.id)) {
            std::optional<std::string> mine = Ours(*cvt, in), theirs = ic(in);
            if (mine == theirs) continue;
            unsigned u = FirstCodePoint(theirs ? *theirs : mine ? *mine : "");
            if (t.known(in, u)) continue;
            if (++mismatches <= 5)
                ADD_FAILURE() << t.iconvName << " [" << Hex(in) << "]: ours ["
                              << (mine ? Hex(*mine) : "fails") << "], iconv ["
                              << (theirs ? Hex(*theirs) : "fails") << "]";
        }
        EXPECT_EQ(mismatches, 0) << t.iconvName;
    }
}

TEST(CharSetTables, EncodersAgreeWithIconv) {
    for (const Table& t : Tables()) {
        Iconv ic(t.iconvName, "UTF-8");
        ASSERT_TRUE(ic.ok()) << t.iconvName;
        auto cvt = CharSetCvt::Create(1, t.id);
        int mismatches = 0;
        for (unsigned v = 1; v < 0x10000; ++v) {
            if (v >= 0xD800 && v <= 0xDFFF) continue;
            std::string in = Utf8(v);
            std::optional<std::string> mine = Ours(*cvt, in), theirs = ic(in);
            if (v == 0xFEFF)  // dropped at the start of a stream
                continue;
            if (mine == theirs) continue;
            if (t.known(mine ? *mine : theirs ? *theirs : "", v)) continue;
            if (++mismatches <= 5)
                ADD_FAILURE() << t.iconvName << " U+" << std::hex << v << ": ours ["
                              << (mine ? Hex(*mine) : "fails") << "], iconv ["
                              << (theirs ? Hex(*theirs) : "fails") << "]";
        }
        EXPECT_EQ(mismatches, 0) << t.iconvName;
    }
}

TEST(CharSetTables, SortedAndSized) {
    struct Sized {
        const CharSetMapTable& map;
        int count;
    } maps[] = {{CharSetShiftJisDecode, 7887}, {CharSetShiftJisEncode, 7497},
                {CharSetEUCJPDecode, 13671},   {CharSetEUCJPEncode, 13282},
                {CharSetCp936Decode, 21792},   {CharSetCp936Encode, 21792},
                {CharSetCp949Decode, 17048},   {CharSetCp949Encode, 17048},
                {CharSetCp950Decode, 13503},   {CharSetCp950Encode, 13493}};
    for (const Sized& s : maps) {
        EXPECT_EQ(s.map.count, s.count);
        for (int i = 1; i < s.map.count; ++i)
            ASSERT_LT(s.map.entries[i - 1].key, s.map.entries[i].key) << s.count << " at " << i;
    }
    for (const CharSetCodePage& page : CharSetCodePages)
        for (int i = 1; i < page.reverse.count; ++i)
            ASSERT_LT(page.reverse.entries[i - 1].key, page.reverse.entries[i].key);
}
