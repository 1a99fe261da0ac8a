// PathSys and its two syntaxes: PathUNIX, the run-time one, and PathNT, the Windows string logic.
#include "support/pathsys.h"

#include <cstring>

#include "support/charstep.h"
#include "support/filesys.h"

namespace {

// The root text "null" means there is no root: the setters join nothing, and GetCanonical takes
// the path from offset 0. The comparison is exact and case-sensitive, so "NULL" is treated as an
// ordinary root.
bool IsRootNull(const StrPtr& root) {
    return root == "null";
}

// Windows takes either byte as a separator. Callers that step by character pass only the first
// byte of a character, so a trail byte of 0x5C is not tested here.
bool IsNTSep(char c) {
    return c == '\\' || c == '/';
}

// Only ASCII letters are lowered, and bytes of 0x80 and above pass through unchanged. So in
// MatchRoot, non-ASCII letters that differ only in case do not match.
char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

}  // namespace

// The factory returns PathUNIX and nothing else. PathNT has to be built directly.
std::unique_ptr<PathSys> PathSys::Create() {
    return std::make_unique<PathUNIX>();
}

const char* PathSys::GetOsName() {
    return "UNIX";
}

// The addresses are compared as integers. A view that starts inside [Text(), Text()+Size()) is
// copied, for example SetFromLocal(root, *this), because Clear() and Append would otherwise
// overwrite the bytes being read. An empty view, or an object with no buffer, is returned as it
// is.
StrPtr PathSys::Detach(const StrPtr& s, StrBuf& copy) const {
    auto p = reinterpret_cast<uintptr_t>(s.Text());
    auto b = reinterpret_cast<uintptr_t>(Text());
    if (s.Length() && Size() && p >= b && p < b + Size()) {
        copy.Set(s.Text(), s.Length());
        return copy;
    }
    return s;
}

// ---- PathUNIX ----

void PathUNIX::SetFromCanonical(const StrPtr& rootIn, const StrPtr& canonicalIn) {
    StrBuf rootCopy, canonicalCopy;
    // Both inputs must be detached before Clear(), since either one may be a view into this
    // object.
    StrPtr root = Detach(rootIn, rootCopy), canonical = Detach(canonicalIn, canonicalCopy);
    Clear();
    if (!IsRootNull(root)) {
        Append(root);
        // A separator is added only between a non-empty root and its text. Root "/ws" with "a/b"
        // gives "/ws/a/b", and root "/" gives "/a/b" rather than "//a/b". An empty root leaves the
        // canonical text as it is.
        if (root.Length() && root[root.Length() - 1] != '/') Extend('/');
    }
    Append(canonical);
}

void PathUNIX::SetFromLocal(const StrPtr& rootIn, const StrPtr& localIn) {
    StrBuf rootCopy, localCopy;
    StrPtr root = Detach(rootIn, rootCopy), local = Detach(localIn, localCopy);
    Clear();
    const char* l = local.Text();
    const char* end = local.End();
    // A local path that starts with '/' ignores the root and is copied whole below. An empty local
    // path resolves to the root itself.
    if (l == end || *l != '/') {
        Append(root);
        // Matches `dots` only as a whole component, meaning it is followed by the end or by '/',
        // and also consumes that '/'. So "..x" is not taken as "..".
        auto leading = [&](const char* dots, uint32_t n) {
            if ((uint32_t)(end - l) < n || std::memcmp(l, dots, n)) return false;
            if (l + n != end && l[n] != '/') return false;
            l += n;
            if (l != end) ++l;
            return true;
        };
        while (leading("..", 2)) MoveToParent(nullptr);
        // Only one leading "." is dropped. In "././x" the second "./" stays in the path.
        leading(".", 1);
        // The '/' is added only when text follows, so "." resolves to the root with no trailing
        // separator.
        if (Length() && Text()[Length() - 1] != '/' && l != end) Extend('/');
    }
    Append(l, (uint32_t)(end - l));
}

bool PathUNIX::MatchRoot(const StrPtr& root, uint32_t* matched) const {
    uint32_t n = root.Length();
    // This is a plain byte-prefix test. An empty root matches any path up to this point.
    if (Length() < n || (n && std::memcmp(Text(), root.Text(), n))) return false;
    *matched = n;
    // The boundary test stops root "/ws" from matching "/wsx/a". Note that `matched` has already
    // been written even when this returns false.
    return n == Length() || Text()[n] == '/' || (n && root[n - 1] == '/');
}

bool PathUNIX::IsUnderRoot(const StrPtr& root) {
    uint32_t matched;
    return MatchRoot(root, &matched);
}

