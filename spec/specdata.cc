// The base form data: line operations built on word operations and back, over a scratch line
// and an array of at most SpecField::MaxWords word pointers.
#include "spec/specdata.h"

#include <cstring>

#include "support/error.h"
#include "support/errorlog.h"
#include "support/msgdb.h"

namespace {

constexpr ErrorId GetCalled = {ErrorId::MakeCode(0, 0, E_FATAL, 0, 0), "SpecData::Get called!"};
constexpr ErrorId SetCalled = {ErrorId::MakeCode(0, 0, E_FATAL, 0, 0), "SpecData::Set called!"};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A word is written between double quotes when it is empty or holds a blank, a '#' or a line
// end: form text reads a quoted word whole, across lines, and a carriage return is a blank to it.
bool NeedsQuotes(const char* w) {
    return !*w || std::strpbrk(w, " \t\r\n#") != nullptr;
}

}  // namespace

SpecData::~SpecData() = default;

const StrPtr* SpecData::GetLine(const SpecField* field, int index, StrPtr* comment) {
    words[0] = nullptr;
    if (!GetWords(field, index, words, comment)) return nullptr;
    words[SpecField::MaxWords] = nullptr;
    line.Clear();

    if (!field->IsWords()) {
        if (words[0]) line.Append(words[0]);
        return &line;
    }
    int n = field->words;
    if (field->maxwords && words[0]) {
        // Up to maxwords words when the value has that many.
        int k = 0;
        while (k < field->maxwords && words[k]) ++k;
        if (k == field->maxwords) n = field->maxwords;
    }
    for (int k = 0; k < n; ++k)
        if (!words[k]) return &line;  // a missing word leaves the value empty
    for (int k = 0; k < n; ++k) {
        if (k) line.Extend(' ');
        if (NeedsQuotes(words[k])) {
            line.Extend('"');
            line.Append(words[k]);
            line.Extend('"');
        } else {
            line.Append(words[k]);
        }
    }
    return &line;
}

void SpecData::SetLine(const SpecField* field, int index, const StrPtr& value, Error* e) {
    line.Set(value);
    if (!field->IsWords()) {
        words[0] = line.Text();
        words[1] = nullptr;
        SetWords(field, index, words, e);
        return;
    }

    // Split the copy in place: blanks separate words, double quotes group them.
    char* p = line.Value();
    char* end = p + line.Length();
    int n = 0;
    while (n < SpecField::MaxWords) {
        while (p < end && IsBlank(*p)) ++p;
        if (p == end) break;
        if (*p == '"') {
            words[n++] = ++p;
            char* q = static_cast<char*>(std::memchr(p, '"', size_t(end - p)));
            if (!q) q = end;
            p = q < end ? q + 1 : end;
            *q = 0;
        } else {
            words[n++] = p;
            while (p < end && !IsBlank(*p)) ++p;
            if (p < end) *p++ = 0;
        }
    }
    words[n] = nullptr;

    int most = field->maxwords ? field->maxwords : field->words;
    if (n < field->words || n > most) {
        e->Set(MsgDb::FieldWordCount) << field->tag;
        return;
    }
    SetWords(field, index, words, e);
}

void SpecData::SetComment(const SpecField* field, int index, const StrPtr& comment, bool ownLine,
                          Error* e) {
    line.Set(comment);
    words[0] = line.Text();
    words[1] = nullptr;
    CommentWords(field, index, words, ownLine, e);
}

int SpecData::Get(const SpecField*, int, const char**, StrPtr*) {
    Error e;
    e.Set(GetCalled);
    ProcessErrorLog.Report(&e, ErrorLog::REPORT_HEADER);
    return 0;
}

int SpecData::GetWords(const SpecField* field, int index, const char** w, StrPtr* comment) {
    return Get(field, index, w, comment);
}

void SpecData::Set(const SpecField*, int, const char**, Error* e) {
    e->Set(SetCalled);
}

void SpecData::SetWords(const SpecField* field, int index, const char** w, Error* e) {
    Set(field, index, w, e);
}

void SpecData::Comment(const SpecField*, int, const char**, bool, Error*) {}

void SpecData::CommentWords(const SpecField* field, int index, const char** w, bool ownLine,
                            Error* e) {
    Comment(field, index, w, ownLine, e);
}
