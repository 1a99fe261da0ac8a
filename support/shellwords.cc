// SplitShellWords: the POSIX shell's quoting rules, applied by hand so that no shell runs.
#include "support/shellwords.h"

#include <cstring>

#include "support/error.h"
#include "support/msgsupp.h"

bool SplitShellWords(const StrPtr& line, std::vector<StrBuf>& words, Error* e) {
    const char* p = line.Text();
    const char* end = p + line.Length();
    StrBuf word;
    // Set once any character, quote or escape starts a word, so a quoted empty string like ''
    // still yields an empty word.
    bool inWord = false;
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };

    while (p < end) {
        const char c = *p++;
        if (isBlank(c)) {
            // Only the first blank of a run pushes a word; the blanks after it find inWord false.
            if (inWord) words.push_back(word);
            word.Clear();
            inWord = false;
        } else if (c == '\\') {
            if (p == end) {
                // A backslash at the very end stands for itself.
                word.Extend('\\');
            } else if (*p == '\n') {
                // Skips setting inWord, so a continuation alone starts no word, and a, backslash,
                // newline, b joins into the one word ab.
                ++p;  // a line continuation
                continue;
            } else {
                word.Extend(*p++);
            }
            inWord = true;
        } else if (c == '\'') {
            // Inside single quotes nothing is special: the bytes up to the closing quote are
            // copied unchanged.
            const char* close = static_cast<const char*>(std::memchr(p, '\'', size_t(end - p)));
            if (!close) {
                e->Set(MsgSupp::UnmatchedQuote) << line;
                return false;
            }
            word.Append(p, uint32_t(close - p));
            p = close + 1;
            inWord = true;
        } else if (c == '"') {
            for (;;) {
                if (p == end) {
                    e->Set(MsgSupp::UnmatchedQuote) << line;
                    return false;
                }
                const char d = *p++;
                if (d == '"') break;
                // The *p test keeps a NUL from matching strchr's terminator; a backslash before
                // any other character is kept along with that character.
                if (d == '\\' && p < end && *p && std::strchr("$`\"\\\n", *p)) {
                    if (*p != '\n') word.Extend(*p);
                    ++p;
                } else {
                    word.Extend(d);
                }
            }
            inWord = true;
        } else {
            word.Extend(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return true;
}
