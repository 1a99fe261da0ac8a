// The regular-expression engine: a two-pass compiler from pattern to node program (the first
// pass sizes it, the second emits it) and a recursive backtracking matcher over that program.
#include "support/regexprogram.h"

#include <cstring>
#include <new>

#include "support/error.h"
#include "support/msgsupp.h"

namespace {

using Op = RegexProgram::Op;

// Flags that the compiler passes up from each piece.
enum : int {
    Worst = 0,     // nothing known
    HasWidth = 1,  // never matches the empty string
    Simple = 2,    // matches exactly one character: fit for a Star or Plus node
    SpStart = 4,   // begins with a '*' or '+' piece
};

// Characters that end a run of literal characters.
constexpr char Meta[] = "^$.[()|?+*\\\n";

bool IsRepeat(char c) {
    return c == '*' || c == '+' || c == '?';
}

bool IsWordChar(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Node layout: opcode, 16-bit big-endian next offset, operand.
constexpr size_t NodeSize = 3;

// The node after p, or 0 for none (index 0 holds the check byte, never a node). An offset that
// leaves the program also gives 0; the matcher reports that as a corrupted program.
size_t NextNode(const uint8_t* code, size_t size, size_t p) {
    if (!code || p == 0 || p + NodeSize > size) return 0;
    size_t offset = ((size_t)code[p + 1] << 8) | code[p + 2];
    if (offset == 0) return 0;
    if (code[p] == Op::Back) return offset < p ? p - offset : 0;
    return p + offset < size ? p + offset : 0;
}

// One pass of the compiler. Without a code buffer it only counts the bytes the program needs;
// with one it emits them. Both passes make the same calls, so the sizes agree.
class Compiler {
public:
    Compiler(const char* pattern, uint8_t* code, size_t capacity)
        : parse(pattern), code(code), capacity(capacity) {}

    // Compiles the pattern; returns null or the error text.
    const char* Run(int& flags) {
        Byte(RegexProgram::CheckByte);
        Reg(false, flags);
        if (!error && overflow) error = "internal urp";
        return error;
    }

    size_t Size() const { return pos; }

private:
    size_t Fail(const char* text) {
        if (!error) error = text;
        return 0;
    }

    // An alternation, either the whole pattern or a parenthesised group.
    size_t Reg(bool paren, int& flags) {
        flags = HasWidth;
        size_t ret = 0;
        int group = 0;
        if (paren) {
            if (groups >= RegexProgram::Slots) return Fail("too many ()");
            group = groups++;
            ret = Node(uint8_t(Op::Open + group));
        }

        int f;
        size_t br = Branch(f);
        if (error) return 0;
        if (ret)
            Tail(ret, br);
        else
            ret = br;
        if (!(f & HasWidth)) flags &= ~HasWidth;
        flags |= f & SpStart;

        while (*parse == '|' || *parse == '\n') {
            ++parse;
            br = Branch(f);
            if (error) return 0;
            Tail(ret, br);
            if (!(f & HasWidth)) flags &= ~HasWidth;
            flags |= f & SpStart;
        }

        // Every branch leads to the closing node.
        size_t ender = Node(paren ? uint8_t(Op::Close + group) : uint8_t(Op::End));
        Tail(ret, ender);
        for (size_t b = ret; b; b = Next(b)) OpTail(b, ender);

        if (paren) {
            if (*parse != ')') return Fail("unmatched ()");
            ++parse;
        } else if (*parse != '\0') {
            return Fail(*parse == ')' ? "unmatched ()" : "junk on end");
        }
        return ret;
    }

    // One alternative: a Branch node followed by a chain of pieces.
    size_t Branch(int& flags) {
        flags = Worst;
        size_t ret = Node(Op::Branch);
        size_t chain = 0;
        while (*parse != '\0' && *parse != '|' && *parse != '\n' && *parse != ')') {
            int f;
            size_t latest = Piece(f);
            if (error) return 0;
            flags |= f & HasWidth;
            if (!chain)
                flags |= f & SpStart;
            else
                Tail(chain, latest);
            chain = latest;
        }
        if (!chain) Node(Op::Nothing);
        return ret;
    }

    // An atom with an optional repetition operator.
    size_t Piece(int& flags) {
        int f;
        size_t ret = Atom(f);
        if (error) return 0;
        char op = *parse;
        if (!IsRepeat(op)) {
            flags = f;
            return ret;
        }
        if (!(f & HasWidth) && op != '?') return Fail("*+ operand could be empty");
        flags = op == '*' ? (Worst | SpStart) : op == '+' ? (HasWidth | SpStart) : Worst;

        if (op == '*' && (f & Simple)) {
            Insert(Op::Star, ret);
        } else if (op == '*') {
            // x* becomes a loop: Branch(x Back-to-Branch) Branch(Nothing).
            Insert(Op::Branch, ret);
            OpTail(ret, Node(Op::Back));
            OpTail(ret, ret);
            Tail(ret, Node(Op::Branch));
            Tail(ret, Node(Op::Nothing));
        } else if (op == '+' && (f & Simple)) {
            Insert(Op::Plus, ret);
        } else if (op == '+') {
            // x+ becomes x followed by Branch(Back-to-x) Branch(Nothing).
            size_t next = Node(Op::Branch);
            Tail(ret, next);
            Tail(Node(Op::Back), ret);
            Tail(next, Node(Op::Branch));
            Tail(ret, Node(Op::Nothing));
        } else {
            // x? becomes Branch(x) Branch(Nothing).
            Insert(Op::Branch, ret);
            Tail(ret, Node(Op::Branch));
            size_t next = Node(Op::Nothing);
            Tail(ret, next);
            OpTail(ret, next);
        }
        ++parse;
        if (IsRepeat(*parse)) return Fail("nested *?+");
        return ret;
    }

    size_t Atom(int& flags) {
        flags = Worst;
        char c = *parse;
        size_t ret = 0;
        switch (c) {
            case '^':
                ++parse;
                ret = Node(Op::Bol);
                break;
            case '$':
                ++parse;
                ret = Node(Op::Eol);
                break;
            case '.':
                ++parse;
                ret = Node(Op::Any);
                flags |= HasWidth | Simple;
                break;
            case '[': {
                ++parse;
                if (*parse == '^') {
                    ret = Node(Op::AnyBut);
                    ++parse;
                } else {
                    ret = Node(Op::AnyOf);
                }
                // ']' or '-' first stands for itself.
                if (*parse == ']' || *parse == '-') Byte(uint8_t(*parse++));
                while (*parse != '\0' && *parse != ']') {
                    if (*parse != '-') {
                        Byte(uint8_t(*parse++));
                        continue;
                    }
                    ++parse;
                    if (*parse == ']' || *parse == '\0') {
                        Byte('-');  // '-' last stands for itself
                        continue;
                    }
                    // A range: the character before '-' is already in the set.
                    int from = (uint8_t)parse[-2] + 1;
                    int to = (uint8_t)*parse;
                    if (from > to + 1) return Fail("invalid [] range");
                    for (; from <= to; ++from) Byte(uint8_t(from));
                    ++parse;
                }
                Byte(0);
                if (*parse != ']') return Fail("unmatched []");
                ++parse;
                flags |= HasWidth | Simple;
                break;
            }
            case '(': {
                ++parse;
                int f;
                ret = Reg(true, f);
                if (error) return 0;
                flags |= f & (HasWidth | SpStart);
                break;
            }
            case '\0':
            case '|':
            case '\n':
            case ')':
                // The branch loop stops at these before asking for an atom.
                return Fail("internal urp");
            case '?':
            case '+':
            case '*':
                return Fail("?+* follows nothing");
            case '\\':
                ++parse;
                if (*parse == '\0') return Fail("trailing \\");
                if (*parse == '<') {
                    ret = Node(Op::WordStart);
                } else if (*parse == '>') {
                    ret = Node(Op::WordEnd);
                } else {
                    ret = Node(Op::Exactly);
                    Byte(uint8_t(*parse));
                    Byte(0);
                    flags |= HasWidth | Simple;
                }
                ++parse;
                break;
            default: {
                // A run of ordinary characters; a repetition operator after it applies to its last
                // character only, so that character is left for a node of its own.
                size_t len = std::strcspn(parse, Meta);
                if (len > 1 && IsRepeat(parse[len])) --len;
                flags |= HasWidth;
                if (len == 1) flags |= Simple;
                ret = Node(Op::Exactly);
                for (; len > 0; --len) Byte(uint8_t(*parse++));
                Byte(0);
                break;
            }
        }
        return ret;
    }

    size_t Node(uint8_t op) {
        size_t at = pos;
        Byte(op);
        Byte(0);
        Byte(0);
        return at;
    }

    void Byte(uint8_t b) {
        if (code) {
            if (pos < capacity)
                code[pos] = b;
            else
                overflow = true;
        }
        ++pos;
    }

    // Inserts a node in front of the operand that starts at opnd.
    void Insert(uint8_t op, size_t opnd) {
        if (code) {
            if (pos + NodeSize > capacity || opnd > pos) {
                overflow = true;
            } else {
                std::memmove(code + opnd + NodeSize, code + opnd, pos - opnd);
                code[opnd] = op;
                code[opnd + 1] = 0;
                code[opnd + 2] = 0;
            }
        }
        pos += NodeSize;
    }

    size_t Next(size_t p) const { return NextNode(code, pos, p); }

    // Points the last node of the chain that starts at p at val.
    void Tail(size_t p, size_t val) {
        if (!code || overflow || p == 0) return;
        size_t scan = p;
        for (size_t t; (t = Next(scan)) != 0;) scan = t;
        size_t offset = code[scan] == Op::Back ? scan - val : val - scan;
        code[scan + 1] = uint8_t((offset >> 8) & 0xff);
        code[scan + 2] = uint8_t(offset & 0xff);
    }

    // Tail on the operand of a branch node; other nodes are left alone.
    void OpTail(size_t p, size_t val) {
        if (!code || overflow || p == 0 || code[p] != Op::Branch) return;
        Tail(p + NodeSize, val);
    }

    const char* parse;
    uint8_t* code;
    size_t capacity;
    size_t pos = 0;
    int groups = 1;
    bool overflow = false;
    const char* error = nullptr;
};

void SetError(Error* e, const char* text) {
    e->Set(MsgSupp::RegexError) << text;
}

}  // namespace

bool RegexProgram::Compile(const char* pattern, Error* e) {
    program.reset();
    programSize = 0;
    hasFirst = anchored = false;
    mustAt = mustLength = 0;
    for (int i = 0; i < Slots; ++i) start[i] = end[i] = 0;

    if (!pattern) {
        SetError(e, "NULL argument");
        return false;
    }

    int flags = 0;
    Compiler sizing(pattern, nullptr, 0);
    if (const char* text = sizing.Run(flags)) {
        SetError(e, text);
        return false;
    }
    size_t size = sizing.Size();
    if (size >= SizeLimit) {
        SetError(e, "regexp too big");
        return false;
    }

    std::unique_ptr<uint8_t[]> code(new (std::nothrow) uint8_t[size]);
    if (!code) {
        SetError(e, "out of space");
        return false;
    }
    Compiler emit(pattern, code.get(), size);
    if (const char* text = emit.Run(flags)) {
        SetError(e, text);
        return false;
    }
    if (emit.Size() != size) {
        SetError(e, "internal urp");
        return false;
    }

    // What every match needs, when there is one top-level alternative.
    const uint8_t* p = code.get();
    size_t scan = 1;
    if (p[NextNode(p, size, scan)] == Op::End) {
        scan += NodeSize;
        if (p[scan] == Op::Exactly) {
            hasFirst = true;
            first = p[scan + NodeSize];
        } else if (p[scan] == Op::Bol) {
            anchored = true;
        }
        // After a leading repetition the first character says little, so find the longest
        // literal of the alternative's own chain: every match contains it.
        if (flags & SpStart) {
            for (; scan; scan = NextNode(p, size, scan)) {
                if (p[scan] != Op::Exactly) continue;
                size_t len = std::strlen(reinterpret_cast<const char*>(p + scan + NodeSize));
                if (len >= mustLength) {
                    mustAt = scan + NodeSize;
                    mustLength = len;
                }
            }
        }
    }

    program = std::move(code);
    programSize = size;
    return true;
}

// The state of one Execute call.
class RegexProgram::Matcher {
public:
    Matcher(const uint8_t* code, size_t size, const char* bol, const char* eot, Error* e)
        : code(code), size(size), bol(bol), eot(eot), e(e) {}

