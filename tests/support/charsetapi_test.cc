// Tests of the character-set ids, names and discovery from code pages and locale codesets.
#include "support/charsetapi.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

TEST(CharSetApi, NamesAndIds) {
    // Ids run from 0 to 37, and `expected` is indexed by id. Each Name must round-trip through
    // Lookup.
    EXPECT_EQ(CharSetApi::CharSetCount, 38);
    const char* expected[] = {"none",        "utf8",          "iso8859-1",
                              "utf16-nobom", "shiftjis",      "eucjp",
                              "winansi",     "winoem",        "macosroman",
                              "iso8859-15",  "iso8859-5",     "koi8-r",
                              "cp1251",      "utf16le",       "utf16be",
                              "utf16le-bom", "utf16be-bom",   "utf16",
                              "utf8-bom",    "utf32-nobom",   "utf32le",
                              "utf32be",     "utf32le-bom",   "utf32be-bom",
                              "utf32",       "utf8unchecked", "utf8unchecked-bom",
                              "cp949",       "cp936",         "cp950",
                              "cp850",       "cp858",         "cp1253",
                              "cp737",       "iso8859-7",     "cp1250",
                              "cp852",       "iso8859-2"};
    for (int id = 0; id < 38; ++id) {
        EXPECT_STREQ(CharSetApi::Name(id), expected[id]);
        EXPECT_EQ(CharSetApi::Lookup(expected[id]), id);
        // Ids 1, 3 and 13 to 26 are Unicode: utf8, utf16-nobom, and every name from utf16le
        // through utf8unchecked-bom. Every other id, 0 included, is not.
        bool unicode = id == 1 || id == 3 || (id >= 13 && id <= 26);
        EXPECT_EQ(CharSetApi::IsUnicode(id), unicode) << id;
    }
    // Name gives nullptr just outside the range on either side.
    EXPECT_EQ(CharSetApi::Name(-1), nullptr);
    EXPECT_EQ(CharSetApi::Name(38), nullptr);
    // Lookup matches names exactly. "UTF8" fails even though "utf8" is id 1.
    EXPECT_EQ(CharSetApi::Lookup("UTF8"), -1);
    EXPECT_EQ(CharSetApi::Lookup("nosuch"), -1);
    // "auto" resolves to whatever Discover finds for the current locale, so this holds under any
    // locale.
    EXPECT_EQ(CharSetApi::Lookup("auto"), CharSetApi::Discover());
}

TEST(CharSetApi, CodePagesAndCodesets) {
    struct Case {
        int codePage;
        int id;
    } cases[] = {{437, 7},    {737, -1},  {850, 30},  {852, 36},   {858, 31},   {932, 4},
                 {936, 28},   {949, 27},  {950, 29},  {1200, 15},  {1201, 16},  {1250, 35},
                 {1251, 12},  {1252, 6},  {1253, 32}, {10000, 8},  {12000, 22}, {12001, 23},
                 {20866, 11}, {20932, 5}, {28591, 2}, {28592, 37}, {28595, 10}, {28597, 34},
                 {28605, 9},  {65001, 1}, {0, -1}};
    for (const Case& c : cases) EXPECT_EQ(CharSetApi::FromCodePage(c.codePage), c.id) << c.codePage;

    struct Name {
        const char* codeset;
        int id;
    } names[] = {{"UTF-8", 1},      {"utf8", 1},        {"ANSI_X3.4-1968", -1},
                 {"ISO-8859-1", 2}, {"ISO-8859-15", 9}, {"KOI8-R", 11},
                 {"EUC-JP", 5},     {"SHIFT_JIS", 4},   {"GBK", 28},
                 {"BIG5", 29},      {"EUC-KR", 27},     {"CP1252", 6},
                 {"IBM437", 7},     {"CP737", -1},      {"", -1},
                 {nullptr, -1}};
    // Prints "null" in place of a null codeset, since streaming a null char pointer is undefined.
    for (const Name& n : names)
        EXPECT_EQ(CharSetApi::FromCodeset(n.codeset), n.id) << (n.codeset ? n.codeset : "null");
}

// Discovery follows the locale as it changes, back and forth, in the same thread.
TEST(CharSetApi, DiscoverFollowsTheLocale) {
    // The name is copied because the string that setlocale returns may be overwritten by the
    // setlocale calls below.
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    // Two rounds with two calls each: a result kept from an earlier locale would show up as a
    // wrong second call or a wrong second round.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(std::setlocale(LC_CTYPE, "C.UTF-8"));
        EXPECT_EQ(CharSetApi::Discover(), 1);
        EXPECT_EQ(CharSetApi::Discover(), 1);
        ASSERT_TRUE(std::setlocale(LC_CTYPE, "C"));
        EXPECT_EQ(CharSetApi::Discover(), -1);
        EXPECT_EQ(CharSetApi::Discover(), -1);
    }
    // Restores the caller's LC_CTYPE so later tests in the process see the locale they started
    // with.
    std::setlocale(LC_CTYPE, saved.c_str());
}
