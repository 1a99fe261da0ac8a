// Ignore: reading ignore files into rules, the rule list for a directory (rebuilt only when the
// directory change can bring other ignore files into play), and the decision for one path.
#include "map/ignore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "map/maptable.h"
#include "support/casemode.h"
#include "support/debugout.h"
#include "support/error.h"
#include "support/msgdb.h"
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

bool SamePath(const StrPtr& a, const StrPtr& b) {
    return a.Length() == b.Length() && SameText(a.Text(), b.Text(), a.Length());
}

// Whether dir is root or lies below it (whole components).
bool AtOrBelow(const StrPtr& dir, const StrPtr& root) {
    const uint32_t n = root.Length();
    if (dir.Length() < n || !SameText(dir.Text(), root.Text(), n)) return false;
    return dir.Length() == n || (n && root[n - 1] == '/') || dir[n] == '/';
}

// The directory holding path (trailing separators ignored); false at the top or for a bare name.
bool Parent(const StrPtr& path, StrBuf& out) {
    uint32_t end = path.Length();
    while (end > 1 && path[end - 1] == '/') --end;
    uint32_t slash = end;
    while (slash > 0 && path[slash - 1] != '/') --slash;
    if (slash == 0 || end <= 1) return false;
    uint32_t keep = slash - 1;
    while (keep > 1 && path[keep - 1] == '/') --keep;
    out.Set(path.Text(), keep ? keep : 1);
    return true;
}

// dir + '/' + name; a name in no directory stands alone.
void JoinName(const StrPtr& dir, const StrPtr& name, StrBuf& out) {
    out.Set(dir);
    if (dir.Length() && dir[dir.Length() - 1] != '/') out.Extend('/');
    out.Append(name);
}

// The whole content of a regular file; false when it is not one or cannot be read. A named pipe
// or device of that name is never opened for reading (it could block or never end). A file of
// more than limit bytes (tooLarge set) is not read whole: no ignore file of that size can be held.
bool ReadRegularFile(const char* path, StrBuf& out, long long limit, bool& tooLarge) {
    tooLarge = false;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat sb;
    bool ok = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
    out.Clear();
    while (ok) {
        if (WorkInterrupt::Ask()) {
            ok = false;
            break;
        }
        // The size is checked as read too: the file may grow while it is read.
        if (sb.st_size > limit || out.Length() > limit) {
            tooLarge = true;
            ok = false;
            break;
        }
        char* p = out.Alloc(65536);
        ssize_t n = read(fd, p, 65536);
        out.SetLength(out.Length() - 65536 + uint32_t(n > 0 ? n : 0));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
    }
    close(fd);
    out.Terminate();
    return ok;
}

// The part of path below dir (at or below it, as AtOrBelow says): empty for dir itself.
StrPtr Below(const StrPtr& path, const StrPtr& dir) {
    uint32_t n = dir.Length();
    if (n && dir[n - 1] != '/' && n < path.Length()) ++n;
    n = n < path.Length() ? n : path.Length();
    return StrPtr(path.Text() + n, path.Length() - n);
}

// The ignore file a "#FILE" marker names.
StrPtr FileName(const IgnoreRule* file) {
    if (!file) return StrPtr();
    const StrBuf& text = file->pattern.Text();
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
    DestroyElements();
    lines.clear();
    names.clear();
}

void IgnoreArray::Copy(const IgnoreArray& other) {
    Reset();
    for (int i = 0; i < other.Count(); ++i) VarArray::Put(new IgnoreRule(*other.Get(i)));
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
}

int IgnoreArray::Compare(const void* a, const void* b) const {
    return static_cast<const IgnoreRule*>(a)->pattern.Compare(
        static_cast<const IgnoreRule*>(b)->pattern);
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
    return StrUtil::Compare(static_cast<const IgnoreTableEntry*>(a)->path.Text(),
                            static_cast<const IgnoreTableEntry*>(b)->path.Text());
}

