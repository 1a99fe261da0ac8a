// NetBuffer: a send buffer and a receive buffer around one connected NetTransport, with raw
// deflate per direction. Every wait is duplex: waiting to send also accepts incoming bytes and
// waiting to receive also pushes out pending output, so two peers writing at once never deadlock.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "net/netdebug.h"
#include "net/nettransport.h"
#include "net/operationlock.h"
#include "support/strbuf.h"

struct z_stream_s;

// The memory of a NetBuffer's receive buffer, with the count of the loans on it.
struct NetRecvBlock {
    explicit NetRecvBlock(uint32_t n) : bytes(new char[n]), size(n) {}
    std::unique_ptr<char[]> bytes;
    uint32_t size;
    std::atomic<int> loans{0};
};

// Received bytes a reader took where they lie (NetBuffer::DoLendBuffered) instead of copying them:
// while it is held, the buffer neither writes them over nor lets their memory go. Let go on any
// thread.
class NetRecvLoan {
public:
    NetRecvLoan() = default;
    explicit NetRecvLoan(std::shared_ptr<NetRecvBlock> b) : block(std::move(b)) {
        block->loans.fetch_add(1, std::memory_order_relaxed);
    }
    NetRecvLoan(NetRecvLoan&& other) noexcept : block(std::move(other.block)) {}
    NetRecvLoan& operator=(NetRecvLoan&& other) noexcept {
        if (this != &other) {
            Release();
            block = std::move(other.block);
        }
        return *this;
    }
    ~NetRecvLoan() { Release(); }
    explicit operator bool() const { return block != nullptr; }
    // Gives the bytes back: the reader reads none of them after this.
    void Release() {
        if (!block) return;
        block->loans.fetch_sub(1, std::memory_order_release);
        block.reset();
    }

private:
    std::shared_ptr<NetRecvBlock> block;
};

class NetBuffer : public NetTransport {
public:
    explicit NetBuffer(std::unique_ptr<NetTransport> transport);
    ~NetBuffer() override;
    NetBuffer(const NetBuffer&) = delete;
    NetBuffer& operator=(const NetBuffer&) = delete;

    // Buffered send and exact receive. Both return n on success and 0 otherwise: failures of
    // sending go to se, failures of receiving to re; an end of stream leaves both clear.
    int SendBytes(const char* bytes, int n, Error* re, Error* se);
    int ReceiveBytes(char* dest, int n, Error* re, Error* se);

    // Pushes everything buffered (and everything the deflater holds) to the transport.
    void Flush(Error* re, Error* se);

    // Flush from another thread (the interrupt watcher). It runs only when the owning thread is
    // not inside an operation of this buffer (when it is, that operation is moving the pending
    // output itself), and reports into errors of its own, never the owner's. Returns whether it
    // ran and pushed everything out.
    bool FlushFromOtherThread();

    // Switch one direction to raw deflate; a second call does nothing.
    void StartSendCompression(Error* e);
    void StartReceiveCompression(Error* e);

    // Receive-buffer housekeeping and auto-tuning, after each message.
    void GrowReceiveBuffer();
    // The same, owed: it runs at the start of the buffer's next operation, under that
    // operation's lock, so that a dispatch takes one lock per message instead of two. Every
    // operation settles it before it touches the buffer, so each sees what it would have seen
    // after GrowReceiveBuffer. For the owning thread only: a flush from another thread neither
    // reads nor settles it (its own housekeeping comes first there).
    void GrowReceiveBufferLater() { growOwed = true; }

    // Makes each buffer at least that large, keeping what is buffered.
    void SetBufferSizes(int receiveSize, int sendSize);

    // Whether unread received data is waiting (in the buffer or decoded inside the inflater).
    bool HasBufferedInput() const;

    // Drops every unread received byte. For a reader that has lost its position in the stream
    // (a bad frame): nothing after that point may be read as data.
    void DiscardInput();

    NetTransport* GetTransport() const { return transport.get(); }

