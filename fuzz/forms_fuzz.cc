// Fuzz target of forms: a definition and a form text as the server sends them, decoded, parsed,
// formatted, and parsed and formatted again. Formatting is a fixpoint: the text formatted from a
// parse reads back without error and formats to the same text.
// Byte 0: bit 0 validates while parsing the input; bit 1 takes the form data as words (the word
// operations) instead of lines. Then the definition up to the first 0x00, then the form text.
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "fuzzbudget.h"
#include "fuzzinput.h"
#include "spec/specdatatable.h"
#include "spec/specdef.h"
#include "spec/specfixtures.h"
#include "support/error.h"
#include "support/strbuftree.h"

namespace {

std::string Message(const Error& e) {
    StrBuf out;
    e.Fmt(out, 0);
    return fuzz::Text(out);
}

// Parses text into fresh data of the kind chosen (failures in pe) and formats it again (failures
// in fe); notes whether the data holds what no form text carries (a word with a double quote, a
// comment with a line end).
std::string Reformat(const SpecDef& def, const StrPtr& text, bool words, bool validate, Error* pe,
                     Error* fe, bool* unwritable = nullptr) {
    StrBuf out;
    if (words) {
        spectest::WordData data;
        def.Parse(text, &data, pe, validate);
        def.Format(&data, &out, fe);
        for (const auto& [key, list] : data.values)
            for (const std::string& word : list)
                if (unwritable && word.find('"') != std::string::npos) *unwritable = true;
    } else {
        StrBufTree dict;
        SpecDataTable data(&dict);
        def.Parse(text, &data, pe, validate);
        def.Format(&data, &out, fe);
        StrPtr name, value;
        for (int i = 0; unwritable && dict.VGetVarAt(i, name, value); ++i)
            if (fuzz::Text(name).find("Comment") != std::string::npos &&
                fuzz::Text(value).find('\n') != std::string::npos)
                *unwritable = true;
    }
    return fuzz::Text(out);
}

// Whether form text can name every field and the data keeps each field's values apart: a tag is
// read up to its colon and may hold no blank, line end, '#' or 0x00; a tag finds the first field
// of that name ignoring case; and the data's keys (tag, tag + index, tag + "Comment") of one
// field must not be another field's.
bool TagsWritable(const SpecDef& def) {
    std::set<std::string> seen;
    std::vector<std::string> tags;
    for (int i = 0; i < def.Count(); ++i) {
        std::string tag = fuzz::Text(def.Get(i)->tag);
        if (tag.empty() || tag.find_first_of(std::string(" \t\r\n:#\0", 8)) != std::string::npos)
            return false;
        tags.push_back(tag);
        for (char& c : tag) c = char(std::tolower((unsigned char)c));
        if (!seen.insert(tag).second) return false;
    }
    for (const std::string& a : tags)
        for (const std::string& b : tags) {
            if (&a == &b || b.size() <= a.size() || b.compare(0, a.size(), a)) continue;
            std::string tail = b.substr(a.size());
            if (tail.compare(0, 7, "Comment") == 0 ||
                tail.find_first_not_of("0123456789") == std::string::npos)
                return false;
        }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    // The CPU an input may take: inputs of the size fuzzed take under 0.1 s under the sanitizers,
    // and a busy machine adds up to 2 s to the CPU time of one.
    fuzz::Budget budget(10000);
    std::string_view rest = in.rest;
    std::string_view definition = fuzz::Take(rest, std::string_view("\0", 1));
    const bool validate = in.flags & 1;
    const bool words = in.flags & 2;

    Error e;
    SpecDef def(fuzz::View(definition), StrPtr("# c\n", 4), &e);
    for (int i = 0; i < def.Count(); ++i) {
        FUZZ_CHECK(def.Get(i)->words <= SpecField::MaxWords, "words above the maximum");
        FUZZ_CHECK(def.Get(i)->maxwords <= SpecField::MaxWords, "maxwords above the maximum");
    }
    if (e.Test()) return 0;

    Error pe, fe;
    bool unwritable = false;
    std::string first = Reformat(def, fuzz::View(rest), words, validate, &pe, &fe, &unwritable);
    FUZZ_CHECK(first.size() <= 16 * (rest.size() + definition.size()) + 256,
               "formatted text out of proportion: %zu bytes from %zu", first.size(), rest.size());
    // The fixpoint is of a parse that succeeded: a failed one may leave a value it refused.
    if (pe.Test() || !TagsWritable(def) || unwritable) return 0;
    // What a parse stored, form text carries back.
    FUZZ_CHECK(!fe.Test(), "parsed form does not format: %s", Message(fe).c_str());
    std::string second = Reformat(def, fuzz::View(first), words, false, &pe, &fe);
    FUZZ_CHECK(!pe.Test() && !fe.Test(), "formatted text does not read back: %s%s\n--- text:\n%s",
               Message(pe).c_str(), Message(fe).c_str(), first.c_str());
    std::string third = Reformat(def, fuzz::View(second), words, false, &pe, &fe);
    FUZZ_CHECK(!pe.Test() && !fe.Test(), "formatted text does not read back: %s%s\n--- text:\n%s",
               Message(pe).c_str(), Message(fe).c_str(), second.c_str());
    FUZZ_CHECK(third == second, "format is no fixpoint\n--- second:\n%s\n--- third:\n%s",
               second.c_str(), third.c_str());
    return 0;
}
