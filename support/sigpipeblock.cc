// SigPipeBlock over pthread_sigmask and sigtimedwait.
#include "support/sigpipeblock.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

SigPipeBlock::SigPipeBlock() {
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    // Blocks SIGPIPE for this thread, saving the old mask for the destructor.
    pthread_sigmask(SIG_BLOCK, &pipeSet, &savedMask);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending here is not consumed by the destructor.
    wasPending = sigismember(&pending, SIGPIPE) == 1;
}

SigPipeBlock::~SigPipeBlock() {
    const int savedErrno = errno;
    if (sawEpipe && !wasPending) {
        const timespec zero{};
        // A zero timeout polls once, taking the SIGPIPE an EPIPE write raised so restoring the
        // mask does not deliver it.
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    errno = savedErrno;
}

ssize_t SigPipeBlock::Write(int fd, const char* bytes, size_t n) {
    ssize_t w;
    do {
        w = write(fd, bytes, n);
    } while (w < 0 && errno == EINTR);
    if (w < 0 && errno == EPIPE) sawEpipe = true;
    return w;
}
