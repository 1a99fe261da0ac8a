// Ignore: reading ignore files into rules, the rule list for a directory (rebuilt only when the
// directory change can bring other ignore files into play), and the decision for one path.
#include "map/ignore.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "map/maptable.h"
#include "support/casemode.h"
#include "support/debugout.h"
#include "support/error.h"
#include "support/filesys.h"
#include "support/msgdb.h"
#include "support/pathconfinement.h"
#include "support/strutil.h"
#include "support/tunables.h"

namespace {

constexpr char kFileMarker[] = "#FILE ";
constexpr char kLineMarker[] = "#LINE ";
constexpr char kSenseless[] = "### SENSELESS JUXTAPOSITION ";
constexpr char kDefaults[] = "#FILE - defaults";
constexpr char kRootMarkerLine[] = "**/.z8root";
// The work of a search for a line's text in a path, besides a unit for every four bytes of the
// path (measured: some 25 ns for a path of a few dozen bytes).
constexpr long long kSearchWork = 48;

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

bool Contains(const StrPtr& text, const char* what) {
    const size_t n = strlen(what);
    if (text.Length() < n) return false;
    for (uint32_t i = 0; i + n <= text.Length(); ++i)
        if (!memcmp(text.Text() + i, what, n)) return true;
    return false;
}

bool EndsWith(const StrPtr& text, const char* what) {
    const size_t n = strlen(what);
    return text.Length() >= n && !memcmp(text.End() - n, what, n);
}

// Equal texts under the process-wide case mode.
bool SameText(const char* a, const char* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (!StrUtil::EqualChar((unsigned char)a[i], (unsigned char)b[i])) return false;
    return true;
}

// Whether dir is root or lies below it (whole components).
bool AtOrBelow(const StrPtr& dir, const StrPtr& root) {
    const uint32_t n = root.Length();
    if (dir.Length() < n || !SameText(dir.Text(), root.Text(), n)) return false;
    return dir.Length() == n || (n && root[n - 1] == '/') || dir[n] == '/';
}

// The length of the directory holding the first n bytes of path (trailing separators ignored):
// the path up to the separators before its last name; false at the top or for a bare name.
bool ParentLength(const char* path, uint32_t n, uint32_t& out) {
    uint32_t end = n;
    while (end > 1 && path[end - 1] == '/') --end;
    uint32_t slash = end;
    while (slash > 0 && path[slash - 1] != '/') --slash;
    if (slash == 0 || end <= 1) return false;
    uint32_t keep = slash - 1;
    while (keep > 1 && path[keep - 1] == '/') --keep;
    out = keep ? keep : 1;
    return true;
}

bool Parent(const StrPtr& path, StrBuf& out) {
    uint32_t n = 0;
    if (!ParentLength(path.Text(), path.Length(), n)) return false;
    out.Set(path.Text(), n);
    return true;
}

// dir + '/' + name; a name in no directory stands alone.
void JoinName(const StrPtr& dir, const StrPtr& name, StrBuf& out) {
    out.Set(dir);
    if (dir.Length() && dir[dir.Length() - 1] != '/') out.Extend('/');
    out.Append(name);
}

// The ignore file a "#FILE" marker names.
StrPtr FileName(const IgnoreRule* file) {
    if (!file) return StrPtr();
    const StrPtr& text = file->pattern.Text();
    return StrPtr(text.Text() + 6, text.Length() - 6);
}

// A pattern of an ignore file with the file's directory before it, as traces show it.
void FullPattern(const IgnoreRule* file, const IgnoreRule& rule, StrBuf& out) {
    out.Clear();
    if (file && file->literal.Length()) {
        out.Set(file->literal);
        if (file->literal[file->literal.Length() - 1] != '/') out.Extend('/');
    }
    out.Append(rule.pattern.Text());
}

void ReplaceDoubleStars(StrBuf& text) {
    if (!Contains(text, "**")) return;
    StrBuf out;
    for (uint32_t i = 0; i < text.Length(); ++i) {
        if (text[i] == '*' && i + 1 < text.Length() && text[i + 1] == '*') {
            out.Append("...");
            ++i;
        } else {
            out.Extend(text[i]);
        }
    }
    text = out;
}

// The longest run of plain characters of an ignore line (from its "#LINE n:" marker text):
// every path that one of the line's patterns matches contains it. A line that never matches
// gets a text no path holds.
void LineLiteral(const StrPtr& marker, StrBuf& out) {
    out.Clear();
    out.Terminate();
    const char* colon = static_cast<const char*>(memchr(marker.Text(), ':', marker.Length()));
    if (!colon) return;
    StrBuf line(StrPtr(colon + 1, uint32_t(marker.End() - colon - 1)));
    line.ReplaceChar('\\', '/');
    if (Contains(line, "*****") || Contains(line, "...")) {
        out.Set(kSenseless);
        return;
    }
    const char* p = line.Text();
    const char* end = line.End();
    if (p < end && *p == '!') ++p;
    if (p < end && *p == '/') ++p;
    const char* best = p;
    uint32_t bestLength = 0;
    while (p < end) {
        while (p < end && (*p == '*' || *p == '%')) ++p;
        const char* run = p;
        while (p < end && *p != '*' && *p != '%') ++p;
        if (uint32_t(p - run) > bestLength) {
            best = run;
            bestLength = uint32_t(p - run);
        }
    }
    out.Set(best, bestLength);
}

// The line of a "#LINE n:" marker when it is one plain name: no wildcard, separator or '!'
// (its patterns then match a path only when one of the path's components is that name).
bool PlainName(const StrPtr& marker, StrPtr& name) {
    const char* colon = static_cast<const char*>(memchr(marker.Text(), ':', marker.Length()));
    if (!colon) return false;
    name = StrPtr(colon + 1, uint32_t(marker.End() - colon - 1));
    if (!name.Length() || name[0] == '!' || Contains(name, "...")) return false;
    for (uint32_t i = 0; i < name.Length(); ++i)
        if (strchr("/\\*%", name[i])) return false;
    return true;
}

void Fold(const char* text, uint32_t n, std::string& out) {
    out.assign(text, n);
    for (char& c : out) c = StrUtil::ToLower(c);
}

}  // namespace

// Rule arrays.

// Sets the bit of each byte of text in bytes.
static void AddBytes(const StrPtr& text, uint64_t bytes[4]) {
    for (uint32_t i = 0; i < text.Length(); ++i) {
        const unsigned char c = (unsigned char)StrUtil::ToLower(text[i]);
        bytes[c >> 6] |= uint64_t(1) << (c & 63);
    }
}

