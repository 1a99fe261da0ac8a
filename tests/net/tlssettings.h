// TlsSettings: TLS tunables for one test. The process-wide TLS contexts are made under the
// tunables in force, so it forgets them when it sets the tunables and again when it puts every
// tunable back. Include as "net/tlssettings.h" (tests/net and tests/client).
#pragma once

#include <string>

#include "net/netssltransport.h"
#include "support/savedtunables.h"
#include "support/strbuf.h"
#include "support/tunables.h"

class TlsSettings {
public:
    // A tunables list such as "ssl.client.timeout=1,ssl.client.ca.path=/x".
    explicit TlsSettings(const std::string& settings = "") {
        NetSslTransport::ResetContextsForTest();
        if (!settings.empty()) Tunables::Set(StrBuf(settings.c_str()));
    }
    ~TlsSettings() {
        Tunables::Set("ssl.client.ca.path=");
        NetSslTransport::ResetContextsForTest();
    }
    TlsSettings(const TlsSettings&) = delete;
    TlsSettings& operator=(const TlsSettings&) = delete;

private:
    SavedTunables saved;
};
