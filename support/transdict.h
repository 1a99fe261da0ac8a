// TransDict: a translating view of another dictionary whose names and values are in another
// character set; the pairs it has translated are cached in its own StrBufDict. TransDictQues
// puts '?' in place of characters that have no equivalent (for prompts and messages).
#pragma once

#include <memory>

#include "support/strbufdict.h"

class CharSetCvt;

class TransDict : public StrBufDict {
public:
    // other is borrowed; toLocal converts other's character set to the local one and is owned,
    // as is its reverse made here. Failures are reported as warnings into e (may be null).
    TransDict(StrDict* other, std::unique_ptr<CharSetCvt> toLocal, Error* e);
    ~TransDict() override;

    StrPtr* VGetVar(const StrPtr& name) override;
    void VSetVar(const StrPtr& name, const StrPtr& value) override;
    bool VGetVarAt(int i, StrPtr& name, StrPtr& value) override;
    void VReportMissing(const StrPtr& name, Error* e) override;

    StrDict* Other() const { return other; }
    CharSetCvt* ToLocal() const { return toLocal.get(); }

private:
    StrDict* other;
    std::unique_ptr<CharSetCvt> toLocal;
    std::unique_ptr<CharSetCvt> toOther;
    int lastErr = 0;
    Error* report;
    StrBuf lastBad;
};

class TransDictQues : public StrBufDict {
public:
    explicit TransDictQues(TransDict& from);
    ~TransDictQues() override;

    StrPtr* VGetVar(const StrPtr& name) override;
    bool VGetVarAt(int i, StrPtr& name, StrPtr& value) override;

private:
    StrDict* other;
    CharSetCvt* toLocal;
};
