// Helpers of the form tests: string views both ways, a dictionary as one line of text, and form
// data that stores words (as a subclass overriding the word operations sees them).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "spec/specdata.h"
#include "spec/specdef.h"
#include "support/strdict.h"

namespace spectest {

inline std::string S(const StrPtr& s) {
    return std::string(s.Text(), s.Length());
}

inline StrPtr P(const std::string& s) {
    return StrPtr(s.data(), uint32_t(s.size()));
}

// "name=value" pairs in the dictionary's order, separated by '|'.
inline std::string Walk(StrDict& d) {
    std::string out;
    StrPtr n, v;
    for (StrDictIterator* it = d.GetIterator(); it->Get(n, v); it->Next())
        out += (out.empty() ? "" : "|") + S(n) + "=" + S(v);
    return out;
}

class WordData : public SpecData {
public:
    int GetWords(const SpecField* f, int index, const char** w, StrPtr*) override {
        auto it = values.find(Key(f, index));
        if (it == values.end()) return 0;
        size_t n = 0;
        for (; n < it->second.size() && n < size_t(SpecField::MaxWords); ++n)
            w[n] = it->second[n].c_str();
        w[n] = nullptr;
        return 1;
    }
    void SetWords(const SpecField* f, int index, const char** w, Error*) override {
        auto& v = values[Key(f, index)];
        v.clear();
        for (; *w; ++w) v.push_back(*w);
    }
    void CommentWords(const SpecField* f, int index, const char** w, bool ownLine,
                      Error*) override {
        comments.push_back(Key(f, index) + (ownLine ? " own " : " after ") + w[0]);
    }
    static std::string Key(const SpecField* f, int index) {
        return S(f->tag) + std::to_string(index);
    }

    std::map<std::string, std::vector<std::string>> values;
    std::vector<std::string> comments;
};

}  // namespace spectest
