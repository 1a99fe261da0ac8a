// Ignore: reading ignore files into rules, the rule list for a directory (rebuilt only when the
// directory change can bring other ignore files into play), and the decision for one path.
#include "map/ignore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "map/maptable.h"
#include "support/casemode.h"
#include "support/debugout.h"
#include "support/error.h"
#include "support/strutil.h"
#include "support/tunables.h"

namespace {

constexpr char kFileMarker[] = "#FILE ";
constexpr char kLineMarker[] = "#LINE ";
constexpr char kSenseless[] = "### SENSELESS JUXTAPOSITION ";
constexpr char kDefaults[] = "#FILE - defaults";
constexpr char kRootMarkerLine[] = "**/.z8root";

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
// or device of that name is never opened for reading (it could block or never end).
bool ReadRegularFile(const char* path, StrBuf& out) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat sb;
    bool ok = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
    out.Clear();
    while (ok) {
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

}  // namespace

// Rule arrays.

int IgnorePtrArray::Compare(const void* a, const void* b) const {
    return static_cast<const IgnoreRule*>(a)->pattern.Compare(
        static_cast<const IgnoreRule*>(b)->pattern);
}

bool IgnorePtrArray::SameRules(const IgnorePtrArray& other) const {
    if (Count() != other.Count()) return false;
    for (int i = 0; i < Count(); ++i)
        if (Get(i) != other.Get(i)) return false;
    return true;
}

IgnoreRule* IgnoreArray::Add(const StrPtr& text, int keep, IgnoreRule::Marker marker) {
    auto* rule = new IgnoreRule;
    rule->pattern.Set(text);
    rule->keep = keep;
    rule->marker = marker;
    if (marker == IgnoreRule::Line) LineLiteral(text, rule->literal);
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
    for (int i = 0; i < from->rules.Count(); ++i) to->rules.Copy(from->rules.Get(i));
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

Ignore::Ignore() = default;
Ignore::~Ignore() = default;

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

bool Ignore::ParseFile(const StrPtr& path, const StrPtr& prefix, IgnoreArray& rules) {
    StrBuf content;
    if (!ReadRegularFile(path.Text(), content)) return false;
    StrArray texts;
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
        while (s < e && Blank(*s)) ++s;
        while (e > s && Blank(e[-1])) --e;
        if (s == e || *s == '#') continue;
        // "\#" stands for a line that begins with a literal '#'.
        if (e - s >= 2 && s[0] == '\\' && s[1] == '#') ++s;
        ExpandPattern(StrPtr(s, uint32_t(e - s)), prefix, number, texts);
    }
    StrBuf marker(kFileMarker);
    marker.Append(path);
    rules.Add(marker, 0, IgnoreRule::File)->literal.Set(prefix);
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
    return true;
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
    haveDefaults = true;
}

void Ignore::Rebuild(const StrPtr& dir) {
    IgnorePtrArray list;
    for (int i = 0; i < defaults.Count(); ++i) list.Copy(defaults.Get(i));
    int newFiles = 0;
    StrBuf deepest, d, up, file;
    for (int n = 0; n < fileNames.Count(); ++n) {
        const StrBuf& name = *fileNames.Get(n);
        if (hasDirectory[size_t(n)]) {
            IgnoreTableEntry* entry = cache.Find(name);
            if (!entry) {
                entry = cache.Enter(name);
                if (entry) ParseFile(name, StrPtr(), entry->rules);
            }
            if (entry)
                for (int i = 0; i < entry->rules.Count(); ++i) list.Copy(entry->rules.Get(i));
            continue;
        }
        // Nearest first: nearer ignore files win over farther ones.
        d.Set(dir);
        for (;;) {
            JoinName(d, name, file);
            IgnoreTableEntry* entry = cache.Find(file);
            if (!entry) {
                entry = cache.Enter(file);
                if (entry && ParseFile(file, d, entry->rules)) ++newFiles;
            }
            if (entry && entry->rules.Count()) {
                for (int i = 0; i < entry->rules.Count(); ++i) list.Copy(entry->rules.Get(i));
                if (d.Length() > deepest.Length()) deepest.Set(d);
            }
            if (!Parent(d, up)) break;
            d.Set(up);
        }
    }

    const int trace = Tunables::Get(DT_MAP);
    // The list of files that apply can change without a new file (a sibling directory whose
    // ignore file was read before): the list then replaces the rules as well.
    if (newFiles || !haveRules || !list.SameRules(current)) {
        if (trace >= 5)
            DebugOut::Printf("Ignore %sbuilt - %d new files, %d lines: %s\n", haveRules ? "re" : "",
                             newFiles, list.Count(), dir.Text());
        current.Reset();
        for (int i = 0; i < list.Count(); ++i) current.Copy(list.Get(i));
        lowestIgnoreDir.Set(deepest);
        haveRules = true;
    } else if (trace >= 5) {
        DebugOut::Printf("Ignore not rebuilt - no new files found: %s\n", dir.Text());
    }
    if (trace >= 4) {
        DebugOut::Printf("\n\tIgnore list:\n\n");
        for (int i = 0; i < current.Count(); ++i)
            DebugOut::Printf("\t%s%s\n", current.Get(i)->keep ? "!" : "",
                             current.Get(i)->pattern.Text().Text());
        DebugOut::Printf("\n");
    }
}

void Ignore::BuildRules(const StrPtr& path, const StrPtr& names, const StrPtr* config) {
    StrPtr configText = config ? *config : StrPtr();
    if (!(configName == configText) || !haveDefaults) {
        current.Reset();
        haveRules = false;
        configName.Set(configText);
        InsertDefaults();
    }
    if (!namesParsed || !(namesText == names)) {
        // Other names: the rules built for the old ones no longer hold.
        current.Reset();
        haveRules = false;
        lowestIgnoreDir.Set("");
        ParseFileNames(names);
    }
    if (names == "unset") {
        if (!haveRules) {
            for (int i = 0; i < defaults.Count(); ++i) current.Copy(defaults.Get(i));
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

int Ignore::RejectCheck(const StrPtr& pathIn, bool isDirectory, StrBuf* out) {
    StrBuf directoryPath;
    MapTable inside;
    if (isDirectory) {
        directoryPath.Set(pathIn);
        if (!directoryPath.Length() || directoryPath[directoryPath.Length() - 1] != '/')
            directoryPath.Extend('/');
        StrBuf all(directoryPath);
        all.Append("...");
        inside.Insert(all, StrPtr(), MapInclude);
    }
    const StrPtr& path = isDirectory ? directoryPath : pathIn;
    // The keep rules' checks of one directory share one budget, except the joins, which take
    // from joinBudget that all directories share: an ignore file of many costly rules costs no
    // more than one costly rule.
    MapBudget budget(MapBudget::Steps);
    const int trace = Tunables::Get(DT_MAP);
    // Literal texts rule out most lines with one search; they compare bytes exactly.
    const bool exact = CaseMode == CaseSensitive;
    const IgnoreRule* file = nullptr;
    const IgnoreRule* line = nullptr;
    bool skipFile = false;
    bool skipLine = false;
    MapMatchRanges ranges;
    for (int i = 0; i < current.Count(); ++i) {
        const IgnoreRule* rule = current.Get(i);
        if (rule->marker == IgnoreRule::File) {
            file = rule;
            line = nullptr;
            skipFile = rule->literal.Length() && !AtOrBelow(path, rule->literal);
            skipLine = false;
            continue;
        }
        if (rule->marker == IgnoreRule::Line) {
            line = rule;
            skipLine =
                exact && rule->literal.Length() &&
                !memmem(path.Text(), path.Length(), rule->literal.Text(), rule->literal.Length());
            continue;
        }
        bool decides = false;
        if (!skipFile && !skipLine) {
            uint32_t pos = 0;
            decides = rule->pattern.MatchHead(path, pos) == 0 && rule->pattern.Match(path, ranges);
        }
        // A keep rule that reaches into a directory keeps the directory.
        if (!decides && isDirectory && rule->keep)
            decides = MapTable::JoinCheck(rule->pattern.Text(), 0, inside, &budget, &joinBudget);
        if (!decides) continue;
        const char* fileName = file ? file->pattern.Text().Text() + 6 : "";
        if (out && file && line) {
            out->Set(fileName);
            out->Extend(':');
            out->Append(line->pattern.Text().Text() + 6);
        }
        if (trace >= 3)
            DebugOut::Printf("\n\t%s[%s]\n\tmatch[%s%s]%s\n\tignore[%s]\n\n",
                             isDirectory ? "dir" : "file", path.Text(), rule->keep ? "+" : "-",
                             rule->pattern.Text().Text(), rule->keep ? "KEEP" : "REJECT", fileName);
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
