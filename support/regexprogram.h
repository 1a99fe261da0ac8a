// RegexProgram: the compact backtracking regular-expression engine. A pattern compiles into a
// byte program of linked nodes (opcode, 16-bit next offset, operands) that is matched by
// recursive backtracking, with at most nine capturing groups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "support/strbuf.h"

class Error;

class RegexProgram {
public:
    // Slot 0 is the whole match, slots 1-9 the groups.
    static constexpr int Slots = 10;
    // The whole program, check byte included, stays below this many bytes (next offsets are 16
    // bits).
    static constexpr size_t SizeLimit = 32767;
    // The first byte of every program.
    static constexpr uint8_t CheckByte = 0234;
    // Bounds the recursion of one match attempt so that a long subject cannot exhaust the stack.
    static constexpr int MaxDepth = 10000;

    // Node opcodes.
    enum Op : uint8_t {
        End = 0,      // end of the program: success
        Bol = 1,      // beginning of the text
        Eol = 2,      // end of the text
        Any = 3,      // any one character
        AnyOf = 4,    // any character of the NUL-terminated set operand
        AnyBut = 5,   // any character not in the set operand
        Branch = 6,   // try the operand node, else go on with the next branch
        Back = 7,     // like Nothing, its next offset counts backwards
        Exactly = 8,  // the NUL-terminated literal run operand
        Nothing = 9,  // matches the empty string
        Star = 10,    // the single-character operand node, zero or more times
        Plus = 11,    // the single-character operand node, one or more times
        WordStart = 12,
        WordEnd = 13,
        Open = 20,   // Open + n: start of group n (1-9)
        Close = 30,  // Close + n: end of group n
    };

    RegexProgram() = default;
    RegexProgram(const RegexProgram&) = delete;
    RegexProgram& operator=(const RegexProgram&) = delete;

    // Compiles a NUL-terminated pattern. On failure no program is kept.
    bool Compile(const char* pattern, Error* e);

    // True when the pattern matches somewhere in the text (leftmost start, first successful path).
    bool Execute(const StrPtr& text, Error* e);

    // Offsets in the last text of the whole match (0 before any match).
    size_t MatchStart() const { return start[0]; }
    size_t MatchEnd() const { return end[0]; }

    bool IsCompiled() const { return program != nullptr; }
    // True when the last Execute stopped on an error rather than on a mismatch.
    bool Failed() const { return failed; }

private:
    class Matcher;

    std::unique_ptr<uint8_t[]> program;
    size_t programSize = 0;
    bool failed = false;

    // Offsets of the whole match and of the groups; NoMatch where a group took no part.
    static constexpr size_t NoMatch = ~(size_t)0;
    size_t start[Slots] = {};
    size_t end[Slots] = {};

    // What every match needs, found after compiling (single top-level alternative only).
    bool hasFirst = false;
    uint8_t first = 0;      // the character every match begins with
    bool anchored = false;  // the match can only begin at the start of the text
    size_t mustAt = 0;      // offset in the program of a literal every match contains
    size_t mustLength = 0;
};
