// Ignore: which workspace files the client leaves alone when it adds or reconciles files. The
// ignore files named by the Z8IGNORE setting are read once, every line becomes mapping patterns
// anchored at its file's directory, and a path is judged by the first rule that decides it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "map/mappattern.h"
#include "map/maptable.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/vararray.h"
#include "support/vvartree.h"

// One compiled rule: a pattern and whether it keeps what it matches (a line that began with
// '!'). Marker rules are never matched: they name the ignore file ("#FILE " + path, or
// "#FILE - defaults") or the line ("#LINE " + number + ":" + line) of the patterns after them.
struct IgnoreRule {
    enum Marker { None = 0, File = 1, Line = 2 };

    MapPattern pattern;
    int keep = 0;
    Marker marker = None;
    // A quick test before the patterns are tried. A "#LINE" marker: a text that every path its
    // patterns match contains (empty: no such text), and folded, the same in lower case. A
    // "#FILE" marker: the directory its patterns are anchored at (empty: none); the patterns
    // hold only the part of a path below it.
    StrBuf literal;
    StrBuf folded;
    // A "#LINE" marker: the rules after it that it stands for (up to the next marker), which a
    // check passes over at once when the quick test rules them out.
    int span = 0;
};

// The rules of one ignore file (or the defaults), its "#FILE" marker first, owned.
class IgnoreArray : public VVarArray {
public:
    IgnoreArray() = default;
    ~IgnoreArray() override { DestroyElements(); }
    IgnoreArray(const IgnoreArray&) = delete;
    IgnoreArray& operator=(const IgnoreArray&) = delete;

    int Compare(const void* a, const void* b) const override;
    void Destroy(void* rule) const override { delete static_cast<IgnoreRule*>(rule); }

    IgnoreRule* Get(int i) const { return static_cast<IgnoreRule*>(VarArray::Get(i)); }
    // Forgets the rules; Copy makes this a copy of other.
    void Reset();
    void Copy(const IgnoreArray& other);

    // Compiles a new rule from its text and appends it; returns it.
    IgnoreRule* Add(const StrPtr& text, int keep, IgnoreRule::Marker marker);
    // Once every rule is added: the spans of the markers, and the quick tests of the lines.
    void Index();

    // The quick tests of the file's lines, side by side, so that a check looks at the rules of
    // only the lines that pass them: for each "#LINE" marker, the bytes of its folded text (one
    // bit each), where it stands, and whether its rules keep.
    struct LineKey {
        uint64_t bytes[4] = {};
        int offset = 0;
        bool keep = false;
        bool named = false;  // a plain name: looked up in names instead
    };
    std::vector<LineKey> lines;
    // The lines that are one plain name (no wildcard, no '/', not '!'), which match a path only
    // when one of its components is that name: by name folded, the keys of each spelling's first
    // line (the later ones never decide). A check looks up the path's components here and tests
    // only the lines found, however many names the file lists.
    std::unordered_map<std::string, std::vector<uint32_t>> names;
};

// One ignore file read: its path and its rules. No rules: the file is missing or unreadable,
// or it was too large to hold (tooLarge), or its reading was interrupted (unread: it is read
// again when next needed).
struct IgnoreTableEntry {
    StrBuf path;
    IgnoreArray rules;
    bool tooLarge = false;
    bool unread = false;
};

// The ignore files read so far, by path (case-aware, as the process-wide case mode says). An
// entry is never read again.
class IgnoreTable : public VVarTree {
public:
    ~IgnoreTable() override { Clear(); }

    int Compare(const void* a, const void* b) const override;
    void* Copy(const void* value) const override;
    void Delete(void* value) const override;
    void Dump(void* value, StrBuf& out) const override;

    IgnoreTableEntry* Find(const StrPtr& path) const;
    // The entry of the path, made (with no rules) when there is none; null only when the tree
    // cannot grow.
    IgnoreTableEntry* Enter(const StrPtr& path);
};

class Ignore;

// The checks of one walk. While it lives, the checks of its Ignore take their work from one
// budget that each check adds its own allowance to (as the translations of a walk do): what
// real rules leave unused carries over to the next check, and crafted rules, names or ignore
// files end the walk within a few allowances. A check it cannot decide within that, or under
// an ignore file too large to hold, sets error and answers "not ignored"; the walk must then
// stop, as its answer would leave files out. Ctrl-C (WorkInterrupt) ends a check likewise, with
// no error. Nothing of it outlives the walk, and what earlier walks left does not hold it back:
// a walk that begins with more than half the bytes the rules may take held by the ignore files
// read before has them read again as it needs them.
class IgnoreWalk {
public:
    explicit IgnoreWalk(Ignore* ignore);
    ~IgnoreWalk();
    IgnoreWalk(const IgnoreWalk&) = delete;
    IgnoreWalk& operator=(const IgnoreWalk&) = delete;

