// Ignore: which workspace files the client leaves alone when it adds or reconciles files. The
// ignore files named by the Z8IGNORE setting are read once, every line becomes mapping patterns
// anchored at its file's directory, and a path is judged by the first rule that decides it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

    // Compiles a new rule from its text and appends it; returns it. The "#FILE" marker comes
    // first, with the directory its file's patterns are anchored at.
    IgnoreRule* Add(const StrPtr& text, int keep, IgnoreRule::Marker marker);
    void AddFile(const StrPtr& text, const StrPtr& directory);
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
        // The next line (by key) that is not a plain name: a check that looks names up jumps
        // over the ones it did not find.
        uint32_t unnamed = 0;
    };
    std::vector<LineKey> lines;
    // The "#FILE" marker (null: none), the length of its directory and whether that ends with
    // '/': all a check needs of it to find the part of a path below the directory.
    const IgnoreRule* file = nullptr;
    uint32_t prefix = 0;
    bool prefixSlash = false;
    // The lines that are one plain name (no wildcard, no '/', not '!'), which match a path only
    // when one of its components is that name: by name folded, the keys of each spelling's first
    // line (the later ones never decide). A check looks up the path's components here (or these
    // names among the path's components, when they are fewer) and tests only the lines found,
    // however many names the file lists.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, std::vector<uint32_t>, NameHash, std::equal_to<>> names;
};

// One ignore file looked at. Its content is read once and kept (text): the rules are made from
// it, and made again from it when the client has forgotten them to make room, so that the file
// answers by what it held when first read, whatever was read in between. No rules and nothing
// read: the file cannot be read (not a regular file, no permission), or it was too large to
// hold (tooLarge), or its reading was interrupted (unread); the last two are read again when
// next needed (tooLarge once the rules held were forgotten), since they never answered.
struct IgnoreTableEntry {
    StrBuf path;
    // The directory its patterns are anchored at (empty: a name with a directory, the fixed
    // file of the setting).
    StrBuf prefix;
    StrBuf text;
    bool read = false;  // text holds the content
    IgnoreArray rules;
    long long ruleBytes = 0;  // what the rules take, as MapBudget::Memory counts it
    bool tooLarge = false;
    bool unread = false;
};

// The ignore files read so far, by path (compared exactly: the file system tells spellings
// apart). An entry's content is never read again.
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
class PathConfinement;

// The checks of one walk. While it lives, the checks of its Ignore take their work from one
// budget that each check adds its own allowance to (as the translations of a walk do): what
// real rules leave unused carries over to the next check, and crafted rules, names or ignore
// files end the walk within a few allowances. A check it cannot decide within that, or under
// an ignore file too large to hold, sets error and answers "not ignored"; the walk must then
// stop, as its answer would leave files out. Ctrl-C (WorkInterrupt) ends a check likewise, with
// no error. Nothing of it outlives the walk, and what earlier walks left does not hold it back:
// a walk that begins with more than half the bytes the rules may take held forgets the rules
// made before, which are made again from the files' kept content as they are needed.
// The ignore files that lie under the roots (as their paths are spelled) are read beneath them,
// as every workspace file is: one that is a link leading out of them is not read. roots null:
// the files are read wherever they are.
class IgnoreWalk {
public:
    explicit IgnoreWalk(Ignore* ignore, std::shared_ptr<const PathConfinement> roots = nullptr);
    ~IgnoreWalk();
    IgnoreWalk(const IgnoreWalk&) = delete;
    IgnoreWalk& operator=(const IgnoreWalk&) = delete;

    // The units of work the walk's checks have taken.
    long long Work() const { return budget.Used(); }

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

    // Whether lines that are plain names are looked up by the path's components (on) or tested
    // one by one as the other lines are (off): both answer alike, and the fuzz target of the
    // rules compares them.
    static inline bool lookUpNames = true;

private:
    struct Directory;
    struct FileLink;
    // A file of the rules that apply: its entry's rules, what a check needs of its "#FILE"
    // marker (the length of the directory its patterns are anchored at, and whether that ends
    // with '/'), and whether it applies only to the paths below its directory (a fixed file of
    // the setting; the files found above a directory apply to everything in it).
    struct Applying {
        const IgnoreArray* rules;
        const IgnoreRule* marker;  // null: no rules
        int count;
        uint32_t prefix;
        bool slash;
        bool test;
    };
    void Apply(const IgnoreArray* rules, bool test);

