// The password scrambler: the shared AES-128 block vectors (also read by the stand-in server),
// raw and hex input, unscrambling, buffers of several blocks, XorHex and every size refusal.
#include "support/mangler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/error.h"

namespace {

// One line of the vectors file: the key, the input as hex digits and the expected hex output,
// separated by blanks.
struct Vector {
    std::string key, input, expected;
};

// Blank and '#' lines are skipped; a missing file yields no vectors, which the size check in
// SharedVectors then reports.
std::vector<Vector> ReadVectors() {
    std::ifstream in(Z8_SOURCE_DIR "/tests/vectors/mangler.txt");
    std::vector<Vector> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Vector v;
        fields >> v.key >> v.input >> v.expected;
        out.push_back(v);
    }
    return out;
}

std::string Render(const Error& e) {
    StrBuf out;
    e.Fmt(out);
    return std::string(out.Text(), out.Length());
}

StrPtr View(const std::string& s) {
    return StrPtr(s.data(), (uint32_t)s.size());
}

std::string Text(const StrBuf& b) {
    return std::string(b.Text(), b.Length());
}

// With isHex true each input is 32 hex digits, one 16-byte block.
TEST(Mangler, SharedVectors) {
    std::vector<Vector> vectors = ReadVectors();
    ASSERT_EQ(vectors.size(), 3u);
    Mangler m;
    for (const Vector& v : vectors) {
        Error e;
        StrBuf out;
        m.ScrambleBlock(View(v.input), View(v.key), out, Mangler::Scramble, true, &e);
        EXPECT_FALSE(e.Test()) << Render(e);
        EXPECT_EQ(Text(out), v.expected) << v.key;

        // Lower-case hex digits are accepted too.
        std::string lower = v.input;
        for (char& c : lower) c = (char)std::tolower((unsigned char)c);
        // out is reused, so matching the expected text again also shows that the result replaces
        // what out held.
        m.ScrambleBlock(View(lower), View(v.key), out, Mangler::Scramble, true, &e);
        EXPECT_EQ(Text(out), v.expected) << v.key;
    }
}

TEST(Mangler, RawInputIsZeroPadded) {
    // The second shared vector is "password" padded with zeros under the key "secret".
    Mangler m;
    Error e;
    StrBuf out;
    m.ScrambleBlock(StrPtr("password", 8), StrPtr("secret", 6), out, Mangler::Scramble, false, &e);
    EXPECT_EQ(Text(out), "EC16882F9FD3A59077FAE786FC46A233");

    StrBuf back;
    // Unscrambling the raw output drops the zero padding and gives back the 8 original bytes.
    m.ScrambleBlock(out, StrPtr("secret", 6), back, Mangler::Unscramble, false, &e);
    EXPECT_EQ(Text(back), "password");

    // Only the key's first 16 bytes count.
    StrBuf a, b;
    m.ScrambleBlock(StrPtr("x", 1), StrPtr("0123456789ABCDEF", 16), a, Mangler::Scramble, false,
                    &e);
    m.ScrambleBlock(StrPtr("x", 1), StrPtr("0123456789ABCDEFtail", 20), b, Mangler::Scramble, false,
                    &e);
    EXPECT_EQ(Text(a), Text(b));
    EXPECT_FALSE(e.Test());

    // Unscrambling nothing gives nothing.
    m.ScrambleBlock(StrPtr("", 0), StrPtr("k", 1), out, Mangler::Unscramble, false, &e);
    EXPECT_EQ(out.Length(), 0u);
    EXPECT_FALSE(e.Test());
}

TEST(Mangler, RefusesWrongSizes) {
    // notHex has the right length, 32 characters, but its last is G, so only the digit check can
    // refuse it.
    const std::string hex31(31, 'A'), hex33(33, 'A'), notHex = std::string(31, 'A') + "G";
    const std::string raw17(17, 'x');
    struct Case {
        std::string input;
        int direction;
        bool isHex;
    } cases[] = {
        {raw17, Mangler::Scramble, false},    {hex31, Mangler::Scramble, true},
        {hex33, Mangler::Scramble, true},     {notHex, Mangler::Scramble, true},
        {"", Mangler::Scramble, true},        {hex31, Mangler::Unscramble, false},
        {notHex, Mangler::Unscramble, false}, {std::string(32, 'A'), 7, true},
    };
    Mangler m;
    for (const auto& c : cases) {
        Error e;
        StrBuf out;
        m.ScrambleBlock(View(c.input), StrPtr("key", 3), out, c.direction, c.isHex, &e);
        EXPECT_EQ(Render(e), "Bad parameters passed to mangler!") << c.input;
        EXPECT_EQ(e.GetSeverity(), E_FATAL);
    }
}

TEST(Mangler, Buffers) {
    Mangler m;
    Error e;
    StrBuf first, second, all;
    // 19 bytes: ScrambleBuffer cuts them into 16 and 3, scrambles each as a raw block and joins
    // the outputs, as the comparison with first and second shows.
    std::string text = "0123456789abcdefXYZ";  // a whole block and a short one
    m.ScrambleBlock(StrPtr(text.data(), 16), StrPtr("k", 1), first, Mangler::Scramble, false, &e);
    m.ScrambleBlock(StrPtr(text.data() + 16, 3), StrPtr("k", 1), second, Mangler::Scramble, false,
                    &e);
    m.ScrambleBuffer(View(text), StrPtr("k", 1), all, &e);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(Text(all), Text(first) + Text(second));

    // all still holds the earlier result, so an empty length also shows the buffer is replaced.
    m.ScrambleBuffer(StrPtr("", 0), StrPtr("k", 1), all, &e);
    EXPECT_EQ(all.Length(), 0u);
}

TEST(Mangler, XorHex) {
    Error e;
    // Each byte pair is XORed: 00^FF gives FF and 11^FF gives EE; the second half XORs with zeros
    // and only turns the lower-case letters upper case.
    StrBuf a("00112233445566778899aabbccddeeff");
    Mangler::XorHex(a, StrPtr("FFFFFFFFFFFFFFFF0000000000000000", 32), &e);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(Text(a), "FFEEDDCCBBAA99888899AABBCCDDEEFF");

    struct Case {
        const char* a;
        const char* b;
    } bad[] = {
        {"00", "FFFFFFFFFFFFFFFF0000000000000000"},
        {"00112233445566778899AABBCCDDEEFF", "FFFF"},
        {"00112233445566778899AABBCCDDEEFZ", "FFFFFFFFFFFFFFFF0000000000000000"},
    };
    // A short first or second operand, or a non-hex Z, is refused, and the first operand is left
    // untouched.
    for (const auto& c : bad) {
        Error e2;
        StrBuf x(c.a);
        Mangler::XorHex(x, StrPtr(c.b, (uint32_t)std::strlen(c.b)), &e2);
        EXPECT_EQ(Render(e2), "Bad parameters passed to mangler!");
        EXPECT_EQ(Text(x), c.a);  // left as it was
    }
}

}  // namespace
