// RegexMatcher: a regular-expression matcher chosen by flags, either a fixed-string search
// (RegexFixed) or the backtracking pattern engine (Regex), optionally ignoring case and
// inverting the result, reporting where the match lies.
#pragma once

#include <cstddef>
#include <memory>

#include "support/regexprogram.h"
#include "support/strbuf.h"

class Error;

// The interface both matchers share.
class RegexBase {
public:
    // Matcher flags; other bits have no effect.
    enum Flags : int {
        Fixed = 0x01,       // fixed-string matcher
        Invert = 0x10,      // invert the result of Match
        IgnoreCase = 0x20,  // compare upper-cased characters
    };

    explicit RegexBase(int flags) : flags(flags) {}
    virtual ~RegexBase() = default;
    RegexBase(const RegexBase&) = delete;
    RegexBase& operator=(const RegexBase&) = delete;

    virtual void Compile(const char* pattern, Error* e) = 0;
    // True on a match (inverted with Invert); false on any error.
    virtual bool Match(const StrPtr& text, Error* e) = 0;
    // Offsets in the last text of the match start and of the byte just past it.
    virtual size_t MatchBegin() const = 0;
    virtual size_t MatchEnd() const = 0;

protected:
    StrBuf pattern;
    int flags;
};

// Finds the pattern as a plain string.
class RegexFixed : public RegexBase {
public:
    using RegexBase::RegexBase;

    void Compile(const char* pattern, Error* e) override;
    bool Match(const StrPtr& text, Error* e) override;
    size_t MatchBegin() const override { return matchBegin; }
    size_t MatchEnd() const override { return matchEnd; }

private:
    size_t matchBegin = 0;
    size_t matchEnd = 0;
    StrBuf folded;  // the upper-cased text, reused between matches
};

// Matches with the compiled pattern program.
class Regex : public RegexBase {
public:
    using RegexBase::RegexBase;

    void Compile(const char* pattern, Error* e) override;
    bool Match(const StrPtr& text, Error* e) override;
    size_t MatchBegin() const override { return matchBegin; }
    size_t MatchEnd() const override { return matchEnd; }

private:
    RegexProgram program;
    size_t matchBegin = 0;
    size_t matchEnd = 0;
    StrBuf folded;  // the upper-cased text, reused between matches
};

class RegexMatcher {
public:
    explicit RegexMatcher(int flags) : flags(flags) {}

    // Replaces any previous matcher with a new one of the kind the flags ask for.
    void Compile(const char* pattern, Error* e);
    bool Match(const StrPtr& text, Error* e);
    bool Match(const char* text, Error* e);
    // 0 with Invert (an inverted match has no place), else the matcher's offsets.
    size_t MatchBegin() const;
    size_t MatchEnd() const;

private:
    std::unique_ptr<RegexBase> impl;
    int flags;
};
