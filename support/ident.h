// The identity of a built module (what-string and build date) and the version banner built from
// it, which the Python module's identify function returns.
#pragma once

#include "support/strbuf.h"

struct Ident {
    const char* ident;  // "@(#)" followed by module/platform/release/change
    const char* date;   // build date, "YYYY/MM/DD"

    // out = the banner. Mode 0 adds the build notes of the full client, mode 2 the memory
    // manager note; other modes add nothing.
    void GetBanner(StrBuf& out, int mode) const;
};

// The identity of the Z8API module.
extern const Ident Z8ApiIdent;
