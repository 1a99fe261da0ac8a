// Rpc: sending messages (with the "protocol" message first on each connection), the dispatch loop
// with its nesting and flow control, and the built-in functions of every connection.
#include "rpc/rpc.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "net/keepalive.h"
#include "net/netendpoint.h"
#include "rpc/rpcrecvbuffer.h"
#include "rpc/rpcsendbuffer.h"
#include "rpc/rpcservice.h"
#include "rpc/rpctransport.h"
#include "support/debugout.h"
#include "support/errorlog.h"
#include "support/interrupthandlers.h"
#include "support/msgrpc.h"
#include "support/strbufdict.h"
#include "support/strutil.h"
#include "support/tunables.h"
#include "support/workinterrupt.h"

const char* const RpcTraceKindPrefixes[14] = {
    "",     "rmt: ", "px: ",    "",      "bgd: ", "pxc: ", "rpl: ",
    "bs: ", "bc: ",  "rauth: ", "sbx: ", "x3: ",  "ukn: ", "dmrpc: ",
};

namespace {

int RpcLevel() {
    return Tunables::Get(DT_RPC);
}

StrPtr Text(const char* s) {
    return StrPtr(s, uint32_t(std::strlen(s)));
}

// A peer's decimal counter value, kept within 32 bits so that no value can overflow a counter.
int64_t PeerCount(const StrPtr* value) {
    int64_t v = StrUtil::ParseInt64(value->Text());
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return v;
}

// A failure that no handler took goes to the process's error log.
void ReportToLog(Error& e) {
    ProcessErrorLog.Report(&e, ErrorLog::REPORT_HEADER | ErrorLog::REPORT_HOOK);
}

void DelayBy(int ms, const char* what) {
    DebugOut::PrintPrefix();
    DebugOut::Printf("Delaying RPC %s by %dms configured with 'rpc.delay'\n", what, ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The test stays inline: it runs for every message sent and received.
inline void Delay(const char* what) {
    if (int ms = Tunables::Get(TN_RPC_DELAY); ms > 0) DelayBy(ms, what);
}

void BuiltinCompress1(Rpc* rpc, Error* e) {
    rpc->StartCompressedReceive(e);
    rpc->Invoke("compress2");
    rpc->StartCompressedSend(e);
}

void BuiltinCompress2(Rpc* rpc, Error* e) {
    rpc->StartCompressedReceive(e);
}

void BuiltinEcho(Rpc* rpc, Error*) {
    StrPtr* arg = rpc->GetVar("arg");
    std::printf("%s\n", arg ? arg->Text() : "");
}

void BuiltinFlush1(Rpc* rpc, Error*) {
    rpc->CopyVars();
    rpc->InvokeFlowControlled("flush2");
}

void BuiltinFlush2(Rpc* rpc, Error*) {
    rpc->Flush2Received();
}

void BuiltinProtocol(Rpc* rpc, Error*) {
    StrPtr* level = rpc->GetVar("server2");
    if (!level) level = rpc->GetVar("server");
    if (level) rpc->SetServerProtocol(int(PeerCount(level)));
}

void BuiltinRelease(Rpc* rpc, Error*) {
    rpc->SetEndDispatch();
}

}  // namespace

const RpcDispatch RpcBuiltinDispatch[] = {
    {"compress1", BuiltinCompress1}, {"compress2", BuiltinCompress2}, {"echo", BuiltinEcho},
    {"flush1", BuiltinFlush1},       {"flush2", BuiltinFlush2},       {"protocol", BuiltinProtocol},
    {"release", BuiltinRelease},     {"release2", BuiltinRelease},    {nullptr, nullptr},
};

Rpc::Rpc(RpcService* svc)
    : service(svc),
      sendBuffer(std::make_unique<RpcSendBuffer>()),
      recvBuffer(std::make_unique<RpcRecvBuffer>()),
      protocolDict(std::make_unique<StrBufDict>()),
      lowMark(Tunables::Get(TN_RPC_LOWMARK)),
      highMark(Tunables::Get(TN_RPC_HIMARK)),
      highMark2(Tunables::Get(TN_RPC_HIMARK)) {}

Rpc::~Rpc() {
    if (interruptRegistered) InterruptHandlers::Remove(this);
    Disconnect();
}

const char* Rpc::TracePrefix() {
    int kind = GetTraceKind();
    return kind >= 0 && kind < 14 ? RpcTraceKindPrefixes[kind] : "";
}

// StrDict: reads see the received message, writes build the next one.

StrPtr* Rpc::VGetVar(const StrPtr& name) {
    return recvBuffer ? recvBuffer->Vars().VGetVar(name) : nullptr;
}

void Rpc::VSetVar(const StrPtr& name, const StrPtr& value) {
    sendBuffer->SetVar(name, value);
}

void Rpc::VRemoveVar(const StrPtr& name) {
    if (recvBuffer) recvBuffer->Vars().VRemoveVar(name);
}

bool Rpc::VGetVarAt(int i, StrPtr& name, StrPtr& value) {
    return recvBuffer ? recvBuffer->VarAt(i, name, value) : false;
}

void Rpc::VClear() {
    sendBuffer->Clear();
}

void Rpc::VReset() {
    sendBuffer->Reset();
}

int Rpc::VGetVarCount() {
    return recvBuffer ? recvBuffer->Vars().VGetVarCount() : 0;
}

int Rpc::GetArgc() {
    return recvBuffer ? recvBuffer->GetArgc() : 0;
}

StrPtr* Rpc::GetArgv() {
    return recvBuffer ? recvBuffer->GetArgv() : nullptr;
}

StrPtr* Rpc::GetAddress(int flags) {
    return transport ? transport->GetAddress(flags) : nullptr;
}

StrPtr* Rpc::GetPeerAddress(int flags) {
    return transport ? transport->GetPeerAddress(flags) : nullptr;
}

// Connection lifecycle.

void Rpc::Connect(Error* e) {
    if (transport) {
        e->Set(MsgRpc::ConnectExisting);
        return;
    }
    sendBuffer->Clear();
    sentSinceFlush = sentOutstanding = recvSinceFlush = recvOutstanding = 0;
    dispatchDepth = 0;
    endDispatch = 0;
    protocolSent = 0;
    recvError.Clear();
    sendError.Clear();

    NetEndPoint* endpoint = service->GetEndpoint();
    std::unique_ptr<NetTransport> t;
    int kind = service->GetKind();
    if (endpoint && kind == 1) {
        t = endpoint->Accept(breakCallback, e);
    } else if (endpoint && kind == 2) {
        // A connect that waits for the peer ends when the caller says stop.
        endpoint->SetBreak(breakCallback);
        t = endpoint->Connect(e);
    } else {
        e->Set(MsgRpc::UnopenedRpc);
    }
    if (!e->Test() && !t) e->Set(MsgRpc::UnopenedRpc);
    if (e->Test()) {
        t.reset();
        recvError = *e;
        sendError = *e;
        return;
    }

    {
        std::lock_guard<std::mutex> hold(transportLock);
        transport = std::make_unique<RpcTransport>(std::move(t));
    }
    if (breakCallback) transport->SetBreak(breakCallback);
    transport->SetBufferSizes(highMark, highMark2);
    if (kind == 2 && !interruptRegistered) {
        InterruptHandlers::Add(FlushOnInterrupt, this);
        interruptRegistered = true;
    }
}

void Rpc::Disconnect() {
    if (!transport) return;
    transport->Flush(&sendError, &sendError);
    transport->Close();
    std::lock_guard<std::mutex> hold(transportLock);
    transport.reset();
}

void Rpc::DoHandshake(Error* e) {
    if (!transport) return;
    transport->DoHandshake(e);
    if (!e->Test()) return;
    // A connection whose set-up failed (interrupted, timed out, refused) is no connection: it
    // goes as a failed connect's transport does, so that the next Connect starts afresh, and
    // its failure stays as the connection's error.
    Disconnect();
    recvError = *e;
    sendError = *e;
}

void Rpc::SetBreak(KeepAlive* callback) {
    breakCallback = callback;
    if (transport) transport->SetBreak(callback);
}

void Rpc::FlushOnInterrupt(void* data) {
    // Runs on the interrupt watcher thread: the buffer flushes only when its owner is not inside
    // an operation, and reports into errors of its own.
    // The lock keeps the transport from being deleted meanwhile; when the owner is replacing
    // it, there is nothing to flush.
    Rpc* rpc = static_cast<Rpc*>(data);
    std::unique_lock<std::mutex> hold(rpc->transportLock, std::try_to_lock);
    if (hold.owns_lock() && rpc->transport) rpc->transport->FlushFromOtherThread();
}

// Sending.

void Rpc::SendProtocol() {
    RpcSendBuffer protocol;
    protocol.AppendRecords(service->GetProtocolBuffer()->GetBody());
    StrPtr name, value;
    for (int i = 0; protocolDict->VGetVarAt(i, name, value); i++) protocol.SetVar(name, value);
    protocol.SetVarCStr("sndbuf", StrInt(transport->GetSendBuffering()));
    protocol.SetVarCStr("rcvbuf", StrInt(transport->GetRecvBuffering()));
    if (Tunables::Get(TN_NET_AUTOTUNE)) protocol.SetVarCStr("autoTune", Text("1"));
    protocol.SetVarCStr("func", Text("protocol"));
    if (RpcLevel() >= 2) DebugOut::Printf("%sRpc invoking protocol\n", TracePrefix());
    Delay("send");
    transport->SendFrame(protocol, &recvError, &sendError);
}

int Rpc::Invoke(const char* function) {
    // Once Ctrl-C ended the call's work, nothing more goes out: whatever a handler was making
    // when it ended is no answer.
    if (sendError.Test() || recvError.Test() || !transport || WorkInterrupt::Pending()) {
        sendBuffer->Clear();
        return 0;
    }
    if (!protocolSent && std::strcmp(function, "protocol")) SendProtocol();
    protocolSent = 1;

    sendBuffer->SetVarCStr("func", Text(function));
    if (RpcLevel() >= 2) DebugOut::Printf("%sRpc invoking %s\n", TracePrefix(), function);
    Delay("send");
    uint32_t length = sendBuffer->Length();
    transport->SendFrame(*sendBuffer, &recvError, &sendError);

    if (sendError.Test() && sendError.CheckId(MsgRpc::BufferTooBig)) {
        // The peer gets the failure as a message to show instead of the message that did not fit.
        ReportToLog(sendError);
        sendBuffer->Clear();
        StrBufDict marshalled;
        sendError.MarshallToDict(&marshalled, 0);
        sendError.Clear();
        sendBuffer->CopyVars(&marshalled);
        sendBuffer->SetVarCStr("func", Text("client-Message"));
        length = sendBuffer->Length();
        transport->SendFrame(*sendBuffer, &recvError, &sendError);
    }
    sendBuffer->Clear();
    if (sendError.Test()) return 0;
    return int(length + RpcTransport::HeaderSize);
}

void Rpc::InvokeFlowControlled(const char* function) {
    if (!recvOutstanding) {
        Invoke(function);
        return;
    }
    int n = Invoke(function);
    sentOutstanding += n;
    sentSinceFlush += n;
    Dispatch(DispatchFlowControl, service->GetDispatcher());
}

// Dispatching.

void Rpc::Dispatch(int kind, RpcDispatcher* dispatcher) {
    if (dispatchDepth > 1) return;
    if (kind != DispatchDuplex) dispatchDepth++;

    if (RpcLevel() >= 5)
        DebugOut::Printf("%s>>> Dispatch(%d%s) %lld/%lld %lld/%lld %d\n", TracePrefix(),
                         dispatchDepth, kind == DispatchDuplex ? "+" : "",
                         (long long)sentSinceFlush, (long long)sentOutstanding,
                         (long long)recvSinceFlush, (long long)recvOutstanding, kind);

    int64_t high = recvOutstanding ? highMark2 : highMark;
    int64_t low = kind == DispatchFlowControl ? lowMark : 0;
    int64_t limit = kind == DispatchDrain ? 0 : high;

    // The handler that started a nested dispatch still sees its own message afterwards.
    std::unique_ptr<RpcRecvBuffer> setAside = std::move(recvBuffer);
    // Ctrl-C for the native work of the handlers (reading workspace files, walks, map work): the
    // call's scope when the host opened one for the whole call, else one for this dispatch. It
    // reads a flag and runs no code of the host's; the transport's waits hand the signal over.
    std::optional<WorkInterrupt> ctrlC;
    if (!WorkInterrupt::Current())
        ctrlC.emplace([](void*) { return InterruptHandlers::CtrlCPressed(); }, nullptr);

    while (!endDispatch) {
        // After Ctrl-C no handler runs and none answers, whatever the peer sent: the connection
        // ends as one the user interrupted.
        if (WorkInterrupt::Pending()) {
            EndInterrupted();
            break;
        }
        if (recvError.Test() && (!transport || !transport->HasBufferedInput())) break;

        if (sentSinceFlush > low && !sendError.Test()) {
            if (RpcLevel() >= 5)
                DebugOut::Printf("%sRpc flush %lld bytes\n", TracePrefix(),
                                 (long long)sentSinceFlush);
            SetVar("himark", low ? StrPtr(StrInt(limit)) : Text("0"));
            sentOutstanding += 60;
            sentSinceFlush += 60;
            SetVar("fseq", StrInt(sentSinceFlush));
            if (recvSinceFlush) SetVar("rseq", StrInt(recvSinceFlush));
            sentSinceFlush = recvSinceFlush = 0;
            Invoke("flush1");
            continue;
        }

        bool read;
        switch (kind) {
            case DispatchUntilRelease:
                read = true;
                break;
            case DispatchFlowControl:
                read = sentOutstanding > limit && transport && transport->IsFlowControlled();
                break;
            case DispatchDrain:
                read = sentOutstanding != 0;
                break;
            case DispatchDuplex:
                read = !lastHandlerError.Test();
                break;
            default:
                read = false;
                break;
        }
        if (!read && !sendError.Test()) break;

        if (!recvBuffer) {
            if (spareRecvBuffers.empty()) {
                recvBuffer = std::make_unique<RpcRecvBuffer>();
            } else {
                recvBuffer = std::move(spareRecvBuffers.back());
                spareRecvBuffers.pop_back();
            }
        }
        DispatchOne(dispatcher, kind == DispatchDuplex);
        // Owed, so that the stream's next operation (most often the next receive) does it
        // under its own lock.
        if (transport && Tunables::Get(TN_NET_AUTOTUNE)) transport->GrowReceiveBufferLater();
    }

    if (recvBuffer) {
        recvBuffer->Clear();
        spareRecvBuffers.push_back(std::move(recvBuffer));
    }
    recvBuffer = std::move(setAside);

    if (RpcLevel() >= 5)
        DebugOut::Printf("%s<<< Dispatch(%d%s) %lld/%lld %lld/%lld %d\n", TracePrefix(),
                         dispatchDepth, kind == DispatchDuplex ? "+" : "",
                         (long long)sentSinceFlush, (long long)sentOutstanding,
                         (long long)recvSinceFlush, (long long)recvOutstanding, kind);

    if (kind == DispatchDuplex) {
        endDispatch = 0;
    } else if (--dispatchDepth == 0) {
        endDispatch = 0;
    }
}

void Rpc::EndInterrupted() {
    if (transport && !recvError.Test()) {
        // What the peer sent is passed over, and the transport's next wait ends at once, asked
        // with a break that answers so: it ends the connection as any wait Ctrl-C ends does,
        // without waiting for the peer to close first.
        struct Stop : KeepAlive {
            int IsAlive() override { return 0; }
        } stop;
        transport->DiscardInput();
        transport->SetBreak(&stop);
        StrBuf passedOver;
        transport->ReceiveFrame(passedOver, &recvError, &sendError);
        transport->SetBreak(breakCallback);
    }
    if (!recvError.Test()) recvError.Set(MsgRpc::TcpRecvInterrupted);
}

void Rpc::DispatchOne(RpcDispatcher* dispatcher, bool duplex) {
    Delay("receive");

    recvBuffer->Clear();
    int got = transport ? transport->ReceiveFrame(*recvBuffer, &recvError, &sendError) : 0;
    if (got <= 0) {
        if (!recvError.Test()) recvError.Set(MsgRpc::PartnerExited);
        return;
    }

    parseError.Clear();
    recvBuffer->Parse(&parseError);
    if (parseError.GetSeverity() > E_INFO) {
        recvError = parseError;
        return;
    }

    StrPtr* func = recvBuffer->ParsedFunc();
    if (!func) func = GetVar("func", &recvError);
    if (!func) return;

    if (RpcLevel() >= 2) DebugOut::Printf("%sRpc dispatch %s\n", TracePrefix(), func->Text());
    handlerError.Clear();

    const RpcDispatch* entry = dispatcher->Find(*func);
    if (!entry) entry = dispatcher->Find("funcHandler");
    if (!entry) {
        handlerError.Set(MsgRpc::Unregistered) << *func;
    } else {
        entry->function(this, &handlerError);
        // Copying a clear error onto a clear one would change nothing.
        if (handlerError.GetSeverity() != E_EMPTY || lastHandlerError.GetSeverity() != E_EMPTY)
            lastHandlerError = handlerError;
        // A handler that Ctrl-C ended fails for that alone: its error is not the peer's doing,
        // and the dispatch ends as interrupted.
        if (!handlerError.Test() || WorkInterrupt::Pending()) return;
        if (handlerError.GetSeverity() == E_FATAL)
            handlerError.Set(MsgRpc::OperationFailed) << entry->name;
    }

    if (duplex) return;
    if (const RpcDispatch* onError = dispatcher->Find("errorHandler"))
        onError->function(this, &handlerError);
    else
        ReportToLog(handlerError);
}

// Helpers used by handlers and owners.

void Rpc::CopyVars() {
    if (recvBuffer) sendBuffer->CopyVars(&recvBuffer->Vars());
}

StrBuf* Rpc::BeginSendVar(const StrPtr& name) {
    return sendBuffer->BeginVar(name);
}

StrBuf* Rpc::BeginSendVar(const char* name) {
    return sendBuffer->BeginVar(Text(name));
}

void Rpc::DiscardSendVars() {
    sendBuffer->Clear();
}

void Rpc::HideSendVar(const char* name) {
    sendBuffer->HideVar(name);
}

void Rpc::CopySendToReceive(Error* e) {
    if (!recvBuffer) recvBuffer = std::make_unique<RpcRecvBuffer>();
    recvBuffer->Clear();
    recvBuffer->Body().Set(sendBuffer->GetBody());
    recvBuffer->Parse(e);
    sendBuffer->Clear();
}

void Rpc::SetProtocolVar(const char* name, const StrPtr& value) {
    protocolDict->RemoveVar(name);
    protocolDict->SetVar(name, value);
}

void Rpc::SetProtocolVar(const char* name, const char* value) {
    SetProtocolVar(name, Text(value));
}

void Rpc::GetPeerFingerprint(StrBuf& out) {
    if (transport) transport->GetPeerFingerprint(out);
}

NetSslCredentials* Rpc::GetPeerCredentials() {
    return transport ? transport->GetPeerCredentials() : nullptr;
}

void Rpc::StartCompressedSend(Error* e) {
    if (transport) transport->StartSendCompression(e);
}

void Rpc::StartCompressedReceive(Error* e) {
    if (transport) transport->StartReceiveCompression(e);
}

void Rpc::Flush2Received() {
    if (StrPtr* fseq = GetVar("fseq")) sentOutstanding -= PeerCount(fseq);
    if (StrPtr* rseq = GetVar("rseq")) recvOutstanding -= PeerCount(rseq);
}
