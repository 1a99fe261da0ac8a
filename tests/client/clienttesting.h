// Small helpers shared by the client tests: texts of StrPtr views, MD5 digests as the client
// writes them, and the owner of a connected Client that ends its connection before it goes.
#pragma once

#include <memory>
#include <string>

#include "client/client.h"
#include "support/error.h"
#include "support/md5digest.h"
#include "support/strbuf.h"

inline std::string Str(const StrPtr& s) {
    return std::string(s.Text(), s.Length());
}

// 32 upper-case hexadecimal digits.
inline std::string Md5(const std::string& a) {
    Md5Digest md5;
    md5.Update(a.data(), uint32_t(a.size()));
    StrBuf out;
    md5.FinalHex(&out);
    return Str(out);
}

// Ends the connection (sending "release2", so the server closes first), then deletes.
struct FinalAndDelete {
    void operator()(Client* client) const {
        Error e;
        client->Final(&e);
        delete client;
    }
};
using ClientPtr = std::unique_ptr<Client, FinalAndDelete>;
