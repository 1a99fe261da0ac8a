// CharSetCvtCache: a connection's converters between UTF-8 and each other character set,
// made on first use and owned by the cache.
#pragma once

#include <memory>

#include "support/charsetcvt.h"

class CharSetCvtCache {
public:
    // The cached converter for the pair, made with CharSetCvt::Create when missing; null when
    // the pair is not supported. The cache keeps ownership.
    CharSetCvt* GetCvt(int from, int to);
    // The cached converter for the pair (after ResetErr), or null.
    CharSetCvt* FindCvt(int from, int to);

private:
    using Row = std::unique_ptr<std::unique_ptr<CharSetCvt>[]>;
    Row fromUtf8;  // indexed by the target id
    Row toUtf8;    // indexed by the source id
};