    friend class IgnoreWalk;
    void ParseFileNames(const StrPtr& names);
    // At the start of a walk, when what is held passes half the bytes the rules may take:
    // forgets the rules made (they are made again from the kept content), and, should the
    // content and the directories kept still pass it, everything.
    void Trim();
    void ForgetAll();
    void ForgetDirectories();
    // The cache's entry of an ignore file; when new, the file is read into its text and its
    // rules are made. Null when the file does not exist (no entry is made then, but with
    // enterMissing). A file that cannot be read has an entry with no rules. The rules and the
    // content of all files held, and the directories, may take at most MapBudget::ceilingBytes: a
    // file that would pass it is held with no rules, as too large. Ctrl-C leaves it unread.
    IgnoreTableEntry* Load(const StrPtr& path, const StrPtr& prefix, bool enterMissing,
                           int& newFiles);
    // Reads the entry's file again (it was interrupted or too large).
    void Read(IgnoreTableEntry& entry, int& newFiles);
    // The whole content of the ignore file at path, read as every workspace file is read (a
    // regular file only, opened without waiting, to the size it had when opened, Ctrl-C
    // between blocks), beneath the roots when its path lies under them; false when it cannot
    // be read, missing set when nothing stands there (or what stands there leads out of the
    // roots), tooLarge when it holds more than the rules may take.
    bool ReadFile(const StrPtr& path, StrBuf& out, bool& tooLarge, bool& missing);
    // The roots the files are read beneath from the walk that begins on: other roots than the
    // ones the files held were read under forget them all (they are read again).
    void UseRoots(std::shared_ptr<const PathConfinement> walkRoots);
    // What reading the entry's file gave (ok: content holds it): its text kept and its rules
    // made, or the entry left too large or unread.
    void Take(IgnoreTableEntry& entry, bool ok, StrBuf& content, bool tooLarge, int& newFiles);
    // Makes the entry's rules from its text (later lines before earlier ones, patterns below
    // its prefix); false when they would pass what may be held, or Ctrl-C came.
    bool Compile(IgnoreTableEntry& entry);
    // The entry's rules, made or read again when they were forgotten or left unread.
    void Ready(IgnoreTableEntry& entry, int& newFiles);
    void InsertDefaults();
    void BuildRules(const StrPtr& path, const StrPtr& names, const StrPtr* configName);
    // The node of a directory, made with the nodes above it as needed; a new node looks up the
    // ignore files of the setting's plain names in its directory once.
    Directory* Find(const StrPtr& dir, int& newFiles);
    void LookUp(Directory* node, const StrPtr& dir, int& newFiles);
    // The rules that apply in the node's directory: the defaults, then by the setting's names
    // the fixed files and the nearer files first, made ready.
    void Gather(Directory* node, int newFiles, const StrPtr& dir);
    // A walk's check adds its allowance to the walk's budget; false once the walk has failed
    // (no check is made then).
    bool BeginCheck();
    int RejectCheck(const StrPtr& path, bool isDirectory, StrBuf* out);
    // A check that cannot be decided: the walk's error, when one is under way; answers 0.
    int Undecided(const StrPtr& file);

    IgnoreWalk* walk = nullptr;
    // The roots of the files held (null: none), and the roots as spelled, which tell them apart.
    std::shared_ptr<const PathConfinement> roots;
    std::vector<std::string> spelledRoots;
    IgnoreTable cache;
    // What the rules and the content of the cache and the directory nodes take (the rules as
    // MapBudget::Memory counts them).
    long long heldBytes = 0;
    // The directories checked in, as a tree (node of the top of each path at the root).
    std::unique_ptr<Directory> root;
    Directory* lastNode = nullptr;
    // The rules that apply in lastDir, file by file: the defaults first, then the nearer and
    // the earlier ignore files first (they point into the cache).
    std::vector<Applying> current;
    // An ignore file of the current rules that was too large to hold (empty: none).
    StrBuf currentTooLarge;
    bool haveRules = false;
    IgnoreArray defaults;
    bool haveDefaults = false;
    StrBuf lastDir;
    // Kept from one check to the next: the directory of the path, and the lengths of it and of
    // the directories above it.
    StrBuf pathDir;
    std::vector<uint32_t> ends;
    StrBuf configName;
    StrArray fileNames;
    std::vector<char> hasDirectory;  // for each of fileNames: it names one fixed file
    std::vector<int> plainIndex;     // for each of fileNames without a directory: its place
    StrBuf namesText;
    bool namesParsed = false;
    int plainNameCount = 0;
    // A check's view of its path, kept from one check to the next (see CheckedPath).
    struct PathView;
    std::unique_ptr<PathView> view;
};
