// Form data over a dictionary: the keys of a form's values and comments, and the line
// operations that read and write them.
#include "spec/specdatatable.h"

#include "support/strbuftree.h"
#include "support/strdict.h"

SpecDataTable::SpecDataTable(StrDict* given) {
    if (!given) owned = std::make_unique<StrBufTree>();
    dict = given ? given : owned.get();
}

SpecDataTable::~SpecDataTable() = default;

const StrPtr& SpecDataTable::Key(const SpecField* field, int index, bool comment) {
    // Built here rather than as a fixed-size indexed name, so that a long tag is never cut.
    key.Set(field->tag);
    if (comment) key.Append("Comment", 7);
    if (field->IsList()) key << index;
    return key;
}

const StrPtr* SpecDataTable::GetLine(const SpecField* field, int index, StrPtr* comment) {
    // The comment is copied before the value is looked up: a dictionary's value pointer may only
    // last until its next lookup.
    commentText.Clear();
    if (const StrPtr* c = dict->GetVar(Key(field, index, true))) {
        uint32_t skip = 0;
        while (skip < c->Length() && (*c)[skip] == '#') ++skip;
        commentText.Set(c->Text() + skip, c->Length() - skip);
    }
    const StrPtr* value = dict->GetVar(Key(field, index, false));
    if (value && commentText.Length()) comment->Set(commentText);
    return value;
}

void SpecDataTable::SetLine(const SpecField* field, int index, const StrPtr& value, Error*) {
    dict->SetVar(Key(field, index, false), value);
}

void SpecDataTable::SetComment(const SpecField* field, int index, const StrPtr& comment,
                               bool ownLine, Error*) {
    if (!field->IsList()) {
        dict->SetVar(Key(field, index, true), comment);
        return;
    }
    // A comment after a value belongs to that value; one on its own line takes an index of its
    // own, which holds an empty value.
    dict->SetVar(Key(field, ownLine ? index : index - 1, true), comment);
    dict->SetVar(Key(field, index, false), empty);
}