    // NetTransport: sending, receiving, closing and the liveness tests are the buffer's own; the
    // rest answer for the wrapped transport.
    int IsAlive() override;
    void CheckForSslMismatch(Error* e) override { transport->CheckForSslMismatch(e); }
    void SetMaxWait(int milliseconds) override { transport->SetMaxWait(milliseconds); }
    void DoHandshake(Error* e) override { transport->DoHandshake(e); }
    int IsNetworkSocket() override { return transport->IsNetworkSocket(); }
    StrPtr* GetAddress(int flags) override { return transport->GetAddress(flags); }
    StrPtr* GetPeerAddress(int flags) override { return transport->GetPeerAddress(flags); }
    int GetPortNum() override { return transport->GetPortNum(); }
    bool IsSockIPv6() override { return transport->IsSockIPv6(); }
    int IsAccepted() override { return transport->IsAccepted(); }
    void Send(const char* buffer, int n, Error* e) override;
    int Receive(char* buffer, int size, Error* e) override;
    void Close() override;
    void SetBreak(KeepAlive* breakCallback) override { transport->SetBreak(breakCallback); }
    int GetSendBuffering() override { return transport->GetSendBuffering(); }
    int GetRecvBuffering() override { return transport->GetRecvBuffering(); }
    void GetEncryptionType(StrBuf& out) override { transport->GetEncryptionType(out); }
    void GetPeerFingerprint(StrBuf& out) override { transport->GetPeerFingerprint(out); }
    NetSslCredentials* GetPeerCredentials() override { return transport->GetPeerCredentials(); }
    int IsFlowControlled() override;
    int GetTcpInfo(StrBuf& out) override { return transport->GetTcpInfo(out); }
    int GetFd() override { return transport->GetFd(); }
    int Peek(int fd, char* buffer, int size) override { return -1; }

protected:
    // One operation of the owning thread: holds busy, then does the housekeeping owed.
    struct Operation {
        explicit Operation(NetBuffer& buffer) : hold(buffer.busy) {
            if (buffer.growOwed) buffer.SettleGrowth();
        }
        std::lock_guard<OperationLock> hold;
    };

    // For a reader that makes several reads as one operation: it holds an Operation and calls
    // these.
    int DoReceiveBytes(char* dest, int n, Error* re, Error* se);
    void DoDiscardInput();
    // What DoReceiveBytes does when all n bytes are buffered and need no decoding (and no trace
    // shows them), without its loop: small messages arrive several to a read, so most of them
    // are read this way. Returns false, reading nothing, in every other case.
    bool DoReceiveBuffered(char* dest, size_t n) {
        if (inflater || size_t(io.recvPtr - recvRead) < n || NetDebug() >= 5) return false;
        std::memcpy(dest, recvRead, n);
        recvRead += n;
        return true;
    }
    // DoReceiveBuffered without the copy: the n bytes are taken where they lie and lent to the
    // caller, who reads them until it lets `loan` go. Null, taking nothing, in every case that
    // DoReceiveBuffered refuses.
    const char* DoLendBuffered(size_t n, NetRecvLoan* loan) {
        if (inflater || size_t(io.recvPtr - recvRead) < n || NetDebug() >= 5) return nullptr;
        const char* at = recvRead;
        recvRead += n;
        *loan = NetRecvLoan(recvBlock);
        return at;
    }

    // Held by every operation, so that a flush from another thread never runs alongside one.
    OperationLock busy;

private:
    struct ZDeleter {
        bool inflating;
        void operator()(z_stream_s* z) const;
    };
    using ZStream = std::unique_ptr<z_stream_s, ZDeleter>;

    int DoSendBytes(const char* bytes, int n, Error* re, Error* se);
    void DoFlush(Error* re, Error* se);
    void DoGrowReceiveBuffer();
    void SettleGrowth();
    void CompactSend();
    void CompactReceive();
    // Makes the read position the start of the buffer when everything was read; where bytes lent
    // from it lie below, reading goes on after them while there is room, else in a new block.
    void RestartReceive();
    // Whether bytes lent from the current block may lie below the read position.
    bool Lent() const { return recvBlock->loans.load(std::memory_order_acquire) != 0; }
    // Moves the unread bytes to the start of a new block of the given size, leaving the old
    // block to its loans (the last one lets it go).
    void MoveToNewBlock(uint32_t size);
    int Inflate(char*& dest, int& remaining, Error* re);

    char* SendBase() const { return sendBuf.Value(); }
    char* SendLimit() const { return sendBuf.Value() + sendBuf.Length(); }
    char* RecvBase() const { return recvBlock->bytes.get(); }
    uint32_t RecvSize() const { return recvBlock->size; }

    std::unique_ptr<NetTransport> transport;
    char* recvRead;
    NetIoPtrs io;
    StrBuf sendBuf;  // its length is its usable size
    std::shared_ptr<NetRecvBlock> recvBlock;
    int deflatePending = 0;
    bool inflateHeld = false;  // the inflater may hold decoded output it could not hand over
    bool growOwed = false;     // GrowReceiveBufferLater was called: the owner's flag, see there
    ZStream inflater{nullptr, ZDeleter{true}};
    ZStream deflater{nullptr, ZDeleter{false}};
};