bool PathUNIX::GetCanonical(const StrPtr& root, StrBuf* out) {
    uint32_t from = 0;
    if (!IsRootNull(root) && !MatchRoot(root, &from)) return false;
    StrBuf copy;
    StrPtr self = *this;
    // Writing into ourselves: the bytes are copied first, because appending to `out` would change
    // the buffer that `self` views.
    if (out == this) {
        copy.Set(Text(), Length());
        self = copy;
    }
    StrPtr rest(self.Text() + from, self.Length() - from);
    // Root "/ws" with path "/ws/a" leaves "/a". Root "/ws/" leaves "a", which becomes "/a". When
    // the path equals the root, nothing is appended and the result is still true.
    if (rest.Length() && rest[0] != '/') out->Extend('/');
    out->Append(rest);
    return true;
}

bool PathUNIX::MoveToParent(StrBuf* last) {
    // A leading '/' is the top and is never removed. Example: "/a" gives "/" with last "a", and
    // "/" returns false.
    uint32_t prefix = (Length() && Text()[0] == '/') ? 1 : 0;
    if (Length() <= prefix) {
        if (last) last->Clear();
        return false;
    }
    // The last separator, or the one before it when the path ends in a separator.
    uint32_t end = Length();
    if (Text()[end - 1] == '/') --end;
    uint32_t cut = prefix, from = prefix;
    for (uint32_t i = end; i > prefix; --i) {
        if (Text()[i - 1] == '/') {
            cut = i - 1;
            from = i;
            break;
        }
    }
    // `last` runs to the real end, so "a/b/" gives the path "a" and last "b/".
    if (last) last->Set(Text() + from, Length() - from);
    SetLength(cut);
    return true;
}

// ---- PathNT ----

PathNT::PathNT() : stepCharset((uint32_t)FileSys::FileCharset()) {}

void PathNT::SetFromCanonical(const StrPtr& rootIn, const StrPtr& canonicalIn) {
    StrBuf rootCopy, canonicalCopy;
    StrPtr root = Detach(rootIn, rootCopy), canonical = Detach(canonicalIn, canonicalCopy);
    Clear();
    if (!IsRootNull(root)) {
        Append(root);
        if (root.Length() && !IsNTSep(root[root.Length() - 1])) Extend('\\');
    }
    // Only the canonical part is converted. The root keeps whatever separators it had.
    uint32_t start = Length();
    Append(canonical);
    // '/' never occurs inside a multibyte character, so a byte scan is exact here.
    for (uint32_t i = start; i < Length(); ++i)
        if (Value()[i] == '/') Value()[i] = '\\';
}

void PathNT::SetFromLocal(const StrPtr& rootIn, const StrPtr& localIn) {
    StrBuf rootCopy, localCopy;
    StrPtr root = Detach(rootIn, rootCopy), local = Detach(localIn, localCopy);
    Clear();
    const char* l = local.Text();
    const char* end = local.End();
    const char* r = root.Text();
    const char* rend = root.End();
    // A drive in the local path is copied first. Otherwise, unless the local path is a UNC name,
    // the root's drive is copied and skipped over in the root. Example: root "C:\ws" with local
    // "\x" gives "C:\x".
    if (end - l >= 2 && l[1] == ':') {
        Append(l, 2);
        l += 2;
    } else if (!(end - l >= 2 && l[0] == '\\' && l[1] == '\\') && rend - r >= 2 && r[1] == ':') {
        Append(r, 2);
        r += 2;
    }
    if (l == end || !IsNTSep(*l)) {
        Append(r, (uint32_t)(rend - r));
        // This is the same whole-component test as in PathUNIX, but either separator ends a
        // component. Each ".." pops through PathNT::MoveToParent, which stops at the drive or
        // share.
        auto leading = [&](const char* dots, uint32_t n) {
            if ((uint32_t)(end - l) < n || std::memcmp(l, dots, n)) return false;
            if (l + n != end && !IsNTSep(l[n])) return false;
            l += n;
            if (l != end) ++l;
            return true;
        };
        while (leading("..", 2)) MoveToParent(nullptr);
        leading(".", 1);
        if (Length() && !IsNTSep(Text()[Length() - 1]) && l != end) Extend('\\');
    }
    Append(l, (uint32_t)(end - l));
}