void IgnoreArray::Reset() {
    // The memory goes with the rules: forgotten rules make room for others.
    DestroyElements();
    static_cast<VarArray&>(*this) = VarArray();
    lines = {};
    names = {};
    file = nullptr;
    prefix = 0;
    prefixSlash = false;
}

void IgnoreArray::Copy(const IgnoreArray& other) {
    Reset();
    for (int i = 0; i < other.Count(); ++i) {
        auto* rule = static_cast<IgnoreRule*>(VarArray::Put(new IgnoreRule(*other.Get(i))));
        if (other.Get(i) == other.file) file = rule;
    }
    prefix = other.prefix;
    prefixSlash = other.prefixSlash;
    lines = other.lines;
    names = other.names;
}

void IgnoreArray::Index() {
    IgnoreRule* line = nullptr;
    std::unordered_set<std::string_view> spelled;  // the plain names so far
    std::string folded;
    for (int i = 0; i < Count(); ++i) {
        IgnoreRule* rule = Get(i);
        if (rule->marker == IgnoreRule::File) continue;
        if (rule->marker == IgnoreRule::Line) {
            line = rule;
            LineKey& key = lines.emplace_back();
            AddBytes(rule->folded, key.bytes);
            key.offset = i;
            key.keep = i + 1 < Count() && Get(i + 1)->keep;
            StrPtr name;
            if (!key.keep && PlainName(rule->pattern.Text(), name)) {
                key.named = true;
                if (spelled.emplace(name.Text(), name.Length()).second) {
                    Fold(name.Text(), name.Length(), folded);
                    names[folded].push_back(uint32_t(lines.size() - 1));
                }
            }
        } else if (line) {
            ++line->span;
        }
    }
    auto next = uint32_t(lines.size());
    for (size_t k = lines.size(); k-- > 0;) {
        lines[k].unnamed = next;
        if (!lines[k].named) next = uint32_t(k);
    }
}

int IgnoreArray::Compare(const void* a, const void* b) const {
    return static_cast<const IgnoreRule*>(a)->pattern.Compare(
        static_cast<const IgnoreRule*>(b)->pattern);
}

void IgnoreArray::AddFile(const StrPtr& text, const StrPtr& directory) {
    IgnoreRule* rule = Add(text, 0, IgnoreRule::File);
    rule->literal.Set(directory);
    file = rule;
    prefix = directory.Length();
    prefixSlash = prefix && directory[prefix - 1] == '/';
}

IgnoreRule* IgnoreArray::Add(const StrPtr& text, int keep, IgnoreRule::Marker marker) {
    auto* rule = new IgnoreRule;
    rule->pattern.Set(text);
    rule->keep = keep;
    rule->marker = marker;
    if (marker == IgnoreRule::Line) {
        LineLiteral(text, rule->literal);
        rule->folded.Set(rule->literal);
        rule->folded.ToLower();
    }
    VarArray::Put(rule);
    return rule;
}

// The cache of ignore files.

int IgnoreTable::Compare(const void* a, const void* b) const {
    // Exactly, whatever the case mode: two spellings of a path name two files here, and a folded
    // comparison would take a file read under one for the other, which then answered or not by
    // which was read first.
    const StrBuf& x = static_cast<const IgnoreTableEntry*>(a)->path;
    const StrBuf& y = static_cast<const IgnoreTableEntry*>(b)->path;
    const int c = memcmp(x.Text(), y.Text(), std::min(x.Length(), y.Length()));
    return c ? c : x.Length() < y.Length() ? -1 : x.Length() > y.Length() ? 1 : 0;
}

void* IgnoreTable::Copy(const void* value) const {
    const auto* from = static_cast<const IgnoreTableEntry*>(value);
    auto* to = new IgnoreTableEntry;
    to->path.Set(from->path);
    to->prefix.Set(from->prefix);
    to->text.Set(from->text);
    to->read = from->read;
    to->rules.Copy(from->rules);
    to->ruleBytes = from->ruleBytes;
    to->tooLarge = from->tooLarge;
    to->unread = from->unread;
    return to;
}

void IgnoreTable::Delete(void* value) const {
    delete static_cast<IgnoreTableEntry*>(value);
}

void IgnoreTable::Dump(void* value, StrBuf& out) const {
    out.Append(static_cast<IgnoreTableEntry*>(value)->path);
}

IgnoreTableEntry* IgnoreTable::Find(const StrPtr& path) const {
    IgnoreTableEntry key;
    key.path.Set(path);
    return static_cast<IgnoreTableEntry*>(Get(&key));
}

IgnoreTableEntry* IgnoreTable::Enter(const StrPtr& path) {
    if (IgnoreTableEntry* found = Find(path)) return found;
    IgnoreTableEntry key;
    key.path.Set(path);
    Error e;
    return static_cast<IgnoreTableEntry*>(Put(&key, &e));
}

// Ignore.

// The ignore files of one plain name that apply in a directory, nearest first: each directory's
// own link continues with its parent's.
struct Ignore::FileLink {
    IgnoreTableEntry* entry;
    const FileLink* next;
};

// A directory a checked path lay in. Its rules are made from its parent's once: its own ignore
// files (looked up once) before those of the directories above it.
struct Ignore::Directory {
    Directory* parent = nullptr;
    uint32_t length = 0;  // of its path
    // By the part of their path after this one's (their whole path, below the root node).
    std::unordered_map<std::string, std::unique_ptr<Directory>, IgnoreArray::NameHash,
                       std::equal_to<>>
        children;
    // For each plain name of the setting, the nearest file of that name here or above.
    std::vector<const FileLink*> files;
    std::vector<std::unique_ptr<FileLink>> own;
    bool looked = false;
};

// A check's view of its path, shared by all its files and made as they need it: the path
// folded, where each of its components begins (at 0 and after each '/': where the part below an
// ignore file's directory begins) with the bytes from there to the end (one bit each), and where
// each component (folded) last stands. A check under rules that need none of it (the defaults
// alone) costs nothing here. Each part is made once a check, its work taken from the budget.
struct Ignore::PathView {
    StrPtr path;
    StrBuf folded;
    bool haveFolded = false;
    std::vector<uint32_t> starts;
    bool haveStarts = false;
    std::vector<std::array<uint64_t, 4>> bytes;
    size_t bytesFrom = 0;  // bytes[c] is made for every c >= bytesFrom (bytes empty: none is)
    std::unordered_map<std::string_view, uint32_t> last;
    bool haveLast = false;
    std::unordered_map<std::string_view, int64_t> lastAt;
    // What a check works with, kept for the next: the ranges of a pattern's match, and the
    // table that stands for everything inside a directory (made the first time a directory is
    // joined with a keep rule).
    MapMatchRanges ranges;
    std::unique_ptr<MapTable> inside;

