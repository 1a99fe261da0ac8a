// SpecData: the form data that SpecDef::Parse writes and SpecDef::Format reads, one field value
// (or one value of a list field) at a time. A subclass overrides either the line operations or
// the word operations; the base turns each kind into the other.
#pragma once

#include "spec/specdef.h"
#include "support/strbuf.h"

class Error;

class SpecData {
public:
    SpecData() = default;
    SpecData(const SpecData&) = delete;
    SpecData& operator=(const SpecData&) = delete;
    virtual ~SpecData();

    // Value number index of the field as one string, or null when it has none; a comment that
    // goes with it in *comment (left empty when there is none). The base joins the words of
    // GetWords: quoted when a word is empty or holds a blank, a line end or a '#'.
    virtual const StrPtr* GetLine(const SpecField* field, int index, StrPtr* comment);
    // Stores value number index. The base splits a word-type value into words, checks their
    // count against the field and hands them to SetWords.
    virtual void SetLine(const SpecField* field, int index, const StrPtr& value, Error* e);
    // Stores a comment; ownLine is set for a comment on a line of its own (or after the tag).
    virtual void SetComment(const SpecField* field, int index, const StrPtr& comment, bool ownLine,
                            Error* e);

    // The word operations. words holds at most SpecField::MaxWords words and a null. Get and
    // GetWords return nonzero when the value exists.
    virtual int Get(const SpecField* field, int index, const char** words, StrPtr* comment);
    virtual int GetWords(const SpecField* field, int index, const char** words, StrPtr* comment);
    virtual void Set(const SpecField* field, int index, const char** words, Error* e);
    virtual void SetWords(const SpecField* field, int index, const char** words, Error* e);
    virtual void Comment(const SpecField* field, int index, const char** words, bool ownLine,
                         Error* e);
    virtual void CommentWords(const SpecField* field, int index, const char** words, bool ownLine,
                              Error* e);

protected:
    StrBuf line;
    const char* words[SpecField::MaxWords + 1] = {};
};
