// TransDict and TransDictQues: translating views of another dictionary. Translated pairs are
// cached in the StrBufDict base; values handed out stay valid while the dictionary is not
// cleared, which the Error read through a TransDictQues relies on.
#include "support/transdict.h"

#include "support/charsetcvt.h"
#include "support/error.h"
#include "support/msgsupp.h"

namespace {

// Converts a view; false (and out untouched) on failure. The result lives in the converter.
bool Convert(CharSetCvt* cvt, const StrPtr& in, StrPtr& out, bool ques = false) {
    // A null converter counts as a failure.
    if (!cvt) return false;
    size_t n = 0;
    const char* p = ques ? cvt->FastCvtQues(in.Text(), in.Length(), &n)
                         : cvt->FastCvt(in.Text(), in.Length(), &n);
    // Results longer than a StrBuf can hold are refused. out only views the converter's buffer, so
    // a caller must copy it before the same converter runs again.
    if (!p || n > StrBuf::MaxLength) return false;
    out.Set(p, uint32_t(n));
    return true;
}

}  // namespace

TransDict::TransDict(StrDict* other, std::unique_ptr<CharSetCvt> toLocal, Error* e)
    : other(other), toLocal(std::move(toLocal)), report(e) {
    if (this->toLocal) toOther = this->toLocal->ReverseCvt();
}

TransDict::~TransDict() = default;

// Errors are cleared first, so lastErr and any warning in report describe this lookup alone.
StrPtr* TransDict::VGetVar(const StrPtr& name) {
    if (toLocal) toLocal->ResetErr();
    if (toOther) toOther->ResetErr();
    if (report) report->Clear();
    lastErr = 0;
    // A cached pair comes from an earlier lookup or an earlier VSetVar, and is returned without
    // asking other again.
    if (StrPtr* cached = StrBufDict::VGetVar(name)) return cached;

    StrPtr otherName;
    if (!Convert(toOther.get(), name, otherName)) {
        lastBad.Set(name);
        // When there is no reverse converter, the failure is recorded as Untranslatable.
        lastErr = toOther ? toOther->LastErr() : CharSetCvt::Untranslatable;
        if (report && lastErr) VReportMissing(name, report);
        return nullptr;
    }
    StrPtr* result = nullptr;
    // When other lacks the name, result stays null. lastErr then comes from the just-reset
    // toLocal, so a plain miss is not reported as a translation failure.
    if (StrPtr* value = other->VGetVar(otherName)) {
        StrPtr local;
        if (Convert(toLocal.get(), *value, local)) {
            StrBufDict::VSetVar(name, local);
            // The name was not cached, and the code takes the newly stored pair to be the last
            // one.
            result = ValueAt(VGetVarCount() - 1);
        } else {
            lastBad.Set(*value);
        }
    }
    lastErr = toLocal ? toLocal->LastErr() : 0;
    if (report && lastErr) VReportMissing(name, report);
    return result;
}

bool TransDict::VGetVarAt(int i, StrPtr& name, StrPtr& value) {
    if (toLocal) toLocal->ResetErr();
    StrPtr otherName, otherValue;
    if (!other->VGetVarAt(i, otherName, otherValue)) return false;

    StrBuf localName;
    StrPtr converted;
    if (Convert(toLocal.get(), otherName, converted)) {
        // The name is copied out now because converting the value with the same toLocal reuses the
        // buffer that converted points into.
        localName.Set(converted);
    } else {
        // An untranslatable name is replaced by an indexed placeholder, so the pair can still be
        // stored and returned.
        localName.Set(StrIndexedName("variable", i));
        lastBad.Set(otherName);
        lastErr = toLocal ? toLocal->LastErr() : CharSetCvt::Untranslatable;
        if (report) VReportMissing(localName, report);
    }
    if (Convert(toLocal.get(), otherValue, converted)) {
        StrBufDict::VSetVar(localName, converted);
    } else {
        lastBad.Set(otherValue);
        lastErr = toLocal ? toLocal->LastErr() : CharSetCvt::Untranslatable;
        // An untranslatable value is stored as the text "untranslatable", and the call still
        // returns true.
        StrBufDict::VSetVar(localName, StrPtr("untranslatable", 14));
        if (report) VReportMissing(localName, report);
    }
    return StrBufDict::VGetVarAt(VGetVarCount() - 1, name, value);
}

// Only the value is converted; the name is passed to other as given. On failure neither other nor
// the cache changes.
void TransDict::VSetVar(const StrPtr& name, const StrPtr& value) {
    if (toOther) toOther->ResetErr();
    StrPtr converted;
    if (Convert(toOther.get(), value, converted)) {
        other->VSetVar(name, converted);
        // The local value is cached, so a later VGetVar of this name returns it without converting
        // back.
        StrBufDict::VSetVar(name, value);
        lastErr = 0;
    } else {
        lastBad.Set(value);
        lastErr = toOther ? toOther->LastErr() : CharSetCvt::Untranslatable;
    }
    if (report && lastErr) VReportMissing(name, report);
}

void TransDict::VReportMissing(const StrPtr& name, Error* e) {
    // With no translation failure pending, the base class reports an ordinary missing variable.
    if (!lastErr) {
        StrDict::VReportMissing(name, e);
        return;
    }
    if (!e) return;
    StrBuf hex;
    lastBad.AppendHex(hex);
    // The warning carries the name and the hex of the bytes that failed, taken from lastBad.
    e->Set(MsgSupp::NoTrans) << name << hex;
}

// Both pointers are borrowed from the TransDict, which keeps owning the converter, so it must
// outlive this object.
TransDictQues::TransDictQues(TransDict& from) : other(from.Other()), toLocal(from.ToLocal()) {}

TransDictQues::~TransDictQues() = default;

// The cache is not consulted here. Each lookup goes to other and converts with '?' substitution.
StrPtr* TransDictQues::VGetVar(const StrPtr& name) {
    StrPtr* value = other->VGetVar(name);
    StrPtr local;
    if (!value || !Convert(toLocal, *value, local, true)) return nullptr;
    // Each lookup stores a fresh pair; values handed out earlier stay where they are.
    StrBufDict::VSetVar(name, local);
    return ValueAt(VGetVarCount() - 1);
}

bool TransDictQues::VGetVarAt(int i, StrPtr& name, StrPtr& value) {
    StrPtr otherName, otherValue, local;
    if (!other->VGetVarAt(i, otherName, otherValue)) return false;
    // Here the value is converted without substitution, and a failure returns false, the same
    // answer as an index past the end. The name is stored untranslated.
    if (!Convert(toLocal, otherValue, local)) return false;
    StrBufDict::VSetVar(otherName, local);
    return StrBufDict::VGetVarAt(VGetVarCount() - 1, name, value);
}