    void Set(const StrPtr& checked) {
        path = checked;
        haveFolded = haveStarts = haveLast = false;
        bytes.clear();
        bytesFrom = 0;
        // An empty table's clear() still goes over its buckets, which a deep path left many.
        if (!last.empty()) last.clear();
        if (!lastAt.empty()) lastAt.clear();
    }
    const StrBuf& Folded(MapBudget& budget) {
        if (haveFolded) return folded;
        const uint32_t n = path.Length();
        budget.TakeWork(n / 4);
        folded.Set(path);
        for (uint32_t i = 0; i < n; ++i) folded.Value()[i] = StrUtil::ToLower(path[i]);
        haveFolded = true;
        return folded;
    }
    const std::vector<uint32_t>& Starts(MapBudget& budget) {
        if (haveStarts) return starts;
        const uint32_t n = path.Length();
        starts.clear();
        starts.push_back(0);
        const char* p = path.Text();
        while (const void* slash = memchr(p, '/', size_t(path.End() - p))) {
            p = static_cast<const char*>(slash) + 1;
            starts.push_back(uint32_t(p - path.Text()));
        }
        budget.TakeWork(n / 4 + static_cast<long long>(starts.size()));
        haveStarts = true;
        return starts;
    }
    // The component that begins at pos, or -1 when none does.
    int At(uint32_t pos, MapBudget& budget) {
        if (!pos) return 0;
        const std::vector<uint32_t>& s = Starts(budget);
        auto it = std::lower_bound(s.begin(), s.end(), pos);
        return it != s.end() && *it == pos ? int(it - s.begin()) : -1;
    }
    // The folded bytes of the path from component c to its end, one bit each.
    const uint64_t* Bytes(size_t c, MapBudget& budget) {
        const std::vector<uint32_t>& s = Starts(budget);
        const StrBuf& f = Folded(budget);
        if (bytes.empty()) {
            bytes.resize(s.size());
            bytesFrom = s.size();
        }
        // Made from the end down, each component's from the one after it.
        std::array<uint64_t, 4> from =
            bytesFrom < s.size() ? bytes[bytesFrom] : std::array<uint64_t, 4>{};
        uint32_t end = bytesFrom < s.size() ? s[bytesFrom] : f.Length();
        budget.TakeWork(end > s[c] ? (end - s[c]) / 4 : 0);
        while (bytesFrom > c) {
            --bytesFrom;
            for (uint32_t i = s[bytesFrom]; i < end; ++i) {
                const auto b = (unsigned char)f[i];
                from[b >> 6] |= uint64_t(1) << (b & 63);
            }
            bytes[bytesFrom] = from;
            end = s[bytesFrom];
        }
        return bytes[c].data();
    }
    std::string_view Component(size_t c) const {
        const uint32_t end = c + 1 < starts.size() ? starts[c + 1] - 1 : folded.Length();
        return std::string_view(folded.Text() + starts[c], end - starts[c]);
    }
    // Where text last begins in path (the path itself or folded, the same every time in a
    // check), -1 when nowhere: found once a check, then looked up.
    int64_t LastAt(std::string_view text, const StrPtr& path, MapBudget& budget) {
        budget.TakeWork(kSearchWork);
        auto [it, added] = lastAt.try_emplace(text, -1);
        if (!added) return it->second;
        budget.TakeWork(path.Length() / 4);
        const char* p = path.Text();
        const char* end = path.End();
        while (const void* found = memmem(p, size_t(end - p), text.data(), text.size())) {
            it->second = static_cast<const char*>(found) - path.Text();
            p = static_cast<const char*>(found) + 1;
            budget.TakeWork(kSearchWork);
        }
        return it->second;
    }
    // Where each component last stands (Starts and Folded made first).
    void FindLast() {
        for (size_t c = 0; c < starts.size(); ++c) last[Component(c)] = uint32_t(c);
        haveLast = true;
    }
};

namespace {

// What a directory node takes in memory besides the text of its name (the node, its place in
// its parent's table, its links).
constexpr long long kDirectoryBytes = 256;
// What an entry of the cache takes besides its path and text.
constexpr long long kEntryBytes = 256;
// A path with this many components below an ignore file's directory, or fewer, has them looked
// up among the file's plain names; with more (and more than the file's names), the names are
// looked up among the path's components instead.
constexpr size_t kFewComponents = 32;
// The part of a path below an ignore file's directory past which the texts of the file's lines
// are looked for in the whole path once a check (real paths are far shorter).
constexpr uint32_t kLongBelow = 512;
// A file of this many lines or fewer (the defaults have one or two) has each line's text looked
// for in the path without the quick test of the path's bytes first.
constexpr size_t kFewLines = 4;

}  // namespace

IgnoreWalk::IgnoreWalk(Ignore* ignore, std::shared_ptr<const PathConfinement> roots)
    : ignore(ignore), outer(ignore ? ignore->walk : nullptr) {
    if (!ignore) return;
    if (!outer) {
        ignore->UseRoots(std::move(roots));
        ignore->Trim();
    }
    ignore->walk = this;
}

IgnoreWalk::~IgnoreWalk() {
    if (ignore) ignore->walk = outer;
}

Ignore::Ignore() = default;

Ignore::~Ignore() {
    ForgetDirectories();
}

void Ignore::Trim() {
    if (heldBytes <= MapBudget::ceilingBytes / 2) return;
    // The rules go; what the files held stays, so that they answer as they did. A file that was
    // too large never answered: it may be read again.
    for (VarTreeNode* n = cache.FirstNode(); n; n = cache.NextNode(n)) {
        auto* entry = static_cast<IgnoreTableEntry*>(n->Value());
        heldBytes -= entry->ruleBytes;
        entry->ruleBytes = 0;
        entry->rules.Reset();
        if (entry->tooLarge) {
            entry->tooLarge = false;
            if (!entry->read) entry->unread = true;
        }
    }
    current.clear();
    currentTooLarge.Clear();
    haveRules = false;
    // Only past half the bytes in content and directories alone (no real workspace comes near)
    // does the client forget what it read, and read the files again as it needs them.
    if (heldBytes > MapBudget::ceilingBytes / 2) ForgetAll();
}

