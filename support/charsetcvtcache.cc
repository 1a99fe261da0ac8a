// The per-connection converter cache.
#include "support/charsetcvtcache.h"

#include "support/charsetapi.h"

CharSetCvt* CharSetCvtCache::FindCvt(int from, int to) {
    if (from < 0 || from >= CharSetApi::CharSetCount || to < 0 || to >= CharSetApi::CharSetCount)
        return nullptr;
    CharSetCvt* cvt = nullptr;
    if (from == 1 && fromUtf8) cvt = fromUtf8[to].get();
    if (!cvt && to == 1 && toUtf8) cvt = toUtf8[from].get();
    if (cvt) cvt->ResetErr();
    return cvt;
}

CharSetCvt* CharSetCvtCache::GetCvt(int from, int to) {
    // Charset 0 ("none") has no converter either way, and it is what most connections use: the
    // content converter is asked for with every received file, so the answer is given at once.
    if (from == 0 || to == 0) return nullptr;
    if (CharSetCvt* found = FindCvt(from, to)) return found;
    std::unique_ptr<CharSetCvt> cvt = CharSetCvt::Create(from, to);
    if (!cvt) return nullptr;
    Row& row = from == 1 ? fromUtf8 : toUtf8;
    int index = from == 1 ? to : from;
    if (!row) row = std::make_unique<std::unique_ptr<CharSetCvt>[]>(CharSetApi::CharSetCount);
    row[index] = std::move(cvt);
    return row[index].get();
}
