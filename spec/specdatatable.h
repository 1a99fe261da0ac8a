// SpecDataTable: form data over a StrDict. A field's value is stored under its tag and its
// comment under tag + "Comment"; a list field's value i under tag + i and its comment under
// tag + "Comment" + i (View0, View1, ViewComment1).
#pragma once

#include <memory>

#include "spec/specdata.h"
#include "support/strbuf.h"

class StrDict;

class SpecDataTable : public SpecData {
public:
    // Over the given dictionary (borrowed), or over a new one of its own when dict is null.
    explicit SpecDataTable(StrDict* dict = nullptr);
    ~SpecDataTable() override;

    StrDict* Dict() const { return dict; }

    const StrPtr* GetLine(const SpecField* field, int index, StrPtr* comment) override;
    void SetLine(const SpecField* field, int index, const StrPtr& value, Error* e) override;
    void SetComment(const SpecField* field, int index, const StrPtr& comment, bool ownLine,
                    Error* e) override;

private:
    // key = the tag, then "Comment" when comment is set, then the index for a list field.
    const StrPtr& Key(const SpecField* field, int index, bool comment);

    std::unique_ptr<StrDict> owned;
    StrDict* dict;
    StrBuf empty;
    StrBuf key;
    StrBuf commentText;  // the comment last handed out by GetLine
};
