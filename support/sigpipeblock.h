// SigPipeBlock: keeps SIGPIPE from ending the process while a thread writes to a pipe or socket
// whose reader may be gone. Such a write then fails with EPIPE, which the caller reports.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

class SigPipeBlock {
public:
    // Blocks SIGPIPE in the calling thread until the object goes.
    SigPipeBlock();
    // Takes off a SIGPIPE that a write raised meanwhile (one pending before is left alone) and
    // restores the thread's signal mask; errno is kept.
    ~SigPipeBlock();
    SigPipeBlock(const SigPipeBlock&) = delete;
    SigPipeBlock& operator=(const SigPipeBlock&) = delete;

    // One write(2), retried on EINTR; an EPIPE is remembered so that its signal is taken off.
    ssize_t Write(int fd, const char* bytes, size_t n);

private:
    sigset_t pipeSet;
    sigset_t savedMask;
    bool wasPending = false;
    bool sawEpipe = false;
};
