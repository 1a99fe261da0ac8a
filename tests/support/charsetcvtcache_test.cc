// Tests of the per-connection converter cache.
#include "support/charsetcvtcache.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

TEST(CharSetCvtCache, MakesOnceAndResetsErrors) {
    CharSetCvtCache cache;
    // FindCvt only looks a converter up and never creates one, so it gives nullptr until GetCvt
    // has made the converter for that pair. After that, GetCvt hands back the same pointer on
    // every call, and each direction gets a converter of its own.
    EXPECT_EQ(cache.FindCvt(1, 4), nullptr);
    CharSetCvt* to = cache.GetCvt(1, 4);
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(cache.GetCvt(1, 4), to);
    CharSetCvt* from = cache.GetCvt(4, 1);
    ASSERT_NE(from, nullptr);
    EXPECT_NE(from, to);
    EXPECT_EQ(cache.FindCvt(4, 1), from);

    // A lead byte of 0xC0 is never allowed in UTF-8, so the 1 to 4 converter stops at once and
    // reports Untranslatable.
    std::string bad = "\xC0\xAF";
    EXPECT_EQ(to->FastCvt(bad.data(), bad.size()), nullptr);
    EXPECT_EQ(to->LastErr(), CharSetCvt::Untranslatable);
    // Looking up a cached converter clears its last error, so the earlier Untranslatable does not
    // leak into its next use.
    EXPECT_EQ(cache.FindCvt(1, 4), to);
    EXPECT_EQ(to->LastErr(), 0);

    // Ids 4 and 5 have no converter between them. A negative id or an unknown one such as 38 also
    // gives nullptr, while a pair of the same id still gets a converter.
    EXPECT_EQ(cache.GetCvt(4, 5), nullptr);
    // Charset 0 ("none") converts nothing either way, and nothing is cached for it.
    for (const auto& [source, target] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{0, 0}}) {
        EXPECT_EQ(cache.GetCvt(source, target), nullptr) << source << " " << target;
        EXPECT_EQ(cache.FindCvt(source, target), nullptr) << source << " " << target;
    }
    EXPECT_EQ(cache.GetCvt(-1, 1), nullptr);
    EXPECT_EQ(cache.FindCvt(1, 38), nullptr);
    EXPECT_NE(cache.GetCvt(1, 1), nullptr);
}
