// A shared object with one reference, in the initial-exec model, to a thread-local of the C++
// runtime. Loading it makes the loader give the runtime's whole thread-local block a place in the
// static block, which pthread_create allocates with each new thread's stack (a thread that cannot
// get it is not made, and that is reported). Otherwise glibc allocates that block on a thread's
// first use of it (std::call_once, any exception) and ends the process when it cannot, as in a
// transfer worker short of memory. The module loads this at its start and goes on without it
// when the runtime's block can no longer move (a program used it before it loaded the module).
#include <mutex>

extern "C" __attribute__((visibility("default"))) void* z8_tls_anchor() {
    return &std::__once_callable;
}
