// Path joining, canonical forms, parents and under-root tests for the POSIX and Windows syntaxes.
#include <string>

#include <gtest/gtest.h>

#include "support/pathsys.h"

namespace {

StrPtr View(const char* s) {
    return StrPtr(s, (uint32_t)strlen(s));
}

// What each operation gives on one syntax, for a table of cases.
template <class Path>
struct Ops {
    static std::string FromLocal(const char* root, const char* local) {
        Path p;
        p.SetFromLocal(View(root), View(local));
        return p.Text();
    }
    static std::string FromCanonical(const char* root, const char* canonical) {
        Path p;
        p.SetFromCanonical(View(root), View(canonical));
        return p.Text();
    }
    // The canonical form appended after "//ws", or "false".
    static std::string Canonical(const char* path, const char* root) {
        Path p;
        p.Set(path);
        StrBuf out("//ws");
        if (!p.GetCanonical(View(root), &out)) return "false:" + std::string(out.Text());
        return out.Text();
    }
    // "<path>|<last>" or "top|<path>".
    static std::string Parent(const char* path) {
        Path p;
        p.Set(path);
        StrBuf last("stale");
        bool moved = p.MoveToParent(&last);
        return moved ? std::string(p.Text()) + "|" + last.Text() : "top|" + std::string(p.Text());
    }
    static bool Under(const char* path, const char* root) {
        Path p;
        p.Set(path);
        return p.IsUnderRoot(View(root));
    }
};

struct Case {
    const char* a;
    const char* b;
    const char* want;
};

// Each join row is root, local and expected text, run through PathUNIX::SetFromLocal.
TEST(PathUNIXTest, Joins) {
    using O = Ops<PathUNIX>;
    // On POSIX, ".." removes one name and stops at "/", so "/ws/sub" plus "../../../x" gives "/x".
    // An absolute local path replaces the root. '\' and "C:" are ordinary bytes, and an empty root
    // leaves a relative path as it is.
    const Case local[] = {
        {"/ws", "a/b", "/ws/a/b"},    {"/ws/", "a", "/ws/a"},
        {"/ws/sub", "../x", "/ws/x"}, {"/ws/sub", "../../../x", "/x"},
        {"/ws/sub", "..", "/ws"},     {"/ws", "./a", "/ws/a"},
        {"/ws", ".", "/ws"},          {"/ws", "/abs/x", "/abs/x"},
        {"/ws", "a\\b", "/ws/a\\b"},  {"/ws", "C:x", "/ws/C:x"},
        {"/ws", "", "/ws"},           {"", "a", "a"},
        {"/ws", "..x", "/ws/..x"},
    };
    // The failure message streams both inputs, so a failing row can be found without an index.
    for (const auto& c : local) EXPECT_EQ(O::FromLocal(c.a, c.b), c.want) << c.a << " + " << c.b;

    // A root of "null" or "" leaves the canonical text as it is. On POSIX, '\' in canonical text
    // is kept unchanged.
    const Case canonical[] = {
        {"/ws", "a/b", "/ws/a/b"},
        {"/ws/", "a/b", "/ws/a/b"},
        {"null", "a/b", "a/b"},
        {"", "a\\b", "a\\b"},
    };
    for (const auto& c : canonical)
        EXPECT_EQ(O::FromCanonical(c.a, c.b), c.want) << c.a << " + " << c.b;
}

TEST(PathUNIXTest, CanonicalAndParent) {
    using O = Ops<PathUNIX>;
    // The prefix match is byte-exact and case-sensitive, so "/WS/a" fails under "/ws". A "null"
    // root accepts any path, relative or absolute.
    const Case canonical[] = {
        {"/ws/a/b", "/ws", "//ws/a/b"},
        {"/ws/a", "/ws/", "//ws/a"},
        {"/ws", "/ws", "//ws"},
        {"/ws/a\\b", "/ws", "//ws/a\\b"},
        {"/other/a", "/ws", "false://ws"},
        {"/WS/a", "/ws", "false://ws"},
        {"rel/x", "null", "//ws/rel/x"},
        {"/abs", "null", "//ws/abs"},
    };
    for (const auto& c : canonical) EXPECT_EQ(O::Canonical(c.a, c.b), c.want) << c.a;

    // The second field is unused here. A trailing separator stays on the last name ("/a/b/" gives
    // "/a|b/"). A single relative name leaves an empty path, and "/" and "" cannot move up.
    const Case parent[] = {
        {"/a/b", nullptr, "/a|b"},   {"/a", nullptr, "/|a"},       {"/", nullptr, "top|/"},
        {"/a/b/", nullptr, "/a|b/"}, {"a", nullptr, "|a"},         {"a/b", nullptr, "a|b"},
        {"", nullptr, "top|"},       {"/a\\b", nullptr, "/|a\\b"},
    };
    for (const auto& c : parent) EXPECT_EQ(O::Parent(c.a), c.want) << c.a;
}

// A root matches only on whole names. Bytes are compared exactly, with no case folding, and only
// '/' separates names.
TEST(PathUNIXTest, UnderRootIsExact) {
    using O = Ops<PathUNIX>;
    // When the root ends in '/', something must follow it: "/ws" is not under "/ws/", but "/ws/a"
    // is.
    struct U {
        const char* path;
        const char* root;
        bool want;
    } cases[] = {
        {"/ws/a", "/ws", true},
        {"/ws", "/ws", true},
        {"/ws", "/ws/", false},
        {"/ws/a", "/ws/", true},
        {"/wsx", "/ws", false},
        {"/WS/a", "/ws", false},   // no case folding
        {"/ws\\a", "/ws", false},  // '\' is an ordinary byte
        {"/w\xc3\xa9/a", "/w\xc3\xa9", true},
        {"/w\xc3\xa9/a", "/w\xc3\xa8", false},  // differs only in the last byte of a character
        {"/w\xc3\xa9/a", "/w\xc3", false},      // root ends inside a character
        {"/w\xef\xbc\x8fx", "/w", false},       // a full-width solidus is not a separator
    };
    for (const auto& c : cases)
        EXPECT_EQ(O::Under(c.path, c.root), c.want) << c.path << " in " << c.root;
}

// Each setter gets p both as the target and as an argument. The expected text holds only if the
// argument is read before p is overwritten.
TEST(PathUNIXTest, SettersMayReadTheirOwnText) {
    PathUNIX p;
    p.Set("/ws/sub");
    p.SetFromLocal(p, View("x"));
    EXPECT_STREQ(p.Text(), "/ws/sub/x");
    // The canonical text "/ws/sub/x" is appended to the root "/r" after a '/', giving
    // "/r//ws/sub/x".
    p.SetFromCanonical(View("/r"), p);
    EXPECT_STREQ(p.Text(), "/r//ws/sub/x");
    p.Set("/ws/a");
    // GetCanonical appends to what out already holds. Here p is "/ws/a", and "/a" is added after
    // it, giving "/ws/a/a".
    EXPECT_TRUE(p.GetCanonical(View("/ws"), &p));
    EXPECT_STREQ(p.Text(), "/ws/a/a");
}

// The syntax chosen at run time must follow the POSIX rules. GetOsName says "UNIX", and a '\' in a
// local path stays an ordinary byte.
TEST(PathSysTest, RunTimeSyntaxIsPosix) {
    EXPECT_STREQ(PathSys::GetOsName(), "UNIX");
    std::unique_ptr<PathSys> p;
    // CreateOwned hands the new PathSys to the unique_ptr, which deletes it at the end of the
    // test.
    PathSys::CreateOwned(&p);
    p->SetFromLocal(View("/ws"), View("a\\b"));
    EXPECT_STREQ(p->Text(), "/ws/a\\b");
}

// On NT, both '\' and '/' are accepted in local text, and the output uses '\'. "\x" keeps the
// root's drive. Another drive or a UNC path replaces the root, and ".." stops at "C:\".
TEST(PathNTTest, Joins) {
    using O = Ops<PathNT>;
    const Case local[] = {
        {"C:\\ws", "a\\b", "C:\\ws\\a\\b"},   {"C:\\ws\\sub", "..\\x", "C:\\ws\\x"},
        {"C:\\ws\\sub", "../x", "C:\\ws\\x"}, {"C:\\ws\\sub", "..\\..\\..\\x", "C:\\x"},
        {"C:\\ws", ".\\a", "C:\\ws\\a"},      {"C:\\ws", "\\x", "C:\\x"},
        {"C:\\ws", "D:\\y", "D:\\y"},         {"C:\\ws", "\\\\srv\\share\\x", "\\\\srv\\share\\x"},
        {"C:\\ws\\", "a", "C:\\ws\\a"},       {"\\\\srv\\share", "a", "\\\\srv\\share\\a"},
    };
    for (const auto& c : local) EXPECT_EQ(O::FromLocal(c.a, c.b), c.want) << c.a << " + " << c.b;

    // FromCanonical turns '/' in the canonical part into '\' but keeps the root's own separators:
    // "C:/ws/" plus "a" gives "C:/ws/a".
    const Case canonical[] = {
        {"C:\\ws", "a/b", "C:\\ws\\a\\b"},
        {"C:\\ws\\", "a/b", "C:\\ws\\a\\b"},
        {"C:/ws/", "a", "C:/ws/a"},
        {"null", "a/b", "a\\b"},
        {"", "a/b", "a\\b"},
    };
    for (const auto& c : canonical)
        EXPECT_EQ(O::FromCanonical(c.a, c.b), c.want) << c.a << " + " << c.b;
}

TEST(PathNTTest, CanonicalParentAndUnderRoot) {
    using O = Ops<PathNT>;
    // On NT, the root match ignores ASCII case and accepts either separator, and the canonical
    // output always uses '/': "c:/WS/a" under "C:\ws" gives "//ws/a".
    const Case canonical[] = {
        {"C:\\ws\\a\\b", "C:\\ws", "//ws/a/b"}, {"C:\\ws\\a\\b", "D:\\x", "false://ws"},
        {"c:/WS/a", "C:\\ws", "//ws/a"},        {"C:\\ws\\a", "C:\\ws\\", "//ws/a"},
        {"a\\b", "null", "//ws/a/b"},
    };
    for (const auto& c : canonical) EXPECT_EQ(O::Canonical(c.a, c.b), c.want) << c.a;

    // "C:\" and "\\srv\share" are tops that cannot move up. A trailing '\' stays on the last name,
    // and a '/' path keeps its '/'.
    const Case parent[] = {
        {"C:\\a\\b", nullptr, "C:\\a|b"},
        {"C:\\a", nullptr, "C:\\|a"},
        {"C:\\", nullptr, "top|C:\\"},
        {"C:\\a\\b\\", nullptr, "C:\\a|b\\"},
        {"a", nullptr, "|a"},
        {"", nullptr, "top|"},
        {"\\\\srv\\share\\x", nullptr, "\\\\srv\\share\\|x"},
        {"\\\\srv\\share", nullptr, "top|\\\\srv\\share"},
        {"\\x", nullptr, "\\|x"},
        {"C:/a/b", nullptr, "C:/a|b"},
    };
    for (const auto& c : parent) EXPECT_EQ(O::Parent(c.a), c.want) << c.a;

    // Case is folded for ASCII letters only. "é" and "è" still differ in their last byte, and
    // "C:\ws" does not hold "C:\wsx".
    struct U {
        const char* path;
        const char* root;
        bool want;
    } under[] = {
        {"c:/WS/a", "C:\\ws", true},     {"C:\\wsx", "C:\\ws", false},
        {"C:\\ws", "C:\\ws", true},      {"C:\\ws", "C:\\ws\\", false},
        {"C:\\ws\\a", "C:\\ws\\", true}, {"C:\\w\xc3\xa9\\a", "C:\\w\xc3\xa8", false},
    };
    for (const auto& c : under)
        EXPECT_EQ(O::Under(c.path, c.root), c.want) << c.path << " in " << c.root;
}

// Shift-JIS 0x95 0x5C is one character whose second byte is '\'; stepped in Shift-JIS (4) it is
// never a separator, stepped byte by byte (0) it is. UTF-8 (1) characters compare whole.
TEST(PathNTTest, MultibyteCharactersStayWhole) {
    // charset goes to SetCharSet, and op picks the operation: "parent", "under", or anything else
    // for canonical. For "parent", arg is unused and may be nullptr.
    struct Case {
        uint32_t charset;
        const char* op;
        const char* path;
        const char* arg;
        std::string want;
    } cases[] = {
        {4, "parent",
         "C:\\a\x95\x5c"
         "b",
         nullptr,
         "C:\\|a\x95\x5c"
         "b"},
        {0, "parent",
         "C:\\a\x95\x5c"
         "b",
         nullptr, "C:\\a\x95|b"},
        {4, "parent", "C:\\d\\\x95\x5c", nullptr, "C:\\d|\x95\x5c"},
        {4, "under",
         "C:\\\x95\x5c"
         "x",
         "C:\\\x95\x5c", "false"},
        {0, "under",
         "C:\\\x95\x5c"
         "x",
         "C:\\\x95\x5c", "true"},
        {4, "under", "C:\\\x95\x5c\\x", "C:\\\x95\x5c", "true"},
        {4, "canonical", "C:\\ws\\\x95\x5c\\f", "C:\\ws", "/\x95\x5c/f"},
        {0, "canonical", "C:\\ws\\\x95\x5c\\f", "C:\\ws", "/\x95//f"},
        {1, "under", "C:\\w\xc3\xa9\\a", "C:\\w\xc3\xa8", "false"},
        {1, "under", "C:\\W\xc3\xa9\\a", "c:/w\xc3\xa9", "true"},
        {1, "under", "C:\\w\xc3", "C:\\w\xc3\xa9", "false"},  // path ends inside a character
    };
    for (const auto& c : cases) {
        PathNT p;
        p.SetCharSet(c.charset);
        p.Set(c.path);
        std::string got;
        // Each row is run on a fresh PathNT, so no state carries over from one case to the next.
        if (!strcmp(c.op, "parent")) {
            StrBuf last;
            // The result of MoveToParent is ignored. Only the path and last name it leaves are
            // compared.
            p.MoveToParent(&last);
            got = std::string(p.Text()) + "|" + last.Text();
        } else if (!strcmp(c.op, "under")) {
            got = p.IsUnderRoot(View(c.arg)) ? "true" : "false";
        } else {
            StrBuf out;
            // out starts empty, so want is only the appended text. With charset 0, the byte 0x5C
            // counts as a separator and is written as '/', giving "/\x95//f".
            got = p.GetCanonical(View(c.arg), &out) ? out.Text() : "false";
        }
        EXPECT_EQ(got, c.want) << c.op << " " << c.path << " in charset " << c.charset;
    }
}

}  // namespace
