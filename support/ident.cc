// The version banner and the module identity.
#include "support/ident.h"

#include <openssl/opensslv.h>

#include <cstring>

// The ident text begins with the four-character "@(#)" marker, which GetBanner skips when it
// prints the revision; the date is printed after it in parentheses.
const Ident Z8ApiIdent = {
    "@(#)D8ERUREV/LINUXX64/2023.1/2509188 (2023.1/2468153 API)",
    "2023/10/25",
};

// Clears out first, so the banner replaces whatever the buffer held; the OpenSSL version line
// comes from the headers the module was compiled against.
void Ident::GetBanner(StrBuf& out, int mode) const {
    out.Clear();
    out << "Z8API - Quarlane client API for Python.\n";
    out << "Copyright (c) the Quarlane developers. All rights reserved.\n";
    out << "This product includes software developed by the OpenSSL Project\n";
    out << "for use in the OpenSSL Toolkit (http://www.openssl.org/)\n";
    out << "Version of OpenSSL Libraries: " << OPENSSL_VERSION_TEXT << "\n";
    out << "See 'z8 help [ -l ] legal' for additional license information on\n";
    out << "these licenses and others.\n";
    // Mode 1, and any mode other than 0 or 2, adds no build notes.
    if (mode == 0) {
        out << "Extensions/scripting support built-in.\n";
        out << "Parallel sync threading built-in.\n";
    } else if (mode == 2) {
        out << "Using no memory manager.\n";
    }
    // The ident may be shorter than its "@(#)" marker only if someone built it wrong.
    const char* rev = std::strlen(ident) >= 4 ? ident + 4 : "";
    // The last line reads "Rev. ", the ident after its marker, then the date in parentheses.
    out << "Rev. " << rev << " (" << date << ").\n";
}