uint32_t PathNT::RootPartLength() const {
    const char* s = Text();
    const char* end = s + Length();
    // "C:\x" gives 3 and "C:x" gives 2. The drive is recognised by ':' as the second byte.
    if (end - s >= 2 && s[1] == ':') return (end - s >= 3 && IsNTSep(s[2])) ? 3 : 2;
    if (end - s >= 2 && IsNTSep(s[0]) && IsNTSep(s[1])) {
        // "\\server\share" and one separator after it.
        const char* p = s + 2;
        auto step = CharStep::Create(p, end, (int)stepCharset);
        // Example: "\\srv\share\x" gives the length of "\\srv\share\". If the separator after the
        // share is missing, the length is the whole string.
        for (int part = 0; part < 2 && p < end; ++part) {
            while (p < end && !IsNTSep(*p)) p = step->Next();
            if (p < end) p = step->Next();
        }
        return (uint32_t)(p - s);
    }
    return 0;
}

bool PathNT::MoveToParent(StrBuf* last) {
    const char* s = Text();
    const char* end = s + Length();
    const char* p = s + RootPartLength();
    // One separator after the root part also stays at the top. So "\a" keeps "\", and "C:\a" keeps
    // "C:\".
    if (p < end && IsNTSep(*p)) ++p;
    const char* prefix = p;
    if (p == end) {
        if (last) last->Clear();
        return false;
    }
    // Separators found at character starts: the last one, and the one before it.
    auto step = CharStep::Create(p, end, (int)stepCharset);
    const char* lastSep = nullptr;
    const char* prevSep = nullptr;
    const char* lastChar = p;
    while (p < end) {
        if (IsNTSep(*p)) {
            prevSep = lastSep;
            lastSep = p;
        }
        lastChar = p;
        p = step->Next();
    }
    // A trailing separator is skipped in favour of the one before it. "C:\a\b\" gives "C:\a" with
    // last "b\". With no separator after the prefix, "C:\a" gives "C:\" with last "a".
    const char* sep = (lastSep && lastSep == lastChar) ? prevSep : lastSep;
    const char* from = sep ? sep + 1 : prefix;
    const char* cut = sep ? sep : prefix;
    if (last) last->Set(from, (uint32_t)(end - from));
    SetLength((uint32_t)(cut - s));
    return true;
}

bool PathNT::MatchRoot(const StrPtr& root, uint32_t* matched) const {
    const char* p = Text();
    const char* pend = p + Length();
    const char* r = root.Text();
    const char* rend = root.End();
    auto pathStep = CharStep::Create(p, pend, (int)stepCharset);
    auto rootStep = CharStep::Create(r, rend, (int)stepCharset);
    bool rootEndsInSep = false;
    while (r < rend) {
        if (p == pend) return false;
        const char* pn = pathStep->Next();
        const char* rn = rootStep->Next();
        // Single-byte characters compare with folded case, and any separator equals any other.
        // Multibyte characters must have the same length and the same bytes.
        if (pn - p == 1 && rn - r == 1) {
            if (!(IsNTSep(*p) && IsNTSep(*r)) && FoldAscii(*p) != FoldAscii(*r)) return false;
        } else if (pn - p != rn - r || std::memcmp(p, r, (size_t)(pn - p))) {
            return false;
        }
        // This remembers whether the root ended in a separator. Root "C:\ws\" then matches
        // "C:\ws\x", while root "C:\ws" is refused for "C:\wsx" by the test below.
        rootEndsInSep = rn - r == 1 && IsNTSep(*r);
        p = pn;
        r = rn;
    }
    *matched = (uint32_t)(p - Text());
    return p == pend || IsNTSep(*p) || rootEndsInSep;
}

bool PathNT::IsUnderRoot(const StrPtr& root) {
    uint32_t matched;
    return MatchRoot(root, &matched);
}

bool PathNT::GetCanonical(const StrPtr& root, StrBuf* out) {
    uint32_t from = 0;
    if (!IsRootNull(root) && !MatchRoot(root, &from)) return false;
    StrBuf copy;
    StrPtr self = *this;
    if (out == this) {
        copy.Set(Text(), Length());
        self = copy;
    }
    const char* p = self.Text() + from;
    const char* end = self.End();
    // Root "C:\ws" with path "C:\ws\a\b" leaves "\a\b", which becomes "/a/b". A rest that does not
    // start with a separator gets a '/' first.
    if (p < end && !IsNTSep(*p)) out->Extend('/');
    // Only a '\' that is a whole character is a separator to turn into '/'.
    auto step = CharStep::Create(p, end, (int)stepCharset);
    while (p < end) {
        const char* n = step->Next();
        if (n - p == 1 && *p == '\\')
            out->Extend('/');
        else
            out->Append(p, (uint32_t)(n - p));
        p = n;
    }
    return true;
}