    // Tries a match starting exactly at s.
    bool Try(const char* s) {
        input = s;
        for (int i = 0; i < Slots; ++i) startp[i] = endp[i] = nullptr;
        if (!Match(1)) return false;
        startp[0] = s;
        endp[0] = input;
        return true;
    }

    bool Failed() const { return failed; }

    const char* startp[Slots];
    const char* endp[Slots];

private:
    void Fail(const char* text) {
        if (!failed) SetError(e, text);
        failed = true;
    }

    size_t Next(size_t p) const { return NextNode(code, size, p); }

    const char* Operand(size_t p) const {
        return reinterpret_cast<const char*>(code + p + NodeSize);
    }

    static bool InSet(const char* set, uint8_t c) {
        return std::memchr(set, c, std::strlen(set)) != nullptr;
    }

    // Matches the program from node scan at input; on success input is past the match.
    bool Match(size_t scan) {
        struct Level {
            int& depth;
            explicit Level(int& counter) : depth(counter) { ++depth; }
            ~Level() { --depth; }
        } level(depth);
        if (depth > MaxDepth) {
            Fail("recursion too deep");
            return false;
        }
        while (scan) {
            if (scan + NodeSize > size) break;
            size_t next = Next(scan);
            uint8_t op = code[scan];
            switch (op) {
                case Op::Bol:
                    if (input != bol) return false;
                    break;
                case Op::Eol:
                    if (input != eot) return false;
                    break;
                case Op::WordStart:
                    if (input == eot || !IsWordChar((uint8_t)*input)) return false;
                    if (input > bol && IsWordChar((uint8_t)input[-1])) return false;
                    break;
                case Op::WordEnd:
                    if (input < eot && IsWordChar((uint8_t)*input)) return false;
                    break;
                case Op::Any:
                    if (input == eot) return false;
                    ++input;
                    break;
                case Op::Exactly: {
                    const char* lit = Operand(scan);
                    size_t len = std::strlen(lit);
                    if ((size_t)(eot - input) < len || std::memcmp(lit, input, len) != 0)
                        return false;
                    input += len;
                    break;
                }
                case Op::AnyOf:
                    if (input == eot || !InSet(Operand(scan), (uint8_t)*input)) return false;
                    ++input;
                    break;
                case Op::AnyBut:
                    if (input == eot || InSet(Operand(scan), (uint8_t)*input)) return false;
                    ++input;
                    break;
                case Op::Nothing:
                case Op::Back:
                    break;
                case Op::Branch: {
                    if (code[next] != Op::Branch || next == 0) {
                        next = scan + NodeSize;  // only one choice: no need to recurse
                        break;
                    }
                    do {
                        const char* save = input;
                        if (Match(scan + NodeSize)) return true;
                        if (failed) return false;
                        input = save;
                        scan = Next(scan);
                    } while (scan && code[scan] == Op::Branch);
                    return false;
                }
                case Op::Star:
                case Op::Plus: {
                    // Take as many as possible, then give them back one at a time; the literal
                    // that follows tells cheaply which positions are worth a try.
                    int nextch = (next && code[next] == Op::Exactly) ? (uint8_t)*Operand(next) : -1;
                    size_t min = op == Op::Star ? 0 : 1;
                    const char* save = input;
                    size_t no = Repeat(scan + NodeSize);
                    if (failed || no < min) return false;
                    for (;;) {
                        input = save + no;
                        if (nextch < 0 || (input < eot && (uint8_t)*input == nextch)) {
                            if (Match(next)) return true;
                            if (failed) return false;
                        }
                        if (no == min) return false;
                        --no;
                    }
                }
                case Op::End:
                    return true;
                default:
                    if (op > Op::Open && op < Op::Open + Slots) {
                        int n = op - Op::Open;
                        const char* save = input;
                        if (!Match(next)) return false;
                        if (!startp[n]) startp[n] = save;
                        return true;
                    }
                    if (op > Op::Close && op < Op::Close + Slots) {
                        int n = op - Op::Close;
                        const char* save = input;
                        if (!Match(next)) return false;
                        if (!endp[n]) endp[n] = save;
                        return true;
                    }
                    Fail("memory corruption");
                    return false;
            }
            scan = next;
        }
        // Every sound chain ends in an End node.
        Fail("corrupted pointers");
        return false;
    }

