// Rpc::CheckHostKey: whether the key a TLS server presented is trusted for the address the client
// reached, by the trust file or by a certificate chain to a trusted root that names the host.
#include <strings.h>

#include "net/netsslcredentials.h"
#include "net/nettransport.h"
#include "rpc/rpc.h"
#include "rpc/rpctransport.h"
#include "support/debugout.h"
#include "support/error.h"
#include "support/msgrpc.h"
#include "support/ticketfile.h"
#include "support/tunables.h"

namespace {

const StrPtr TrustedUser("**++**", 6);
const StrPtr ReplacementUser("++++++", 6);

// Fingerprints are hexadecimal: one typed in lower case names the same key.
bool SameFingerprint(const StrPtr& a, const StrPtr& b) {
    return a.Length() == b.Length() && !strncasecmp(a.Text(), b.Text(), a.Length());
}

enum class Lookup { None, Trusted, Changed };

// Looks one address up: its trusted fingerprint, else a replacement accepted in advance, which
// becomes the trusted one when it is the key presented (errors of that update go to e).
Lookup LookUpAddress(const StrPtr& trustFile, const StrPtr& address, const StrBuf& key, Error* e) {
    bool changed = false;
    {
        TicketFile trust(trustFile);
        if (const StrBuf* trusted = trust.GetTicket(address, TrustedUser)) {
            if (SameFingerprint(*trusted, key)) return Lookup::Trusted;
            changed = true;
        }
    }
    bool promote;
    {
        TicketFile trust(trustFile);
        const StrBuf* replacement = trust.GetTicket(address, ReplacementUser);
        promote = replacement && SameFingerprint(*replacement, key);
    }
    if (promote) {
        TicketFile update(trustFile);
        update.UpdateEntry(address, TrustedUser, key, 0, e);
        if (!e->Test()) {
            TicketFile remove(trustFile);
            remove.UpdateEntry(address, ReplacementUser, key, 1, e);
        }
        return Lookup::Trusted;
    }
    return changed ? Lookup::Changed : Lookup::None;
}

}  // namespace

void Rpc::GetPeerIp(StrBuf& out) {
    out.Clear();
    StrPtr* address = GetPeerAddress(0);
    if (!address) return;
    const char* text = address->Text();
    uint32_t n = address->Length();
    if (n > 1 && text[0] == '[' && text[n - 1] == ']') text++, n -= 2;
    out.Set(text, n);
}

void Rpc::CheckHostKey(Error* e, const StrPtr& trustFile) {
    if (!transport) return;
    StrBuf key;
    transport->GetPeerFingerprint(key);
    NetSslCredentials* credentials = transport->GetPeerCredentials();
    if (!key.Length()) {
        // A TLS connection whose server presented no usable key (its handshake did not complete)
        // is never trusted; only connections without TLS have nothing to check.
        if (credentials) e->Set(MsgRpc::SslNoCredentials);
        return;
    }

    const int validate = Tunables::Get(TN_SSL_CLIENT_CERT_VALIDATE);
    const StrBuf numericWithPort(*transport->GetPeerAddress(NAF_PORT));
    if (Tunables::Get(DT_RPC) >= 1)
        DebugOut::Printf("%sChecking host %s pubkey %s\n", TracePrefix(), numericWithPort.Text(),
                         key.Text());

    // The numeric address first, then the address as the user wrote it in the port string.
    const StrBuf written(*transport->GetPeerAddress(NAF_PORTSTRING | NAF_PORT));
    for (const StrBuf* address : {&numericWithPort, &written}) {
        if (!address->Length()) continue;
        switch (LookUpAddress(trustFile, *address, key, e)) {
            case Lookup::Trusted:
                return;
            case Lookup::Changed:
                e->Set(MsgRpc::HostKeyChanged) << *address << key;
                return;
            case Lookup::None:
                break;
        }
    }

    if (validate && credentials && !credentials->IsSelfSigned()) {
        StrBuf numeric;
        GetPeerIp(numeric);
        const StrBuf host(*transport->GetPeerAddress(NAF_PORTSTRING));
        if (Tunables::Get(DT_RPC) >= 1)
            DebugOut::Printf("%sChecking host %s/%s cert chain\n", TracePrefix(), numeric.Text(),
                             host.Text());
        credentials->ValidateChain(validate == 2, e);
        if (e->IsFatal()) return;
        credentials->ValidateSubject(host.Length() ? &host : nullptr, &numeric, e);
        if (!e->Test()) return;
    }
    e->Set(MsgRpc::HostKeyUnknown) << numericWithPort << key;
}
