// Form definitions: decoding a definition into fields, writing form text from form data and
// reading form text into it.
#include "spec/specdef.h"

#include <algorithm>
#include <cstring>

#include "spec/specdata.h"
#include "spec/spectextparser.h"
#include "support/error.h"
#include "support/msgdb.h"
#include "support/msgspec.h"
#include "support/strutil.h"

namespace {

const char* const TypeNames[] = {"word",  "wlist", "select", "line",
                                 "llist", "date",  "text",   "bulk"};
const char* const OptNames[] = {"optional", "default", "required", "once",
                                "always",   "key",     "empty"};
const char* const FmtNames[] = {"normal", "L", "R", "I", "C"};
const char* const OpenNames[] = {"none", "isolate", "propagate"};

// The position of an exact (case-sensitive) name in a list, or -1.
template <size_t N>
int Lookup(const char* const (&names)[N], const StrPtr& name) {
    for (size_t i = 0; i < N; ++i)
        if (name == names[i]) return int(i);
    return -1;
}

// The leading decimal digits of a text (0 when there are none), reduced to 32 bits as a
// narrow integer would keep them.
uint32_t Number(const StrPtr& text) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < text.Length() && StrUtil::IsDigit(text[i]); ++i)
        n = n * 10 + uint32_t(text[i] - '0');
    return n;
}

// The part of [p, end) before the first c, and p moved past that c (or to end).
StrPtr TakeUntil(const char*& p, const char* end, char c) {
    const char* start = p;
    const void* hit = std::memchr(p, c, size_t(end - p));
    const char* stop = hit ? static_cast<const char*>(hit) : end;
    p = hit ? stop + 1 : end;
    return StrPtr(start, uint32_t(stop - start));
}

bool EqualNoCase(const char* a, const char* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (StrUtil::ToLower(a[i]) != StrUtil::ToLower(b[i])) return false;
    return true;
}

std::string LowerKey(const StrPtr& tag) {
    std::string k(tag.Text(), tag.Length());
    for (char& c : k) c = StrUtil::ToLower(c);
    return k;
}

}  // namespace

void SpecField::Decode(StrPtr& cursor, int position, Error* e) {
    index = position;
    code = position;
    const char* p = cursor.Text();
    const char* end = cursor.End();
    tag.Set(TakeUntil(p, end, ';'));

    bool rq = false, ro = false, z = false;
    while (p < end) {
        StrPtr item = TakeUntil(p, end, ';');
        if (!item.Length()) break;  // ";;" ends the field
        const char* q = item.Text();
        StrPtr key = TakeUntil(q, item.End(), ':');
        StrPtr value(q, uint32_t(item.End() - q));

        if (key == "words") {
            words = std::min<uint8_t>(uint8_t(Number(value)), MaxWords);
        } else if (key == "maxwords") {
            maxwords = std::min<uint8_t>(uint8_t(Number(value)), MaxWords);
        } else if (key == "code") {
            code = int32_t(Number(value));
        } else if (key == "type") {
            int t = Lookup(TypeNames, value);
            if (t < 0) {
                e->Set(MsgDb::FieldTypeUnknown) << value << tag;
                break;
            }
            type = t;
        } else if (key == "opt") {
            int o = Lookup(OptNames, value);
            if (o < 0) {
                e->Set(MsgDb::FieldOptionUnknown) << value << tag;
                break;
            }
            opt = o;
        } else if (key == "pre") {
            preset.Set(value);
        } else if (key == "val") {
            values.Set(value);
        } else if (key == "rq") {
            rq = true;
        } else if (key == "ro") {
            ro = true;
        } else if (key == "len") {
            len = uint16_t(Number(value));
        } else if (key == "seq") {
            seq = int32_t(Number(value));
        } else if (key == "fmt") {
            int f = Lookup(FmtNames, value);
            if (f >= 0) fmt = f;  // an unknown format leaves the field as it is
        } else if (key == "open") {
            int o = Lookup(OpenNames, value);
            if (o < 0) {
                e->Set(MsgDb::FieldOptionUnknown) << value << tag;
                break;
            }
            open = o;
        } else if (key == "z") {
            z = true;
        } else if (key == "fixed") {
            fixed.Set(value);
        }
        // Any other keyword is skipped, so that newer definitions still decode.
    }
    cursor.Set(p, uint32_t(end - p));

    if (z) {
        opt = SFO_EMPTY;
    } else if (opt == SFO_OPTIONAL) {
        if (rq)
            opt = ro ? SFO_KEY : SFO_REQUIRED;
        else if (ro)
            opt = SFO_ALWAYS;
    } else if (opt == SFO_REQUIRED && ro) {
        opt = SFO_KEY;
    }
}