    // Counts how many characters from input the single-character node p matches, and steps
    // input past them.
    size_t Repeat(size_t p) {
        if (p + NodeSize > size) {
            Fail("internal foulup");
            return 0;
        }
        const char* s = input;
        const char* opnd = Operand(p);
        switch (code[p]) {
            case Op::Any:
                s = eot;
                break;
            case Op::Exactly:
                while (s < eot && *s == *opnd) ++s;
                break;
            case Op::AnyOf:
                while (s < eot && InSet(opnd, (uint8_t)*s)) ++s;
                break;
            case Op::AnyBut:
                while (s < eot && !InSet(opnd, (uint8_t)*s)) ++s;
                break;
            default:
                Fail("internal foulup");
                return 0;
        }
        size_t count = (size_t)(s - input);
        input = s;
        return count;
    }

    const uint8_t* code;
    size_t size;
    const char* bol;
    const char* eot;
    Error* e;
    const char* input = nullptr;
    int depth = 0;
    bool failed = false;
};

bool RegexProgram::Execute(const StrPtr& text, Error* e) {
    for (int i = 0; i < Slots; ++i) start[i] = end[i] = 0;
    failed = true;
    if (!program || !text.Text()) {
        SetError(e, "Null parameter");
        return false;
    }
    if (program[0] != CheckByte) {
        SetError(e, "corrupted program");
        return false;
    }
    failed = false;

    const char* s = text.Text();
    const char* eot = text.End();
    size_t length = text.Length();

    if (mustLength) {
        const char* must = reinterpret_cast<const char*>(program.get() + mustAt);
        if (!memmem(s, length, must, mustLength)) return false;
    }

    Matcher m(program.get(), programSize, s, eot, e);
    const char* found = nullptr;
    if (anchored) {
        if (m.Try(s)) found = s;
    } else if (hasFirst) {
        for (const char* p = s; p < eot; ++p) {
            p = static_cast<const char*>(std::memchr(p, first, (size_t)(eot - p)));
            if (!p) break;
            if (m.Try(p)) {
                found = p;
                break;
            }
            if (m.Failed()) break;
        }
    } else {
        // Every position, the empty one at the end included.
        for (const char* p = s;; ++p) {
            if (m.Try(p)) {
                found = p;
                break;
            }
            if (m.Failed() || p == eot) break;
        }
    }
    failed = m.Failed();
    if (!found || failed) return false;

    for (int i = 0; i < Slots; ++i) {
        start[i] = m.startp[i] ? (size_t)(m.startp[i] - s) : NoMatch;
        end[i] = m.endp[i] ? (size_t)(m.endp[i] - s) : NoMatch;
    }
    return true;
}