void Ignore::ForgetAll() {
    ForgetDirectories();
    cache.Clear();
    heldBytes = 0;
}

void Ignore::ForgetDirectories() {
    // Taken apart a level at a time: a deep tree would take a deep recursion.
    std::vector<std::unique_ptr<Directory>> doomed;
    if (root) doomed.push_back(std::move(root));
    while (!doomed.empty()) {
        std::unique_ptr<Directory> d = std::move(doomed.back());
        doomed.pop_back();
        heldBytes -= kDirectoryBytes + static_cast<long long>(d->own.size() * sizeof(FileLink));
        for (auto& [name, child] : d->children) {
            heldBytes -= static_cast<long long>(name.size());
            doomed.push_back(std::move(child));
        }
    }
    lastNode = nullptr;
    lastDir.Clear();
    current.clear();
    currentTooLarge.Clear();
    haveRules = false;
}

void Ignore::ParseFileNames(const StrPtr& names) {
    if (namesParsed && namesText == names) return;
    namesParsed = true;
    namesText.Set(names);
    fileNames.Clear();
    hasDirectory.clear();
    plainIndex.clear();
    plainNameCount = 0;
    // A name that holds '/' is one fixed file; ';' separates names.
    auto add = [&](const char* p, uint32_t n) {
        if (!n) return;
        fileNames.Put()->Set(p, n);
        bool fixed = memchr(p, '/', n) != nullptr;
        hasDirectory.push_back(fixed);
        plainIndex.push_back(fixed ? -1 : plainNameCount);
        if (!fixed) ++plainNameCount;
    };
    const char* p = names.Text();
    const char* end = names.End();
    while (p <= end) {
        const char* semi = static_cast<const char*>(memchr(p, ';', size_t(end - p)));
        const char* stop = semi ? semi : end;
        add(p, uint32_t(stop - p));
        if (!semi) break;
        p = semi + 1;
    }
}

int Ignore::ListFileNames(const StrPtr& names, int withDirectory, int withoutDirectory,
                          StrArray& out) {
    ParseFileNames(names);
    int added = 0;
    for (int i = 0; i < fileNames.Count(); ++i) {
        bool fixed = hasDirectory[size_t(i)];
        if (fixed ? withDirectory : withoutDirectory) {
            out.Put()->Set(*fileNames.Get(i));
            ++added;
        }
    }
    return added;
}

void Ignore::ExpandPattern(const StrPtr& lineIn, const StrPtr& prefix, int number,
                           StrArray& texts) {
    StrBuf line(lineIn);
    line.ReplaceChar('\\', '/');
    const bool senseless = Contains(line, "*****") || Contains(line, "...");
    const bool keep = line.Length() && line[0] == '!';
    StrPtr body(line.Text() + (keep ? 1 : 0), line.Length() - (keep ? 1 : 0));

    StrBuf lead;
    if (keep) lead.Extend('!');
    if (senseless) lead.Append(kSenseless);
    StrBuf p(prefix);
    if (p.Length() && p[p.Length() - 1] != '/') p.Extend('/');

    const bool anchored = body.Length() && body[0] == '/';
    const bool directory = body.Length() && body[body.Length() - 1] == '/';
    uint32_t stars = 0;
    while (stars < body.Length() && body[stars] == '*') ++stars;
    StrPtr afterStars(body.Text() + stars, body.Length() - stars);

    StrBuf a(p), b(p);
    a.Append(anchored ? StrPtr(body.Text() + 1, body.Length() - 1) : body);
    if (anchored || !stars) {
        b.Append(".../");
        b.Append(body);
    } else {
        b.Append("...");
        b.Append(afterStars);
    }
    if (directory) {
        a.Append("...");
        b.Append("...");
    }
    const bool keepA = !memchr(body.Text(), '*', body.Length()) || anchored ||
                       memchr(afterStars.Text(), '*', afterStars.Length());
    const bool keepB = !anchored;
    auto emit = [&](const StrBuf& text) {
        StrBuf* t = texts.Put();
        t->Set(lead);
        t->Append(text);
        ReplaceDoubleStars(*t);
    };
    auto emitBoth = [&] {
        if (keepA) emit(a);
        if (keepB) emit(b);
    };
    emitBoth();
    if (!directory && !EndsWith(a, "**")) {
        a.Append("/...");
        b.Append("/...");
        emitBoth();
    }
    StrBuf* marker = texts.Put();
    marker->Set(kLineMarker);
    *marker << number;
    marker->Extend(':');
    marker->Append(lineIn);
}

IgnoreTableEntry* Ignore::Load(const StrPtr& path, const StrPtr& prefix, bool enterMissing,
                               int& newFiles) {
    if (IgnoreTableEntry* entry = cache.Find(path)) return entry;
    // A file that does not exist takes no entry (its directory's node remembers it), but for a
    // fixed file of the setting.
    StrBuf content;
    bool tooLarge = false, missing = false;
    const bool ok = ReadFile(path, content, tooLarge, missing);
    if (!ok && missing && !enterMissing) return nullptr;
    IgnoreTableEntry* entry = cache.Enter(path);
    if (!entry) return nullptr;
    entry->prefix.Set(prefix);
    heldBytes += kEntryBytes + path.Length() + prefix.Length();
    Take(*entry, ok, content, tooLarge, newFiles);
    return entry;
}

void Ignore::Read(IgnoreTableEntry& entry, int& newFiles) {
    StrBuf content;
    bool tooLarge = false, missing = false;
    const bool ok = ReadFile(entry.path, content, tooLarge, missing);
    Take(entry, ok, content, tooLarge, newFiles);
}

void Ignore::UseRoots(std::shared_ptr<const PathConfinement> walkRoots) {
    std::vector<std::string> spelled;
    if (walkRoots && !walkRoots->Anywhere() && walkRoots->Roots()) {
        const HeldRoots& held = *walkRoots->Roots();
        for (size_t i = 0; i < held.Count(); ++i) spelled.push_back(held.Spelled(i));
    }
    // The same roots (each command holds its own) keep what was read under them.
    if (spelled != spelledRoots) {
        ForgetAll();
        spelledRoots = std::move(spelled);
    }
    roots = spelledRoots.empty() ? nullptr : std::move(walkRoots);
}

