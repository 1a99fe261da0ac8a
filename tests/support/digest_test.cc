// Digest vectors for MD5, SHA-1 and SHA-256 (hex case, pieces fed in parts) and the random range.
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "support/evpdigest.h"
#include "support/md5digest.h"
#include "support/random.h"

namespace {

// Passes the explicit size, so an embedded NUL, as in the last vector, is hashed instead of ending
// the input.
StrPtr View(const std::string& s) {
    return StrPtr(s.data(), (uint32_t)s.size());
}

struct Vector {
    std::string input;
    const char* md5;
    const char* sha1;
    const char* sha256;
};

// MD5 results are compared in upper-case hex and SHA results in lower-case, matching what each
// digest's hex output gives. A null SHA entry limits that input to MD5.
const Vector kVectors[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215EF0796A20BCAAAE116D3876C664A",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string("\0\xff\n", 3), "DAABAD9DE4C13765BEB6E0A4EA14F25F", nullptr, nullptr},
};

TEST(DigestTest, KnownVectorsWholeAndInPieces) {
    for (const auto& v : kVectors) {
        // Each input is fed in two Update calls, split at the start, the middle and the end, so an
        // empty piece on either side is covered. For example, "abc" is cut at 0, 1 and 3.
        for (size_t cut : {size_t(0), v.input.size() / 2, v.input.size()}) {
            SCOPED_TRACE("input '" + v.input + "' cut " + std::to_string(cut));
            std::string a = v.input.substr(0, cut), b = v.input.substr(cut);

            Md5Digest md5;
            // Update returns how many bytes it consumed, which here is the whole piece.
            EXPECT_EQ(md5.Update(View(a)), a.size());
            md5.Update(View(b));
            EXPECT_EQ(md5.ByteCount(), v.input.size());
            // Seeded with text so FinalHex must replace it; the digest comes back as 32 hex
            // characters.
            StrBuf out("stale");
            EXPECT_STREQ(md5.FinalHex(&out), v.md5);
            EXPECT_EQ(out.Length(), 32u);

            if (!v.sha1) continue;
            Sha1Digest sha1;
            sha1.Update(View(a));
            sha1.Update(View(b));
            unsigned char raw1[Sha1Digest::Size];
            sha1.Final(raw1);
            // Hex reuses the buffer, overwriting the MD5 text checked above.
            Sha1Digest::Hex(raw1, &out);
            EXPECT_STREQ(out.Text(), v.sha1);

            Sha256Digest sha256;
            sha256.Update(View(a));
            sha256.Update(View(b));
            unsigned char raw256[Sha256Digest::Size];
            sha256.Final(raw256);
            Sha256Digest::Hex(raw256, &out);
            EXPECT_STREQ(out.Text(), v.sha256);
        }
    }
}

TEST(DigestTest, Md5CountsEveryPiece) {
    Md5Digest md5;
    md5.Update(StrPtr("abc", 3));
    md5.Update(StrPtr("de", 2));
    // ByteCount sums every piece: 3 + 2 = 5.
    EXPECT_EQ(md5.ByteCount(), 5u);
    StrBuf out;
    EXPECT_STREQ(md5.FinalHex(&out), "AB56B4D92B40713ACC5AF89985D4B786");
}

TEST(RandomTest, StaysInRange) {
    // Indexed directly by the values 1 to 100, so slot 0 stays unused.
    bool seen[101] = {};
    for (int i = 0; i < 5000; ++i) {
        int r = RandomInRange(1, 100);
        ASSERT_GE(r, 1);
        ASSERT_LE(r, 100);
        seen[r] = true;
    }
    int distinct = 0;
    for (bool s : seen) distinct += s;
    EXPECT_GT(distinct, 90);  // a source stuck on one value would show here
    EXPECT_EQ(RandomInRange(7, 7), 7);
    // With the bounds reversed, the low argument is returned as it stands.
    EXPECT_EQ(RandomInRange(9, 3), 9);
    int wide = RandomInRange(INT_MIN, INT_MAX);
    (void)wide;  // the full range must not overflow (checked under the sanitizers)
}

}  // namespace
