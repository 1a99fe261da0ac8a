// Brute-force helpers of the map tests: a plain recursive reading of what a pattern matches, all
// paths over a small alphabet, and random patterns and views built from a few tokens.
#pragma once

#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace maporacle {

// Whether the pattern matches the path: "..." any bytes, '*' and "%%d" any bytes but '/',
// everything else itself. Written for clarity, not speed.
inline bool Matches(const std::string& pat, size_t i, const std::string& path, size_t j) {
    if (i == pat.size()) return j == path.size();
    size_t width = 0;
    bool slash = false;
    if (pat.compare(i, 3, "...") == 0) {
        width = 3;
        slash = true;
    } else if (pat[i] == '*') {
        width = 1;
    } else if (pat.compare(i, 2, "%%") == 0 && i + 2 < pat.size() && isdigit(pat[i + 2])) {
        width = 3;
    }
    if (!width) return j < path.size() && path[j] == pat[i] && Matches(pat, i + 1, path, j + 1);
    for (size_t k = j; k <= path.size(); ++k) {
        if (Matches(pat, i + width, path, k)) return true;
        if (k < path.size() && !slash && path[k] == '/') break;
    }
    return false;
}
inline bool Matches(const std::string& pat, const std::string& path) {
    return Matches(pat, 0, path, 0);
}

// Every path of up to maxLen characters over the alphabet, the empty path included.
inline std::vector<std::string> AllPaths(const std::string& alphabet, size_t maxLen) {
    std::vector<std::string> out{""};
    for (size_t from = 0, len = 1; len <= maxLen; ++len) {
        size_t to = out.size();
        for (size_t i = from; i < to; ++i)
            for (char c : alphabet) out.push_back(out[i] + c);
        from = to;
    }
    return out;
}

// A random pattern of 1 to maxTokens tokens over literals, '/', '*', "..." and numbered
// wildcards (each digit at most once, so every wildcard has a range of its own).
inline std::string RandomPattern(std::mt19937& rng, const std::string& literals, int maxTokens,
                                 bool numbered = true) {
    std::string p;
    int digit = 1;
    int n = 1 + int(rng() % unsigned(maxTokens));
    for (int k = 0; k < n; ++k) {
        switch (rng() % 7) {
            case 0:
            case 1:
            case 2:
                p += literals[rng() % literals.size()];
                break;
            case 3:
                p += '/';
                break;
            case 4:
                p += '*';
                break;
            case 5:
                p += "...";
                break;
            case 6:
                if (numbered && digit <= 9)
                    p += "%%" + std::to_string(digit++);
                else
                    p += '*';
                break;
        }
    }
    return p;
}

}  // namespace maporacle

namespace maporacle {

// A half as tokens: a literal byte, or a wildcard with the parameter it takes ('*' k-th 10 + k,
// "..." k-th 20 + k, "%%d" d).
struct Token {
    char c;      // 0 for a wildcard
    int param;   // the wildcard's parameter
    bool slash;  // the wildcard crosses '/' ("...")
};

inline std::vector<Token> Tokens(const std::string& p) {
    std::vector<Token> out;
    int stars = 0, dots = 0;
    for (size_t i = 0; i < p.size();) {
        if (p.compare(i, 3, "...") == 0) {
            out.push_back({0, 20 + dots++, true});
            i += 3;
        } else if (p[i] == '*') {
            out.push_back({0, 10 + stars++, false});
            ++i;
        } else if (p.compare(i, 2, "%%") == 0 && i + 2 < p.size() && isdigit(p[i + 2])) {
            out.push_back({0, p[i + 2] - '0', false});
            i += 3;
        } else {
            out.push_back({p[i], 0, false});
            ++i;
        }
    }
    return out;
}

// What each parameter matched when the half matches the path, each wildcard taking the longest
// range that lets the rest match.
inline bool Parts(const std::vector<Token>& t, size_t i, const std::string& path, size_t j,
                  std::map<int, std::string>& parts) {
    if (i == t.size()) return j == path.size();
    if (t[i].c) return j < path.size() && path[j] == t[i].c && Parts(t, i + 1, path, j + 1, parts);
    size_t end = j;
    while (end < path.size() && (t[i].slash || path[end] != '/')) ++end;
    for (size_t k = end + 1; k-- > j;) {
        parts[t[i].param] = path.substr(j, k - j);
        if (Parts(t, i + 1, path, k, parts)) return true;
    }
    return false;
}

// The half with each wildcard replaced by what its parameter matched.
inline std::string Expand(const std::string& half, std::map<int, std::string>& parts) {
    std::string out;
    for (const Token& t : Tokens(half)) out += t.c ? std::string(1, t.c) : parts[t.param];
    return out;
}

// One line of a view: a kind (MapFlag value) and two halves.
struct Line {
    int flag;
    std::string left, right;
};

// A random line whose halves are '/'-separated segments (a literal, '*', "%%d", or a literal
// and '*'), with at most one "..." segment, and the same wildcards in the same order on both
// sides, so that a path splits over a half's wildcards in one way only.
inline Line RandomLine(std::mt19937& rng, const std::vector<int>& flags) {
    const char* lit[] = {"a", "b"};
    std::string left, right;
    int segments = 1 + int(rng() % 3);
    int dotsAt = rng() % 2 ? int(rng() % unsigned(segments)) : -1;
    int digit = 1;
    for (int s = 0; s < segments; ++s) {
        if (s) {
            left += '/';
            right += '/';
        }
        if (s == dotsAt) {
            left += "...";
            right += "...";
            continue;
        }
        switch (rng() % 5) {
            case 0:
            case 1:
                left += lit[rng() % 2];
                right += lit[rng() % 2];
                break;
            case 2:
                left += '*';
                right += '*';
                break;
            case 3:
                left += "%%" + std::to_string(digit);
                right += "%%" + std::to_string(digit++);
                break;
            case 4: {
                std::string l = lit[rng() % 2];
                left += l + "*";
                right += std::string(lit[rng() % 2]) + "*";
                break;
            }
        }
    }
    return {flags[rng() % flags.size()], left, right};
}

}  // namespace maporacle