bool Ignore::ReadFile(const StrPtr& path, StrBuf& out, bool& tooLarge, bool& missing) {
    tooLarge = missing = false;
    out.Clear();
    std::unique_ptr<FileSys> f = FileSys::Create(FST_BINARY);
    f->SetPath(path);
    // A file under the roots is a workspace file the server may have put there: it is reached
    // beneath them. One above them, or one the setting names elsewhere, is the user's own.
    for (const std::string& root : spelledRoots) {
        const bool under =
            root == "/" || (path.Length() > root.size() && path[uint32_t(root.size())] == '/' &&
                            !memcmp(path.Text(), root.data(), root.size()));
        if (under) {
            f->SetConfinement(roots);
            break;
        }
    }
    // Nothing there (or a link out of the roots): no entry is made for it.
    if (!(f->Stat() & FSF_EXISTS)) {
        missing = true;
        return false;
    }
    Error e;
    f->Open(FOM_READ, &e);
    if (e.Test()) return false;
    const int64_t size = f->GetSize();
    bool ok = true;
    if (size > MapBudget::ceilingBytes) {
        // No ignore file of that size can be held: it is not read.
        tooLarge = true;
        ok = false;
    }
    // A small file is read in a block of its size (and a byte more, to see it end), a large one
    // in blocks of 64 KiB; the reader looks for Ctrl-C between them.
    const uint32_t block = size >= 0 && size < 65536 ? uint32_t(size) + 1 : 65536;
    while (ok) {
        char* p = out.Alloc(block);
        const int n = f->Read(p, int(block), &e);
        out.SetLength(out.Length() - block + uint32_t(n > 0 ? n : 0));
        if (n < 0 || e.Test()) ok = false;
        if (n <= 0) break;
    }
    f->Close(&e);
    out.Terminate();
    return ok && !e.Test();
}

void Ignore::Take(IgnoreTableEntry& entry, bool ok, StrBuf& content, bool tooLarge, int& newFiles) {
    entry.tooLarge = tooLarge;
    entry.unread = !ok && WorkInterrupt::Pending();
    if (!ok) return;
    ++newFiles;
    entry.text = std::move(content);
    entry.read = true;
    heldBytes += entry.text.Length();
    if (Compile(entry)) return;
    // Rules that were never made never answered: the file is read again when next needed.
    heldBytes -= entry.text.Length();
    entry.text = StrBuf();
    entry.read = false;
    if (!entry.tooLarge) entry.unread = true;
}

bool Ignore::Compile(IgnoreTableEntry& entry) {
    IgnoreArray& rules = entry.rules;
    rules.Reset();
    heldBytes -= entry.ruleBytes;
    entry.ruleBytes = 0;
    // The patterns hold the part of a path below the file's directory (the "#FILE" marker
    // names the directory): a file deep down costs no more than one at the top. The lines are
    // found and measured first, then compiled last to first, a line at a time.
    struct Line {
        const char* text;
        uint32_t length;
        int number;
    };
    std::vector<Line> lines;
    StrArray texts;
    long long bytes = MapBudget::Memory(entry.path.Length() + 6);
    int number = 0;
    const char* p = entry.text.Text();
    const char* end = entry.text.End();
    while (p < end) {
        const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
        const char* stop = nl ? nl : end;
        ++number;
        const char* s = p;
        const char* e = stop;
        p = nl ? nl + 1 : end;
        if (!(number & 1023) && WorkInterrupt::Ask()) return false;
        while (s < e && Blank(*s)) ++s;
        while (e > s && Blank(e[-1])) --e;
        if (s == e || *s == '#') continue;
        // "\#" stands for a line that begins with a literal '#'.
        if (e - s >= 2 && s[0] == '\\' && s[1] == '#') ++s;
        lines.push_back(Line{s, uint32_t(e - s), number});
        texts.Clear();
        ExpandPattern(StrPtr(s, uint32_t(e - s)), StrPtr(), number, texts);
        for (int i = 0; i < texts.Count(); ++i) bytes += MapBudget::Memory(texts.Get(i)->Length());
        if (heldBytes + bytes > MapBudget::ceilingBytes) {
            entry.tooLarge = true;
            return false;
        }
    }
    heldBytes += bytes;
    entry.ruleBytes = bytes;
    StrBuf marker(kFileMarker);
    marker.Append(entry.path);
    rules.AddFile(marker, entry.prefix);
    for (size_t n = lines.size(); n-- > 0;) {
        if (!(n & 1023) && WorkInterrupt::Ask()) {
            rules.Reset();
            heldBytes -= bytes;
            entry.ruleBytes = 0;
            return false;
        }
        texts.Clear();
        ExpandPattern(StrPtr(lines[n].text, lines[n].length), StrPtr(), lines[n].number, texts);
        for (int i = texts.Count() - 1; i >= 0; --i) {
            StrBuf* t = texts.Get(i);
            if (t->StartsWith(kLineMarker, 6)) {
                rules.Add(*t, 0, IgnoreRule::Line);
                continue;
            }
            bool keep = t->Length() && (*t)[0] == '!';
            rules.Add(keep ? StrPtr(t->Text() + 1, t->Length() - 1) : StrPtr(*t), keep,
                      IgnoreRule::None);
        }
    }
    rules.Index();
    return true;
}

void Ignore::Ready(IgnoreTableEntry& entry, int& newFiles) {
    if (entry.unread)
        Read(entry, newFiles);
    else if (entry.read && !entry.tooLarge && !entry.rules.Count())
        Compile(entry);  // made again from what the file held when read
}

void Ignore::InsertDefaults() {
    defaults.Reset();
    StrArray texts;
    int number = 1;
    if (configName.Length()) {
        StrBuf line("**/");
        line.Append(configName);
        StrArray configTexts;
        ExpandPattern(line, StrPtr(), number++, configTexts);
        // The configuration file is ignored as a file only: a directory of that name is not.
        StrBuf directoryForm(".../");
        directoryForm.Append(configName);
        directoryForm.Append("/...");
        for (int i = 0; i < configTexts.Count(); ++i)
            if (!(*configTexts.Get(i) == directoryForm)) texts.Put()->Set(*configTexts.Get(i));
    }
    StrBuf root(kRootMarkerLine);
    ExpandPattern(root, StrPtr(), number, texts);
    texts.Put()->Set(kDefaults);
    for (int i = texts.Count() - 1; i >= 0; --i) {
        StrBuf* t = texts.Get(i);
        if (t->StartsWith(kFileMarker, 6))
            defaults.AddFile(*t, StrPtr());
        else
            defaults.Add(*t, 0,
                         t->StartsWith(kLineMarker, 6) ? IgnoreRule::Line : IgnoreRule::None);
    }
    defaults.Index();
    haveDefaults = true;
}