bool SpecField::CheckValue(StrBuf& value) const {
    const char* p = values.Text();
    const char* end = values.End();
    while (p < end) {
        StrPtr choice = TakeUntil(p, end, '/');
        if (choice.Length() == value.Length() &&
            EqualNoCase(choice.Text(), value.Text(), choice.Length())) {
            value.Set(choice);
            return true;
        }
    }
    return false;
}

SpecDef::SpecDef(const StrPtr& definition, const StrPtr& comment, Error* e) : comment(comment) {
    Decode(definition, e);
}

SpecDef::SpecDef(const char* definition, Error* e) {
    Decode(StrPtr(definition, uint32_t(std::strlen(definition))), e);
}

SpecDef::~SpecDef() = default;

void SpecDef::Decode(const StrPtr& definition, Error* e) {
    // A definition is a text: it ends at a NUL byte. A NUL inside a tag would make names that
    // differ only after it look alike to a dictionary.
    StrPtr cursor = definition;
    const void* nul =
        definition.Length() ? std::memchr(definition.Text(), 0, definition.Length()) : nullptr;
    if (nul)
        cursor.Set(definition.Text(), uint32_t(static_cast<const char*>(nul) - definition.Text()));
    while (cursor.Length() && !e->Test()) {
        auto field = std::make_unique<SpecField>();
        field->Decode(cursor, Count(), e);
        byTag.emplace(LowerKey(field->tag), Count());
        fields.push_back(std::move(field));
    }
}

SpecField* SpecDef::Find(const StrPtr& tag) const {
    auto it = byTag.find(LowerKey(tag));
    return it == byTag.end() ? nullptr : Get(it->second);
}

namespace {

constexpr const char LineBreakText[] = "Line break outside double quotes in field '%field%'.";
constexpr ErrorId LineBreak = {
    ErrorId::MakeCode(0, 0, E_FAILED, 0, ErrorId::CountArgs(LineBreakText)), LineBreakText};

// Appends a value written on its field's line, or on a line of a list, as form text reads it
// back: a double-quoted part is taken whole, across lines; a '#' outside one starts a comment
// that runs to the end of the line; any other line end ends the line, and a line that follows
// it unindented would read as a field of its own. A list value goes on over such a line end on
// an indented line (a further value of the list); a single value cannot, and neither can a value
// that ends inside a quoted part, which would take the lines after it into it. False, with e
// set, when the value cannot be written.
bool AppendLineValue(StrBuf& out, const StrPtr& value, const SpecField& f, Error* e) {
    enum { Bare, Quoted, Comment } state = Bare;
    const char* v = value.Text();
    const char* end = value.End();
    for (const char* p = v; p < end; ++p) {
        if (state == Quoted) {
            if (*p == '"') state = Bare;
        } else if (*p == '\n') {
            if (!f.IsList()) {
                e->Set(LineBreak) << f.tag;
                return false;
            }
            state = Bare;
            out.Append(v, uint32_t(p + 1 - v));
            v = p + 1;
            if (v == end || *v != '\t') out.Extend('\t');
        } else if (state == Bare && *p == '"') {
            state = Quoted;
        } else if (state == Bare && *p == '#') {
            state = Comment;
        }
    }
    if (state == Quoted) {
        e->Set(MsgDb::SpecNoEndQuote) << value;
        return false;
    }
    out.Append(v, uint32_t(end - v));
    return true;
}

// Appends the comment of a value, which runs to the end of its line.
bool AppendComment(StrBuf& out, const StrPtr& comment, const SpecField& f, Error* e) {
    if (std::memchr(comment.Text(), '\n', comment.Length())) {
        e->Set(LineBreak) << f.tag;
        return false;
    }
    out.Append(comment);
    return true;
}

// Appends a text value with a tab before every line, ending in a newline.
void AppendTextValue(StrBuf& out, const StrPtr& value) {
    const char* v = value.Text();
    const char* end = value.End();
    while (v < end) {
        StrPtr piece = TakeUntil(v, end, '\n');
        out.Extend('\t');
        out.Append(piece);
        out.Extend('\n');
    }
}

}  // namespace

void SpecDef::Format(SpecData* data, StrBuf* out) const {
    Error e;
    Format(data, out, &e);
}

