// Ignore: which workspace files the client leaves alone when it adds or reconciles files. The
// ignore files named by the Z8IGNORE setting are read once, every line becomes mapping patterns
// anchored at its file's directory, and a path is judged by the first rule that decides it.
#pragma once

#include <vector>

#include "map/mappattern.h"
#include "map/maptable.h"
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
    // patterns match contains (empty: no such text). A "#FILE" marker: the directory its
    // patterns are anchored at (empty: none).
    StrBuf literal;
};

// Rules by pointer, not owned: the current rule list points into the cache and the defaults.
class IgnorePtrArray : public VVarArray {
public:
    IgnorePtrArray() = default;
    ~IgnorePtrArray() override = default;
    IgnorePtrArray(const IgnorePtrArray&) = delete;
    IgnorePtrArray& operator=(const IgnorePtrArray&) = delete;

    int Compare(const void* a, const void* b) const override;
    void Destroy(void*) const override {}
    // Appends the rule itself (a pointer array) or a copy of it (an owning array).
    virtual void Copy(const IgnoreRule* rule) { VarArray::Put(const_cast<IgnoreRule*>(rule)); }

    IgnoreRule* Get(int i) const { return static_cast<IgnoreRule*>(VarArray::Get(i)); }
    // Forgets the rules (an owning array deletes them).
    virtual void Reset() { Clear(); }
    bool SameRules(const IgnorePtrArray& other) const;
};

// Rules it owns.
class IgnoreArray : public IgnorePtrArray {
public:
    IgnoreArray() = default;
    ~IgnoreArray() override { DestroyElements(); }

    void Destroy(void* rule) const override { delete static_cast<IgnoreRule*>(rule); }
    void Copy(const IgnoreRule* rule) override { VarArray::Put(new IgnoreRule(*rule)); }
    void Reset() override { DestroyElements(); }

    // Compiles a new rule from its text and appends it; returns it.
    IgnoreRule* Add(const StrPtr& text, int keep, IgnoreRule::Marker marker);
};

// One ignore file read: its path and its rules. No rules: the file is missing or unreadable.
struct IgnoreTableEntry {
    StrBuf path;
    IgnoreArray rules;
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
    // fails: an unreadable ignore file has no rules.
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

private:
    void ParseFileNames(const StrPtr& names);
    // Reads one ignore file into rules (markers first, later lines before earlier ones); false
    // when it cannot be read.
    bool ParseFile(const StrPtr& path, const StrPtr& prefix, IgnoreArray& rules);
    void InsertDefaults();
    void BuildRules(const StrPtr& path, const StrPtr& names, const StrPtr* configName);
    // The rules for the directory: the defaults and the ignore files that apply there, read
    // when the cache has not seen them; they replace the current rules when they differ.
    void Rebuild(const StrPtr& dir);
    int RejectCheck(const StrPtr& path, bool isDirectory, StrBuf* out);

    // The inclusion checks of keep rules that need a join (rules with more wildcards than a
    // join may number, directories whose names hold wildcard characters) share this budget for
    // the life of the object, as the ignore files are read once for it: crafted rules or names
    // cost one budget, however many directories a walk visits. The other checks of a directory
    // share a budget of their own.
    MapBudget joinBudget{MapBudget::Steps};
    IgnoreTable cache;
    IgnorePtrArray current;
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
