// SpecDef: a parsed form definition, the ordered fields of one kind of form (a client, a user, a
// change) with their types and options, and the conversion between form text and form data held
// behind SpecData. The server sends the definitions; nothing in them is trusted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/strbuf.h"

class Error;
class SpecData;

// Field types; the position in the list is the stored number.
enum SpecFieldType {
    SFT_WORD = 0,
    SFT_WLIST = 1,
    SFT_SELECT = 2,
    SFT_LINE = 3,
    SFT_LLIST = 4,
    SFT_DATE = 5,
    SFT_TEXT = 6,
    SFT_BULK = 7,
};

enum SpecFieldOpt {
    SFO_OPTIONAL = 0,
    SFO_DEFAULT = 1,
    SFO_REQUIRED = 2,
    SFO_ONCE = 3,
    SFO_ALWAYS = 4,
    SFO_KEY = 5,
    SFO_EMPTY = 6,
};

enum SpecFieldFmt { SFF_NORMAL = 0, SFF_L = 1, SFF_R = 2, SFF_I = 3, SFF_C = 4 };

enum SpecFieldOpen { SFP_NONE = 0, SFP_ISOLATE = 1, SFP_PROPAGATE = 2 };

// One field of a definition. Every member starts at its default and is changed by the
// definition's keywords.
class SpecField {
public:
    // Word operations keep at most this many words of a value (and a terminating null).
    static constexpr int MaxWords = 10;

    int type = SFT_WORD;
    StrBuf tag;
    StrBuf fixed;
    StrBuf preset;
    StrBuf values;  // '/'-separated allowed values of a select field
    int32_t code = 0;
    uint8_t words = 1;  // number of words of a word-type value, at most MaxWords
    uint16_t len = 0;
    int opt = SFO_OPTIONAL;
    int open = SFP_NONE;
    uint8_t maxwords = 0;  // upper bound of words (0: same as words), at most MaxWords
    int fmt = SFF_NORMAL;
    int32_t seq = 0;
    int index = 0;

    // wlist and llist hold any number of values, stored by index.
    bool IsList() const { return type == SFT_WLIST || type == SFT_LLIST; }
    // word, wlist and select values are split into words.
    bool IsWords() const { return type <= SFT_SELECT; }
    // text and bulk values run over several lines.
    bool IsText() const { return type == SFT_TEXT || type == SFT_BULK; }

    // Decodes one field ("Name;type:wlist;words:2;;") from the front of cursor and moves the
    // cursor past it. A field of position index gets code = index until a "code" item says else.
    void Decode(StrPtr& cursor, int index, Error* e);

    // True when value equals one of the '/'-separated values, ignoring ASCII case; the value then
    // takes that value's spelling.
    bool CheckValue(StrBuf& value) const;
};

class SpecDef {
public:
    // Decodes every field of the definition. A field whose decoding fails is kept and decoding
    // stops there, with the failure in e. The comment is written ahead of the fields by Format.
    SpecDef(const StrPtr& definition, const StrPtr& comment, Error* e);
    SpecDef(const char* definition, Error* e);
    SpecDef(const SpecDef&) = delete;
    SpecDef& operator=(const SpecDef&) = delete;
    ~SpecDef();

    int Count() const { return int(fields.size()); }
    // The field at position i, or null when i is out of range.
    SpecField* Get(int i) const {
        return i >= 0 && i < Count() ? fields[size_t(i)].get() : nullptr;
    }
    // The first field named tag, ignoring ASCII case, or null.
    SpecField* Find(const StrPtr& tag) const;

    // Writes the form held by data as form text into out. What form text cannot carry (a line
    // end outside double quotes in a field of one line or in a comment, a double-quoted part
    // that does not end) is never written: formatting stops with the failure in e and out left
    // empty, so that no part of such a form is sent.
    void Format(SpecData* data, StrBuf* out, Error* e) const;
    // The same for a caller with no use for the reason of a failure.
    void Format(SpecData* data, StrBuf* out) const;

    // Reads form text into data. Stops at the first error, which is followed by the line it was
    // found on; what was stored before it stays. validate checks select values and required
    // fields.
    void Parse(const StrPtr& text, SpecData* data, Error* e, bool validate) const;

private:
    void Decode(const StrPtr& definition, Error* e);
    bool FormatFields(SpecData* data, StrBuf* out, Error* e) const;

    StrBuf comment;
    std::vector<std::unique_ptr<SpecField>> fields;
    // Lower-cased tag to the position of its first field, so that a long form with many fields
    // is read in linear time.
    std::unordered_map<std::string, int> byTag;
};