void SpecDef::Format(SpecData* data, StrBuf* out, Error* e) const {
    out->Set(comment);
    if (!FormatFields(data, out, e)) out->Clear();
}

bool SpecDef::FormatFields(SpecData* data, StrBuf* out, Error* e) const {
    StrPtr cmt;
    for (const auto& f : fields) {
        cmt.Set("", 0);
        const StrPtr* value = data->GetLine(f.get(), 0, &cmt);
        if (!value && f->opt != SFO_DEFAULT && f->opt != SFO_EMPTY) continue;
        if (out->Length()) out->Extend('\n');
        out->Append(f->tag);

        if (f->IsList()) {
            out->Append(":\n", 2);
            for (int k = 1; value; ++k) {
                if (value->Length() || cmt.Length()) {
                    out->Extend('\t');
                    if (!AppendLineValue(*out, *value, *f, e)) return false;
                    if (cmt.Length()) {
                        if (!value->Length())
                            out->Append("##", 2);
                        else if (f->fmt == SFF_C)
                            out->Append("\t##", 3);
                        else
                            out->Append("\t# ", 3);
                        if (!AppendComment(*out, cmt, *f, e)) return false;
                    }
                    out->Extend('\n');
                }
                cmt.Set("", 0);
                value = data->GetLine(f.get(), k, &cmt);
            }
        } else if (f->IsText()) {
            out->Append(":\n", 2);
            if (value) AppendTextValue(*out, *value);
        } else {
            out->Extend(':');
            if (value && value->Length()) {
                out->Extend('\t');
                if (!AppendLineValue(*out, *value, *f, e)) return false;
            }
            if (value && cmt.Length()) {
                out->Append("\t# ", 3);
                if (!AppendComment(*out, cmt, *f, e)) return false;
            }
            out->Extend('\n');
        }
    }
    return true;
}

void SpecDef::Parse(const StrPtr& text, SpecData* data, Error* e, bool validate) const {
    SpecTextParser parser(text);
    StrBuf token;
    // Per field: values and comments taken (the index of the next one), and whether a value was.
    std::vector<int> counts(fields.size(), 0);
    std::vector<bool> hasValue(fields.size(), false);

    for (;;) {
        int r = parser.GetToken(false, &token, e);
        if (r == SpecTextParser::RESULT_END) break;
        if (r != SpecTextParser::RESULT_TAG) continue;  // comments before a tag are dropped

        SpecField* f = Find(token);
        if (!f) {
            e->Set(MsgDb::FieldUnknown) << token;
            break;
        }
        const size_t i = size_t(f->index);
        while ((r = parser.GetToken(f->IsText(), &token, e)) != SpecTextParser::RESULT_END) {
            if (r == SpecTextParser::RESULT_COMMENT || r == SpecTextParser::RESULT_COMMENT_OWN) {
                data->SetComment(f, counts[i], token, r == SpecTextParser::RESULT_COMMENT_OWN, e);
                ++counts[i];
                if (e->Test()) break;
                continue;
            }
            if (r != SpecTextParser::RESULT_VALUE) break;

            if (hasValue[i] && !f->IsList()) {
                e->Set(MsgDb::FieldTooManyEntries) << f->tag;
                break;
            }
            if (validate && f->type == SFT_SELECT && !f->CheckValue(token)) {
                e->Set(MsgDb::FieldValueNotAllowed) << f->tag << f->values;
                break;
            }
            data->SetLine(f, counts[i], token, e);
            if (e->CheckId(MsgDb::FieldUnknown)) {
                // The form data has no place for this field of the definition.
                e->Clear();
                e->Set(MsgSpec::MissingBuiltinField) << f->tag;
                e->Snap();
            }
            ++counts[i];
            hasValue[i] = true;
            if (e->Test() || f->IsText()) break;
        }
        if (f->IsList() && f->opt == SFO_EMPTY && !counts[i]) counts[i] = 1;
        if (r == SpecTextParser::RESULT_END || e->Test()) break;
    }

    if (e->Test()) {
        parser.ReportLine(e);
        return;
    }
    if (!validate) return;
    for (const auto& f : fields) {
        if ((f->opt == SFO_REQUIRED || f->opt == SFO_KEY || f->opt == SFO_EMPTY) &&
            !counts[size_t(f->index)]) {
            e->Set(MsgDb::FieldMissing) << f->tag;
            return;
        }
    }
}
