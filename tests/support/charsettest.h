// Helpers shared by the character-set tests: one-call conversion with its stop position and
// error, conversion of a stream fed in pieces with the unconsumed bytes carried over, and the
// table of conversion cases (Case, Check) most converter tests are written as.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/charsetcvt.h"

struct CvtResult {
    std::string out;
    int err;
    size_t consumed;
    bool operator==(const CvtResult&) const = default;
};

// One Cvt call over the whole input with `room` bytes of output.
inline CvtResult RunCvt(CharSetCvt& cvt, const std::string& in, size_t room = 4096) {
    std::vector<char> buf(room + 1);
    const char* s = in.data();
    char* t = buf.data();
    cvt.Cvt(s, in.data() + in.size(), t, buf.data() + room);
    return {std::string(buf.data(), t), cvt.LastErr(), (size_t)(s - in.data())};
}

// A fresh converter for the pair, at the start of a stream, over the whole input.
inline CvtResult ConvertOnce(int from, int to, const std::string& in, size_t room = 4096) {
    auto cvt = CharSetCvt::Create(from, to);
    if (!cvt) return {"<no converter>", -1, 0};
    cvt->ResetStream();
    return RunCvt(*cvt, in, room);
}

// The input fed in pieces cut at `cuts` (ascending offsets); bytes a call leaves unconsumed
// after Incomplete are carried over to the next call. Stops at Untranslatable.
inline CvtResult ConvertPieces(CharSetCvt& cvt, const std::string& in,
                               const std::vector<size_t>& cuts) {
    CvtResult total{"", 0, 0};
    std::string pending;
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        size_t to = i < cuts.size() ? cuts[i] : in.size();
        pending += in.substr(from, to - from);
        from = to;
        cvt.ResetErr();
        CvtResult r = RunCvt(cvt, pending, 4 * pending.size() + 16);
        total.out += r.out;
        total.consumed += r.consumed;
        total.err = r.err;
        pending.erase(0, r.consumed);
        if (r.err == CharSetCvt::Untranslatable) break;
    }
    return total;
}

// Hex text of bytes, for readable failures.
inline std::string Hex(const std::string& s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string h;
    for (unsigned char c : s) {
        if (!h.empty()) h += ' ';
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// One conversion of a table: from and to are character-set ids; err and consumed are the stop
// code (0, U or I) and the input bytes used.
struct Case {
    int from, to;
    std::string in, out;
    int err;
    size_t consumed;
};

inline constexpr int U = CharSetCvt::Untranslatable;
inline constexpr int I = CharSetCvt::Incomplete;

// Runs each case on a fresh converter and compares output, stop code and bytes used.
inline void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        CvtResult r = ConvertOnce(c.from, c.to, c.in);
        std::string what =
            std::to_string(c.from) + "->" + std::to_string(c.to) + " [" + Hex(c.in) + "]";
        EXPECT_EQ(Hex(r.out), Hex(c.out)) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(r.consumed, c.consumed) << what;
    }
}
