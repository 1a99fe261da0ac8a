// Seeded random test of the form text tokenizer, definition decoding, form parsing and
// formatting: built-in definitions and forms made from them are mutated toward the characters
// that steer the parser and fed through every path. Run under the sanitizers it finds reads out
// of bounds; here it also checks that the tokenizer always moves on, that word counts stay within
// the scratch array and that output stays proportional to input.
// Z8_FUZZ_SEED and Z8_FUZZ_ITERATIONS override the defaults.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "seededrandom.h"
#include "spec/specbuiltins.h"
#include "spec/specdatatable.h"
#include "spec/specdef.h"
#include "spec/spectextparser.h"
#include "specfixtures.h"
#include "support/error.h"
#include "support/strbuftree.h"
#include "support/tunables.h"

namespace {

using spectest::P;
using spectest::S;

using seeded::EnvNumber;

class Mutator : public seeded::Random {
public:
    using Random::Random;

    // Inserts, overwrites, drops, repeats and cuts, favouring the given pieces.
    void Mutate(std::string& s, const std::vector<std::string>& pieces) {
        for (size_t k = 1 + Below(8); k; k--) {
            size_t at = Below(s.size() + 1);
            switch (Below(6)) {
                case 0:
                    s.insert(at, pieces[Below(pieces.size())]);
                    break;
                case 1:
                    if (!s.empty()) s[Below(s.size())] = pieces[Below(pieces.size())][0];
                    break;
                case 2:
                    s.erase(at, Below(24));
                    break;
                case 3:  // repeat a span
                    if (at < s.size()) s.insert(at, s.substr(at, Below(64)));
                    break;
                case 4:
                    s.resize(at);
                    break;
                case 5:
                    if (!s.empty()) s[Below(s.size())] = char(Below(256));
                    break;
            }
        }
    }
};

const std::vector<std::string> TextPieces = {
    " ", "\t", "\n", "\r", ":",   "#",    "\"",  std::string(1, '\0'),        "##", "\n\t", "\n\n",
    "x", "A:", "Z9", "\"", "\n ", "\xff", ":\n", "View:\n\t//a/... //b/...\n"};

const std::vector<std::string> DefPieces = {";",
                                            ";;",
                                            ":",
                                            "type:wlist",
                                            "type:text",
                                            "type:select",
                                            "type:bulk",
                                            "type:llist",
                                            "words:",
                                            "maxwords:",
                                            "99",
                                            "4294967295",
                                            "opt:empty",
                                            "opt:default",
                                            "z",
                                            "rq",
                                            "ro",
                                            "fmt:C",
                                            "val:a/b",
                                            "code:",
                                            "open:isolate",
                                            "x",
                                            std::string(1, '\0'),
                                            "len:"};

// Form text for a definition: every field with a value of its kind, a comment here and there.
std::string MakeForm(const SpecDef& def, Mutator& m) {
    StrBufTree d;
    for (int i = 0; i < def.Count(); ++i) {
        const SpecField* f = def.Get(i);
        std::string tag = S(f->tag);
        std::string v = "a b c";
        if (f->IsText()) v = "one\n\n  two # x\n";
        if (f->IsList()) {
            for (size_t k = 0, n = m.Below(4); k < n; ++k)
                d.SetVar(P(tag + std::to_string(k)), P(v));
            d.SetVar(P(tag + "Comment0"), P("## c"));
        } else {
            d.SetVar(P(tag), P(v));
        }
    }
    SpecDataTable t(&d);
    StrBuf out;
    def.Format(&t, &out);
    return S(out);
}

// Every token of the text with its line, the multi-line flag taken from the bits of modes. The
// tokenizer must move on: each call consumes text or ends the field, so the calls are bounded
// by the length.
std::vector<std::string> Tokenize(const std::string& text, uint64_t modes) {
    SpecTextParser p(P(text));
    StrBuf tok;
    Error e;
    std::vector<std::string> out;
    for (size_t calls = 0;; ++calls) {
        EXPECT_LE(calls, 2 * text.size() + 4) << "tokenizer does not advance";
        if (calls > 2 * text.size() + 4) break;
        int r = p.GetToken((modes >> (calls % 64)) & 1, &tok, &e);
        EXPECT_LE(tok.Length(), text.size() + 1);
        out.push_back(std::to_string(r) + "@" + std::to_string(p.Line()) + ":" + S(tok));
        if (r == SpecTextParser::RESULT_END) break;
    }
    EXPECT_LE(p.Line(), int64_t(text.size()) + 1);
    return out;
}

// The same tokens with the debug trace on, which takes every byte through the state table one
// at a time (runs of plain bytes are otherwise taken in a tight loop).
std::vector<std::string> TokenizeTraced(const std::string& text, uint64_t modes) {
    const int before = Tunables::Get(DT_SPEC);
    Tunables::SetValue(DT_SPEC, 5);
    testing::internal::CaptureStdout();
    std::vector<std::string> out = Tokenize(text, modes);
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    Tunables::SetValue(DT_SPEC, before);
    return out;
}

TEST(SpecFuzz, MutatedDefinitionsAndForms) {
    const uint64_t seed = EnvNumber("Z8_FUZZ_SEED", 20240917);
    const uint64_t iterations = EnvNumber("Z8_FUZZ_ITERATIONS", 4000);
    Mutator m(seed);
    for (uint64_t it = 0; it < iterations; ++it) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " iteration " + std::to_string(it));
        std::string definition = SpecBuiltins[m.Below(SpecBuiltinCount)].definition;
        if (m.Below(2)) m.Mutate(definition, DefPieces);

        Error e;
        SpecDef def(P(definition), StrPtr("# c\n", 4), &e);
        ASSERT_LE(size_t(def.Count()), definition.size() + 1);
        for (int i = 0; i < def.Count(); ++i) {
            ASSERT_LE(def.Get(i)->words, SpecField::MaxWords);
            ASSERT_LE(def.Get(i)->maxwords, SpecField::MaxWords);
        }
        e.Clear();

        std::string text = MakeForm(def, m);
        m.Mutate(text, TextPieces);
        const uint64_t modes = m.Below(UINT64_MAX);
        std::vector<std::string> tokens = Tokenize(text, modes);
        if (it % 64 == 0) {
            ASSERT_EQ(TokenizeTraced(text, modes), tokens);
        }
        if (HasFailure()) return;

        const size_t bound = 16 * (text.size() + definition.size()) + 256;
        StrBufTree d;
        SpecDataTable table(&d);
        def.Parse(P(text), &table, &e, m.Below(2));
        e.Clear();
        StrBuf out;
        def.Format(&table, &out);
        ASSERT_LE(out.Length(), bound);
        // What was written is read again without harm.
        StrBufTree again;
        SpecDataTable t2(&again);
        def.Parse(out, &t2, &e, false);
        e.Clear();

        spectest::WordData words;
        def.Parse(P(text), &words, &e, false);
        e.Clear();
        def.Format(&words, &out);
        ASSERT_LE(out.Length(), bound);
    }
}

}  // namespace