Ignore::Directory* Ignore::Find(const StrPtr& dir, int& newFiles) {
    if (!root) {
        root = std::make_unique<Directory>();
        root->files.assign(size_t(plainNameCount), nullptr);
        heldBytes += kDirectoryBytes;
    }
    MapBudget* budget = walk ? &walk->budget : nullptr;
    // Up from the last directory to the nearest one on dir's way: one that holds the start of
    // dir, and ends where one of dir's names does.
    uint32_t common = 0;
    if (lastNode) {
        const uint32_t m = std::min(dir.Length(), lastDir.Length());
        while (common + 64 <= m && !memcmp(dir.Text() + common, lastDir.Text() + common, 64))
            common += 64;
        while (common < m && dir[common] == lastDir[common]) ++common;
    }
    auto onTheWay = [&](uint32_t n) {
        if (n == dir.Length() || (n == 1 && dir[0] == '/')) return true;
        return n > 0 && n < dir.Length() && dir[n] == '/' && dir[n - 1] != '/';
    };
    Directory* node = lastNode;
    while (node && node != root.get() && !(node->length <= common && onTheWay(node->length)))
        node = node->parent;
    if (!node) node = root.get();
    const uint32_t from0 = node == root.get() ? 0 : node->length;
    // The lengths of the directories between it and dir, the top first. A directory whose path
    // is too long for the system can hold no ignore file it can read: its node is the one of
    // the deepest directory above it that can.
    ends.clear();
    for (uint32_t n = dir.Length(); node == root.get() || n > from0;) {
        if (n < PATH_MAX) ends.push_back(n);
        if (!ParentLength(dir.Text(), n, n)) break;
    }
    std::reverse(ends.begin(), ends.end());
    if (budget) budget->TakeWork(kSearchWork + (dir.Length() - from0 + common) / 4);
    size_t at = 0;
    uint32_t from = from0;
    for (; at < ends.size(); ++at) {
        std::string_view name(dir.Text() + from, ends[at] - from);
        if (budget) budget->TakeWork(kSearchWork + static_cast<long long>(name.size()));
        auto it = node->children.find(name);
        if (it == node->children.end()) {
            auto child = std::make_unique<Directory>();
            child->parent = node;
            child->length = ends[at];
            heldBytes += kDirectoryBytes + static_cast<long long>(name.size());
            it = node->children.emplace(std::string(name), std::move(child)).first;
        }
        node = it->second.get();
        from = ends[at];
    }
    // The new directories look up their ignore files, from the top down, the names in the
    // setting's order (a file named twice is read where it comes first).
    std::vector<Directory*> fresh;
    for (Directory* d = node; d != root.get() && !d->looked; d = d->parent) fresh.push_back(d);
    std::reverse(fresh.begin(), fresh.end());
    if (fresh.empty()) return node;
    StrBuf file;
    for (int n = 0; n < fileNames.Count(); ++n) {
        const StrBuf& name = *fileNames.Get(n);
        if (hasDirectory[size_t(n)]) {
            Load(name, StrPtr(), true, newFiles);
            continue;
        }
        const auto k = size_t(plainIndex[size_t(n)]);
        for (Directory* d : fresh) {
            if (d->files.empty()) d->files.assign(size_t(plainNameCount), nullptr);
            const FileLink* above = d->parent->files[k];
            d->files[k] = above;
            JoinName(StrPtr(dir.Text(), d->length), name, file);
            IgnoreTableEntry* entry = Load(file, StrPtr(dir.Text(), d->length), false, newFiles);
            // A file that cannot be read has no rules, now or later.
            if (!entry || !(entry->read || entry->tooLarge || entry->unread)) continue;
            d->own.push_back(std::make_unique<FileLink>(FileLink{entry, above}));
            d->files[k] = d->own.back().get();
            heldBytes += static_cast<long long>(sizeof(FileLink));
        }
    }
    for (Directory* d : fresh) d->looked = true;
    return node;
}

void Ignore::Gather(Directory* node, int newFiles, const StrPtr& dir) {
    // The files, not their rules: a directory deep below many ignore files costs what the
    // number of files costs.
    const bool rebuilt = haveRules;
    current.clear();
    Apply(&defaults, false);
    currentTooLarge.Clear();
    auto add = [&](IgnoreTableEntry* entry, bool test) {
        Ready(*entry, newFiles);
        if (entry->tooLarge && !currentTooLarge.Length()) currentTooLarge.Set(entry->path);
        Apply(&entry->rules, test);
        if (walk) walk->budget.TakeWork(1);
    };
    for (int n = 0; n < fileNames.Count(); ++n) {
        if (hasDirectory[size_t(n)]) {
            if (IgnoreTableEntry* entry = Load(*fileNames.Get(n), StrPtr(), true, newFiles))
                add(entry, true);
            continue;
        }
        // Nearest first: nearer ignore files win over farther ones.
        for (const FileLink* f = node->files[size_t(plainIndex[size_t(n)])]; f; f = f->next)
            add(f->entry, false);
    }
    // Ctrl-C left a file unread: the rules are gathered again at the next check.
    haveRules = !WorkInterrupt::Pending();

    const int trace = Tunables::Get(DT_MAP);
    if (trace >= 5) {
        int rules = 0;
        for (const Applying& a : current) rules += a.rules->Count();
        DebugOut::Printf("Ignore %sbuilt - %d new files, %d lines: %s\n", rebuilt ? "re" : "",
                         newFiles, rules, dir.Text());
    }
    if (trace >= 4) {
        DebugOut::Printf("\n\tIgnore list:\n\n");
        const IgnoreRule* inFile = nullptr;
        StrBuf full;
        for (const Applying& a : current)
            for (int i = 0; i < a.rules->Count(); ++i) {
                const IgnoreRule* rule = a.rules->Get(i);
                if (rule->marker == IgnoreRule::File) inFile = rule;
                FullPattern(rule->marker == IgnoreRule::None ? inFile : nullptr, *rule, full);
                DebugOut::Printf("\t%s%s\n", rule->keep ? "!" : "", full.Text());
            }
        DebugOut::Printf("\n");
    }
}

