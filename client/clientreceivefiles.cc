// client-ReceiveFiles: the server delivers files over several extra connections at once. The
// command's transfer object (the front end's, else a ThreadedTransfer made for the call) opens
// them, each running "transmit" with the server's token; the command waits until all are done.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "client/client.h"
#include "client/clientapi.h"
#include "client/clientservices.h"
#include "client/clienttransfer.h"
#include "client/clientuser.h"
#include "client/threadedtransfer.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/strbufdict.h"

void ClientServices::ReceiveFiles(Rpc* rpc, Error* e) {
    Client* client = static_cast<Client*>(rpc);
    client->ResetTransDicts();
    StrPtr* token = client->GetVar("token", e);
    StrPtr* peer = client->GetVar("peer", e);
    if (!token || !peer) {
        client->ReportError(e);
        return;
    }
    ClientUser* ui = client->GetUi();
    if (!ui) return;

    // However many connections the server asks for, at most MaxThreads are opened.
    int threads = int(std::clamp<int64_t>(Number(peer), 0, ClientTransfer::MaxThreads));

    StrArray args;
    *args.Put() << "-t" << *token;
    if (StrPtr* blockCount = client->GetVar("blockCount")) *args.Put() << "-b" << *blockCount;
    if (StrPtr* scanSize = client->GetVar("scanSize")) *args.Put() << "-s" << *scanSize;
    if (client->GetVar("clientSend")) args.Put()->Set("-r");
    if (client->GetVar("doPublish")) args.Put()->Set("-p");

    StrBufDict vars;
    if (client->GetVar("proxyload")) vars.SetVar("proxyload", "");
    if (client->GetVar("proxyverbose")) vars.SetVar("proxyverbose", "");
    if (StrPtr* app = client->GetVar("app")) vars.SetVar("app", *app);

    StrPtr* confirmVar = client->GetVar("confirm");
    StrBuf confirm;
    if (confirmVar) confirm.Set(*confirmVar);

    std::unique_ptr<ThreadedTransfer> own;
    ClientTransfer* transfer = ui->GetTransfer();
    if (!transfer) {
        own = std::make_unique<ThreadedTransfer>();
        transfer = own.get();
    }
    ClientApi parent(client);
    Error te;
    int failed = transfer->Transfer(&parent, ui, "transmit", args, vars, threads, &te);

    // A successful transfer is not answered; a failed one is counted and, when the server asked,
    // answered, so the server knows files are missing.
    if (!failed && !te.Test()) return;
    if (te.Test())
        client->ReportError(&te);
    else
        client->CountError();
    if (confirmVar) client->Confirm(confirm);
}