void* IgnoreTable::Copy(const void* value) const {
    const auto* from = static_cast<const IgnoreTableEntry*>(value);
    auto* to = new IgnoreTableEntry;
    to->path.Set(from->path);
    to->rules.Copy(from->rules);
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

IgnoreWalk::IgnoreWalk(Ignore* ignore) : ignore(ignore), outer(ignore ? ignore->walk : nullptr) {
    if (!ignore) return;
    if (!outer) ignore->Trim();
    ignore->walk = this;
}

IgnoreWalk::~IgnoreWalk() {
    if (ignore) ignore->walk = outer;
}

Ignore::Ignore() = default;
Ignore::~Ignore() = default;

void Ignore::Trim() {
    if (heldBytes <= MapBudget::ceilingBytes / 2) return;
    current.clear();
    currentTooLarge.Clear();
    haveRules = false;
    lastDir.Clear();
    lowestIgnoreDir.Clear();
    cache.Clear();
    heldBytes = 0;
}

void Ignore::ParseFileNames(const StrPtr& names) {
    if (namesParsed && namesText == names) return;
    namesParsed = true;
    namesText.Set(names);
    fileNames.Clear();
    hasDirectory.clear();
    plainNameCount = 0;
    // A name that holds '/' is one fixed file; ';' separates names.
    auto add = [&](const char* p, uint32_t n) {
        if (!n) return;
        fileNames.Put()->Set(p, n);
        bool fixed = memchr(p, '/', n) != nullptr;
        hasDirectory.push_back(fixed);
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

bool Ignore::ParseFile(const StrPtr& path, const StrPtr& prefix, IgnoreTableEntry& entry) {
    IgnoreArray& rules = entry.rules;
    rules.Reset();
    entry.tooLarge = entry.unread = false;
    StrBuf content;
    bool tooLarge = false;
    if (!ReadRegularFile(path.Text(), content, MapBudget::ceilingBytes, tooLarge)) {
        entry.tooLarge = tooLarge;
        entry.unread = WorkInterrupt::Pending();
        return false;
    }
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
    long long bytes = MapBudget::Memory(path.Length() + 6);
    int number = 0;
    const char* p = content.Text();
    const char* end = content.End();
    while (p < end) {
        const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
        const char* stop = nl ? nl : end;
        ++number;
        const char* s = p;
        const char* e = stop;
        p = nl ? nl + 1 : end;
        if (!(number & 1023) && WorkInterrupt::Ask()) {
            entry.unread = true;
            return false;
        }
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
    StrBuf marker(kFileMarker);
    marker.Append(path);
    rules.Add(marker, 0, IgnoreRule::File)->literal.Set(prefix);
    for (size_t n = lines.size(); n-- > 0;) {
        if (!(n & 1023) && WorkInterrupt::Ask()) {
            rules.Reset();
            heldBytes -= bytes;
            entry.unread = true;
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

IgnoreTableEntry* Ignore::Load(const StrPtr& path, const StrPtr& prefix, bool& read) {
    read = false;
    IgnoreTableEntry* entry = cache.Find(path);
    if (entry && !entry->unread) return entry;
    if (!entry) entry = cache.Enter(path);
    if (entry) read = ParseFile(path, prefix, *entry);
    return entry;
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
        IgnoreRule::Marker kind = t->StartsWith(kLineMarker, 6)   ? IgnoreRule::Line
                                  : t->StartsWith(kFileMarker, 6) ? IgnoreRule::File
                                                                  : IgnoreRule::None;
        defaults.Add(*t, 0, kind);
    }
    defaults.Index();
    haveDefaults = true;
}

void Ignore::Rebuild(const StrPtr& dir) {
    // The files, not their rules: a directory deep below many ignore files costs what the
    // number of files costs.
    std::vector<const IgnoreArray*> list{&defaults};
    int newFiles = 0;
    StrBuf deepest, d, up, file, tooLarge;
    bool read = false;
    for (int n = 0; n < fileNames.Count(); ++n) {
        const StrBuf& name = *fileNames.Get(n);
        if (hasDirectory[size_t(n)]) {
            IgnoreTableEntry* entry = Load(name, StrPtr(), read);
            if (entry && entry->tooLarge && !tooLarge.Length()) tooLarge.Set(name);
            if (entry) list.push_back(&entry->rules);
            continue;
        }
        // Nearest first: nearer ignore files win over farther ones.
        d.Set(dir);
        for (;;) {
            JoinName(d, name, file);
            IgnoreTableEntry* entry = Load(file, d, read);
            if (read) ++newFiles;
            if (entry && entry->tooLarge && !tooLarge.Length()) tooLarge.Set(file);
            if (entry && entry->rules.Count()) {
                list.push_back(&entry->rules);
                if (d.Length() > deepest.Length()) deepest.Set(d);
            }
            if (!Parent(d, up)) break;
            d.Set(up);
        }
    }

    const int trace = Tunables::Get(DT_MAP);
    // The list of files that apply can change without a new file (a sibling directory whose
    // ignore file was read before): the list then replaces the rules as well.
    if (newFiles || !haveRules || list != current || !(tooLarge == currentTooLarge)) {
        if (trace >= 5) {
            int rules = 0;
            for (const IgnoreArray* f : list) rules += f->Count();
            DebugOut::Printf("Ignore %sbuilt - %d new files, %d lines: %s\n", haveRules ? "re" : "",
                             newFiles, rules, dir.Text());
        }
        current = std::move(list);
        currentTooLarge.Set(tooLarge);
        lowestIgnoreDir.Set(deepest);
        // Ctrl-C left a file unread: the rules are built again at the next check.
        haveRules = !WorkInterrupt::Pending();
    } else if (trace >= 5) {
        DebugOut::Printf("Ignore not rebuilt - no new files found: %s\n", dir.Text());
    }
    if (trace >= 4) {
        DebugOut::Printf("\n\tIgnore list:\n\n");
        const IgnoreRule* inFile = nullptr;
        StrBuf full;
        for (const IgnoreArray* rules : current)
            for (int i = 0; i < rules->Count(); ++i) {
                const IgnoreRule* rule = rules->Get(i);
                if (rule->marker == IgnoreRule::File) inFile = rule;
                FullPattern(rule->marker == IgnoreRule::None ? inFile : nullptr, *rule, full);
                DebugOut::Printf("\t%s%s\n", rule->keep ? "!" : "", full.Text());
            }
        DebugOut::Printf("\n");
    }
}

void Ignore::BuildRules(const StrPtr& path, const StrPtr& names, const StrPtr* config) {
    StrPtr configText = config ? *config : StrPtr();
    if (!(configName == configText) || !haveDefaults) {
        current.clear();
        currentTooLarge.Clear();
        haveRules = false;
        configName.Set(configText);
        InsertDefaults();
    }
    if (!namesParsed || !(namesText == names)) {
        // Other names: the rules built for the old ones no longer hold.
        current.clear();
        currentTooLarge.Clear();
        haveRules = false;
        lowestIgnoreDir.Set("");
        ParseFileNames(names);
    }
    if (names == "unset") {
        if (!haveRules) {
            current.assign(1, &defaults);
            haveRules = true;
        }
        return;
    }

    StrBuf dir;
    if (!Parent(path, dir)) dir.Set("");
    const int trace = Tunables::Get(DT_MAP);
    if (haveRules) {
        if (SamePath(dir, lastDir)) {
            if (trace >= 5)
                DebugOut::Printf("Ignore optimization - same directory: %s\n", dir.Text());
            return;
        }
        if (AtOrBelow(lastDir, dir) &&
            (!lowestIgnoreDir.Length() || AtOrBelow(dir, lowestIgnoreDir))) {
            if (trace >= 5)
                DebugOut::Printf(
                    "Ignore optimization - higher directory, higher than last found "
                    "ignorefile: %s vs %s\n",
                    dir.Text(), lowestIgnoreDir.Text());
            lastDir.Set(dir);
            return;
        }
        if (!plainNameCount) {
            lastDir.Set(dir);
            return;
        }
    }
    Rebuild(dir);
    lastDir.Set(dir);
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
    // A walk's checks take from its budget, each adding its allowance; a check on its own has
    // a budget of its own. The joins of a directory's keep rules have one budget apiece.
    MapBudget own(MapBudget::Steps);
    MapBudget& budget = walk ? walk->budget : own;
    if (walk) {
        if (walk->error.Test()) return 0;
        budget.GrantWork(CheckWork);
    }
    MapBudget joins(JoinWork / MapBudget::ElementsPerStep);
    if (currentTooLarge.Length()) return Undecided(currentTooLarge);
    const int trace = Tunables::Get(DT_MAP);
    // Literal texts rule out most lines with one search, folded when the case mode folds.
    const bool exact = CaseMode == CaseSensitive;
    StrBuf lowered;
    if (!exact) {
        lowered.Set(path);
        lowered.ToLower();
    }
    // The bytes of the path below the current file's directory (folded), one bit each: a line
    // whose text holds another byte is passed over without a search, or a look at its rules.
    uint64_t bytes[4] = {};
    const IgnoreRule* file = nullptr;  // the current file's marker
    const IgnoreArray* fileRules = nullptr;
    const IgnoreRule* line = nullptr;
    bool skipLine = false;
    StrPtr below;  // the path below the current file's directory
    StrPtr lowBelow;
    MapTable inside;
    const IgnoreRule* insideFile = nullptr;
    MapMatchRanges ranges;
    size_t nextKey = 0;  // the current file's next line to test
    int lineEnd = -1;    // where the current line's last rule stands
    // The current file's plain-name lines that name a component of the path, by key, in order.
    std::vector<uint32_t> named;
    size_t nextNamed = 0;
    std::string component;
    auto findNamed = [&]() {
        named.clear();
        nextNamed = 0;
        if (fileRules->names.empty()) return;
        const char* p = below.Text();
        const char* end = below.End();
        while (p < end) {
            const char* slash = static_cast<const char*>(memchr(p, '/', size_t(end - p)));
            const char* stop = slash ? slash : end;
            budget.TakeWork(kSearchWork + (stop - p));
            Fold(p, uint32_t(stop - p), component);
            if (auto found = fileRules->names.find(component); found != fileRules->names.end()) {
                named.insert(named.end(), found->second.begin(), found->second.end());
                budget.TakeWork(static_cast<long long>(found->second.size()));
            }
            p = stop + 1;
        }
        std::sort(named.begin(), named.end());
        budget.Take(MapBudget::SortSteps(named.size()));
    };
    // Where the next line of the current file that passes its quick test stands among its rules
    // (past them when none does). A directory looks at every keep line.
    auto nextLine = [&]() {
        const std::vector<IgnoreArray::LineKey>& keys = fileRules->lines;
        while (nextKey < keys.size()) {
            const IgnoreArray::LineKey& k = keys[nextKey++];
            budget.TakeWork(1);
            if (k.named) {
                while (nextNamed < named.size() && named[nextNamed] < nextKey - 1) ++nextNamed;
                if (nextNamed < named.size() && named[nextNamed] == nextKey - 1) return k.offset;
                continue;
            }
            if (!((k.bytes[0] & ~bytes[0]) | (k.bytes[1] & ~bytes[1]) | (k.bytes[2] & ~bytes[2]) |
                  (k.bytes[3] & ~bytes[3])) ||
                (isDirectory && k.keep))
                return k.offset;
        }
        return fileRules->Count();
    };
    for (const IgnoreArray* rules : current)
        for (int i = 0; i < rules->Count(); ++i) {
            const IgnoreRule* rule = rules->Get(i);
            budget.TakeWork(1);
            if (budget.Interrupted() || budget.Spent()) return Undecided(FileName(file));
            if (rule->marker == IgnoreRule::File) {
                // The rules of a file that does not apply are passed over together.
                if (rule->literal.Length() && !AtOrBelow(path, rule->literal)) break;
                file = rule;
                fileRules = rules;
                nextKey = 0;
                line = nullptr;
                below = Below(path, rule->literal);
                lowBelow = exact ? below : Below(lowered, rule->literal);
                bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0;
                AddBytes(below, bytes);
                budget.TakeWork(below.Length());
                findNamed();
                i = nextLine() - 1;
                continue;
            }
            if (rule->marker == IgnoreRule::Line) {
                line = rule;
                lineEnd = i + rule->span;
                skipLine = false;
                if (rule->literal.Length()) {
                    // A search: a call and a look at the bytes of the path.
                    budget.TakeWork(kSearchWork + lowBelow.Length() / 4);
                    const StrBuf& text = exact ? rule->literal : rule->folded;
                    skipLine =
                        !memmem(lowBelow.Text(), lowBelow.Length(), text.Text(), text.Length());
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
                if (insideFile != file || !inside.Count()) {
                    StrBuf all(below);
                    all.Append("...");
                    inside.Clear();
                    inside.Insert(all, StrPtr(), MapInclude);
                    insideFile = file;
                }
                decides = MapTable::JoinCheck(rule->pattern.Text(), 0, inside, &budget, &joins);
                if (!decides && budget.Spent()) return Undecided(FileName(file));
                // A join that could not finish within its bound leaves open whether the rule
                // reaches in: the directory may hold kept files, so it is kept and walked.
                if (!decides && joins.Spent()) decides = true;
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
    if (trace >= 3)
        DebugOut::Printf("\n\t%s[%s]\n\tmatch[+NONE]KEEP\n\tignore[NONE]\n\n",
                         isDirectory ? "dir" : "file", path.Text());
    return 0;
}

int Ignore::Reject(const StrPtr& path, const StrPtr& names, const StrPtr* config, StrBuf* out) {
    BuildRules(path, names, config);
    return RejectCheck(path, false, out);
}

int Ignore::RejectDir(const StrPtr& path, const StrPtr& names, const StrPtr* config, StrBuf* out) {
    BuildRules(path, names, config);
    return RejectCheck(path, true, out);
}