void Ignore::Apply(const IgnoreArray* rules, bool test) {
    current.push_back(
        Applying{rules, rules->file, rules->Count(), rules->prefix, rules->prefixSlash, test});
}

void Ignore::BuildRules(const StrPtr& path, const StrPtr& names, const StrPtr* config) {
    StrPtr configText = config ? *config : StrPtr();
    if (!(configName == configText) || !haveDefaults) {
        configName.Set(configText);
        InsertDefaults();
        haveRules = false;
    }
    if (!namesParsed || !(namesText == names)) {
        // Other names: the directories looked them up for the old ones.
        ParseFileNames(names);
        ForgetDirectories();
    }
    if (names == "unset") {
        if (!haveRules) {
            current.clear();
            Apply(&defaults, false);
            currentTooLarge.Clear();
            haveRules = true;
        }
        return;
    }

    if (!Parent(path, pathDir)) pathDir.Clear();
    if (haveRules && lastNode && pathDir == lastDir) {
        if (Tunables::Get(DT_MAP) >= 5)
            DebugOut::Printf("Ignore optimization - same directory: %s\n", pathDir.Text());
        return;
    }
    int newFiles = 0;
    Directory* node = Find(pathDir, newFiles);
    if (!haveRules || node != lastNode || newFiles) Gather(node, newFiles, pathDir);
    lastNode = node;
    lastDir.Set(pathDir);
}

int Ignore::Undecided(const StrPtr& file) {
    if (walk && !WorkInterrupt::Pending() && !walk->error.Test())
        walk->error.Set(MsgDb::IgnoreTooCostly) << file;
    return 0;
}

