// ConsoleEchoOff: hides what is typed on the terminal (a password) while the object lives; an
// interrupt restores the terminal too.
#pragma once

#include <termios.h>

#include <atomic>

class ConsoleEchoOff {
public:
    ConsoleEchoOff();
    ~ConsoleEchoOff();
    ConsoleEchoOff(const ConsoleEchoOff&) = delete;
    ConsoleEchoOff& operator=(const ConsoleEchoOff&) = delete;

private:
    // The interrupt callback: restores the terminal, writes "\n", and unregisters.
    static void Restore(void* self);
    void RestoreMode();

    struct termios savedMode = {};
    struct termios quietMode = {};
    bool haveMode = false;  // standard input is a terminal whose mode was read
    std::atomic<int> isRegistered{0};
};
