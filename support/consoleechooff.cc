// ConsoleEchoOff over the terminal attributes of standard input.
#include "support/consoleechooff.h"

#include <unistd.h>

#include "support/interrupthandlers.h"

namespace {

void WriteNewline() {
    ssize_t n = write(STDOUT_FILENO, "\n", 1);
    (void)n;
}

}  // namespace

ConsoleEchoOff::ConsoleEchoOff() {
    if (tcgetattr(STDIN_FILENO, &savedMode) == 0) {
        haveMode = true;
        quietMode = savedMode;
        quietMode.c_lflag &= ~(tcflag_t)ECHO;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quietMode);
    }
    InterruptHandlers::Add(&ConsoleEchoOff::Restore, this);
    isRegistered.store(1);
}

ConsoleEchoOff::~ConsoleEchoOff() {
    RestoreMode();
    WriteNewline();
    // Removed also after the callback ran: an entry must not outlive its object.
    isRegistered.store(0);
    InterruptHandlers::Remove(this);
}

void ConsoleEchoOff::RestoreMode() {
    if (haveMode) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
}

void ConsoleEchoOff::Restore(void* self) {
    auto* echo = static_cast<ConsoleEchoOff*>(self);
    echo->RestoreMode();
    WriteNewline();
    echo->isRegistered.store(0);
}