int Ignore::RejectCheck(const StrPtr& pathIn, bool isDirectory, StrBuf* out) {
    StrBuf directoryPath;
    if (isDirectory) {
        directoryPath.Set(pathIn);
        if (!directoryPath.Length() || directoryPath[directoryPath.Length() - 1] != '/')
            directoryPath.Extend('/');
    }
    const StrPtr& path = isDirectory ? directoryPath : pathIn;
    // A walk's checks take from its budget (each added its allowance as it began); a check on
    // its own has a budget of its own. The joins of a directory's keep rules have one budget
    // apiece.
    // Both made only when needed: most checks have a walk and reach into no directory.
    std::optional<MapBudget> own;
    if (!walk) own.emplace(MapBudget::Steps);
    MapBudget& budget = walk ? walk->budget : *own;
    std::optional<MapBudget> joins;
    if (currentTooLarge.Length()) return Undecided(currentTooLarge);
    const int trace = Tunables::Get(DT_MAP);
    // Literal texts rule out most lines with one search, folded when the case mode folds.
    const bool exact = CaseMode == CaseSensitive;
    // The path is looked at once, whatever the number of files: each file's part of it begins
    // at one of its components.
    if (!view) view = std::make_unique<PathView>();
    PathView& pv = *view;
    pv.Set(path);
    budget.TakeWork(kSearchWork);
    // The bytes of the path below the current file's directory (folded), one bit each: a line
    // whose text holds another byte is passed over without a search, or a look at its rules.
    const uint64_t* bytes = nullptr;
    uint64_t belowBytes[4] = {};
    const IgnoreRule* file = nullptr;  // the current file's marker
    const IgnoreArray* fileRules = nullptr;
    const IgnoreRule* line = nullptr;
    bool skipLine = false;
    StrPtr below;  // the path below the current file's directory
    StrPtr lowBelow;
    // The file whose rules the table of what is inside the directory was made for.
    const IgnoreRule* insideFile = nullptr;
    MapMatchRanges& ranges = pv.ranges;
    size_t nextKey = 0;  // the current file's next line to test
    int lineEnd = -1;    // where the current line's last rule stands
    // The current file's plain-name lines that name a component of the path, by key, in order.
    std::vector<uint32_t> named;
    size_t nextNamed = 0;
    // at: the component the part below the file's directory begins with (-1: it begins
    // elsewhere, which only a fixed file's odd directory makes).
    auto findNamed = [&](int at) {
        named.clear();
        nextNamed = 0;
        const auto& names = fileRules->names;
        if (!lookUpNames || names.empty()) return;
        auto found = [&](std::string_view name) {
            budget.TakeWork(kSearchWork + static_cast<long long>(name.size()));
            if (auto it = names.find(name); it != names.end()) {
                named.insert(named.end(), it->second.begin(), it->second.end());
                budget.TakeWork(static_cast<long long>(it->second.size()));
            }
        };
        const std::vector<uint32_t>& starts = pv.Starts(budget);
        pv.Folded(budget);
        if (at < 0) {
            const char* p = pv.folded.Text() + (below.Text() - path.Text());
            const char* end = p + below.Length();
            while (p < end) {
                const char* slash = static_cast<const char*>(memchr(p, '/', size_t(end - p)));
                const char* stop = slash ? slash : end;
                found(std::string_view(p, size_t(stop - p)));
                p = stop + 1;
            }
        } else if (const size_t count = starts.size() - size_t(at);
                   count <= kFewComponents || count <= names.size()) {
            for (size_t c = size_t(at); c < starts.size(); ++c) found(pv.Component(c));
        } else {
            // More components than names: each name is looked for among them.
            if (!pv.haveLast) {
                pv.FindLast();
                budget.TakeWork(kSearchWork * static_cast<long long>(starts.size()) +
                                path.Length());
            }
            for (const auto& [name, keys] : names) {
                budget.TakeWork(kSearchWork);
                auto it = pv.last.find(name);
                if (it == pv.last.end() || it->second < uint32_t(at)) continue;
                named.insert(named.end(), keys.begin(), keys.end());
                budget.TakeWork(static_cast<long long>(keys.size()));
            }
        }
        std::sort(named.begin(), named.end());
        budget.Take(MapBudget::SortSteps(named.size()));
    };
    // Where the next line of the current file that passes its quick test stands among its rules
    // (past them when none does). A directory looks at every keep line. Plain names not found
    // are passed over together.
    auto nextLine = [&]() {
        const std::vector<IgnoreArray::LineKey>& keys = fileRules->lines;
        while (nextKey < keys.size()) {
            const IgnoreArray::LineKey& k = keys[nextKey];
            budget.TakeWork(1);
            if (k.named && lookUpNames) {
                while (nextNamed < named.size() && named[nextNamed] < nextKey) ++nextNamed;
                if (nextNamed < named.size() && named[nextNamed] < k.unnamed) {
                    nextKey = named[nextNamed] + 1;
                    return keys[named[nextNamed]].offset;
                }
                nextKey = k.unnamed;
                continue;
            }
            ++nextKey;
            if (!bytes ||
                !((k.bytes[0] & ~bytes[0]) | (k.bytes[1] & ~bytes[1]) | (k.bytes[2] & ~bytes[2]) |
                  (k.bytes[3] & ~bytes[3])) ||
                (isDirectory && k.keep))
                return k.offset;
        }
        return fileRules->Count();
    };
    for (const Applying& applying : current) {
        const IgnoreArray* rules = applying.rules;
        if (!applying.marker) continue;
        budget.TakeWork(1);
        if (budget.Interrupted() || budget.Spent()) return Undecided(FileName(file));
        // A fixed file's rules apply only below its directory (the files found above a
        // directory apply to all of it).
        if (applying.test && applying.prefix && !AtOrBelow(path, applying.marker->literal))
            continue;
        file = applying.marker;
        fileRules = rules;
        nextKey = 0;
        line = nullptr;
        uint32_t pos = applying.prefix;
        if (pos && !applying.slash && pos < path.Length()) ++pos;
        pos = std::min(pos, path.Length());
        below = StrPtr(path.Text() + pos, path.Length() - pos);
        lowBelow = exact ? below : StrPtr(pv.Folded(budget).Text() + pos, below.Length());
        const int at = pv.At(pos, budget);
        if (rules->lines.size() <= kFewLines) {
            // A search for each line's text costs less than the bytes of the path.
            bytes = nullptr;
        } else if (at >= 0) {
            bytes = pv.Bytes(size_t(at), budget);
        } else {
            belowBytes[0] = belowBytes[1] = belowBytes[2] = belowBytes[3] = 0;
            AddBytes(below, belowBytes);
            budget.TakeWork(below.Length());
            bytes = belowBytes;
        }
        findNamed(at);
        for (int i = nextLine(); i < applying.count; ++i) {
            const IgnoreRule* rule = rules->Get(i);
            budget.TakeWork(1);
            if (budget.Interrupted() || budget.Spent()) return Undecided(FileName(file));
            if (rule->marker == IgnoreRule::Line) {
                line = rule;
                lineEnd = i + rule->span;
                skipLine = false;
                if (rule->literal.Length()) {
                    const StrBuf& text = exact ? rule->literal : rule->folded;
                    if (lowBelow.Length() <= kLongBelow) {
                        // A search: a call and a look at the bytes of the path.
                        budget.TakeWork(kSearchWork + lowBelow.Length() / 4);
                        skipLine =
                            !memmem(lowBelow.Text(), lowBelow.Length(), text.Text(), text.Length());
                    } else {
                        // Deep below its file: the text is searched for in the path once a
                        // check, for all the files that have it.
                        const StrPtr& whole = exact ? path : StrPtr(pv.Folded(budget));
                        skipLine = pv.LastAt(std::string_view(text.Text(), text.Length()), whole,
                                             budget) < int64_t(whole.Length() - lowBelow.Length());
                    }
                }
                // A keep line's rules still go on to reach into a directory.
                if (skipLine && !(isDirectory && rule->span && rules->Get(i + 1)->keep))
                    i = nextLine() - 1;
                continue;
            }
            bool decides = false;
            if (!skipLine) {
                uint32_t pos = 0;
                decides = rule->pattern.MatchHead(below, pos) == 0 &&
                          rule->pattern.Match(below, ranges, &budget);
                if (!decides && budget.Spent()) return Undecided(FileName(file));
            }
            // A keep rule that reaches into a directory keeps the directory.
            if (!decides && isDirectory && rule->keep) {
                if (!pv.inside) pv.inside = std::make_unique<MapTable>();
                MapTable& inside = *pv.inside;
                if (!joins) joins.emplace(JoinWork / MapBudget::ElementsPerStep);
                if (insideFile != file || !inside.Count()) {
                    StrBuf all(below);
                    all.Append("...");
                    inside.Clear();
                    inside.Insert(all, StrPtr(), MapInclude);
                    insideFile = file;
                }
                decides = MapTable::JoinCheck(rule->pattern.Text(), 0, inside, &budget, &*joins);
                if (!decides && budget.Spent()) return Undecided(FileName(file));
                // A join that could not finish within its bound leaves open whether the rule
                // reaches in: the directory may hold kept files, so it is kept and walked.
                if (!decides && joins->Spent()) decides = true;
            }
            if (!decides) {
                if (i == lineEnd) i = nextLine() - 1;
                continue;
            }
            const char* fileName = file ? FileName(file).Text() : "";
            if (out && file && line) {
                out->Set(fileName);
                out->Extend(':');
                out->Append(line->pattern.Text().Text() + 6);
            }
            if (trace >= 3) {
                StrBuf full;
                FullPattern(file, *rule, full);
                DebugOut::Printf("\n\t%s[%s]\n\tmatch[%s%s]%s\n\tignore[%s]\n\n",
                                 isDirectory ? "dir" : "file", path.Text(), rule->keep ? "+" : "-",
                                 full.Text(), rule->keep ? "KEEP" : "REJECT", fileName);
            }
            return rule->keep ? 0 : 1;
        }
    }
    if (trace >= 3)
        DebugOut::Printf("\n\t%s[%s]\n\tmatch[+NONE]KEEP\n\tignore[NONE]\n\n",
                         isDirectory ? "dir" : "file", path.Text());
    return 0;
}

bool Ignore::BeginCheck() {
    if (!walk) return true;
    if (walk->error.Test()) return false;
    walk->budget.GrantWork(CheckWork);
    return true;
}

int Ignore::Reject(const StrPtr& path, const StrPtr& names, const StrPtr* config, StrBuf* out) {
    if (!BeginCheck()) return 0;
    BuildRules(path, names, config);
    return RejectCheck(path, false, out);
}

int Ignore::RejectDir(const StrPtr& path, const StrPtr& names, const StrPtr* config, StrBuf* out) {
    if (!BeginCheck()) return 0;
    BuildRules(path, names, config);
    return RejectCheck(path, true, out);
}