    Error error;

private:
    friend class Ignore;
    Ignore* ignore;
    IgnoreWalk* outer;
    MapBudget budget = MapBudget::Walk();
};

class Ignore {
public:
    Ignore();
    ~Ignore();
    Ignore(const Ignore&) = delete;
    Ignore& operator=(const Ignore&) = delete;

    // 1 when the file (Reject) or directory (RejectDir) is ignored under the names setting
    // (a list of ignore-file names separated by ';', or "unset"). configName, when given, is
    // the configuration-file name, which is ignored as a file wherever it is. out, when given,
    // receives the deciding rule's file, ':', line number, ':' and the line as read. Never
    // fails: an unreadable ignore file has no rules. A check that cannot be decided within its
    // bound answers 0 (and fails the walk, when one is under way: IgnoreWalk).
    int Reject(const StrPtr& path, const StrPtr& names, const StrPtr* configName = nullptr,
               StrBuf* out = nullptr);
    int RejectDir(const StrPtr& path, const StrPtr& names, const StrPtr* configName = nullptr,
                  StrBuf* out = nullptr);

    // Appends the names of the setting that have a directory part (withDirectory) and those
    // that have none (withoutDirectory); returns how many were appended.
    int ListFileNames(const StrPtr& names, int withDirectory, int withoutDirectory, StrArray& out);

    // The texts one ignore-file line expands to, in order, ending with its "#LINE" marker; '/'
    // (or '\') separates directories. Public for the tests of the expansion.
    static void ExpandPattern(const StrPtr& line, const StrPtr& prefix, int number,
                              StrArray& texts);

    // The work one check may add to its walk's budget, and the work of the joins of one
    // directory's keep rules (past it, the directory may hold kept files: it is kept).
    static constexpr long long CheckWork = MapBudget::TranslationWork;
    static constexpr long long JoinWork = MapBudget::TranslationWork;

private:
    friend class IgnoreWalk;
    void ParseFileNames(const StrPtr& names);
    // Forgets the ignore files read (they are read again when needed) when they hold more than
    // half the bytes the rules may take.
    void Trim();
    // Reads one ignore file into the entry's rules (markers first, later lines before earlier
    // ones), patterns relative to prefix; false when it cannot be read. The rules of all files
    // held may take at most MapBudget::ceilingBytes (as MapBudget::Memory counts them): a file
    // that would pass it is held with no rules, as too large. Ctrl-C leaves it unread.
    bool ParseFile(const StrPtr& path, const StrPtr& prefix, IgnoreTableEntry& entry);
    // The cache's entry of an ignore file, read (with the prefix) when it is new or unread.
    IgnoreTableEntry* Load(const StrPtr& path, const StrPtr& prefix, bool& read);
    void InsertDefaults();
    void BuildRules(const StrPtr& path, const StrPtr& names, const StrPtr* configName);
    // The rules for the directory: the defaults and the ignore files that apply there, read
    // when the cache has not seen them; they replace the current rules when they differ.
    void Rebuild(const StrPtr& dir);
    int RejectCheck(const StrPtr& path, bool isDirectory, StrBuf* out);
    // A check that cannot be decided: the walk's error, when one is under way; answers 0.
    int Undecided(const StrPtr& file);

    IgnoreWalk* walk = nullptr;
    IgnoreTable cache;
    // What the rules of the cache take, as MapBudget::Memory counts it.
    long long heldBytes = 0;
    // The rules that apply in lastDir, file by file: the defaults first, then the nearer and
    // the earlier ignore files first (they point into the cache).
    std::vector<const IgnoreArray*> current;
    // An ignore file of the current rules that was too large to hold (empty: none).
    StrBuf currentTooLarge;
    bool haveRules = false;
    IgnoreArray defaults;
    bool haveDefaults = false;
    StrBuf lastDir;
    StrBuf lowestIgnoreDir;
    StrBuf configName;
    StrArray fileNames;
    std::vector<char> hasDirectory;  // for each of fileNames: it names one fixed file
    StrBuf namesText;
    bool namesParsed = false;
    int plainNameCount = 0;
};
