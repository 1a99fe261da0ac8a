// UniqueFd: the owner of one file descriptor, which it closes when it goes, so that no error
// path closes a descriptor by hand. Pipes come as a pair of owners.
#pragma once

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int descriptor) : fd(descriptor) {}
    UniqueFd(UniqueFd&& other) noexcept : fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd; }
    bool IsOpen() const { return fd >= 0; }

    // Hands the descriptor to the caller, who closes it from now on.
    [[nodiscard]] int Release() {
        int held = fd;
        fd = -1;
        return held;
    }
    // Closes what is held (errno is kept, so a failure being reported survives the clean-up)
    // and holds the given descriptor instead.
    void Reset(int descriptor = -1);
    // Closes what is held now and returns the result of close(2) (0 when nothing was held),
    // for callers that report a failed close.
    int Close();

    // A pipe with both ends close-on-exec, plus the pipe2(2) flags given. False with errno set
    // (and both owners empty) on failure.
    static bool Pipe(UniqueFd& readEnd, UniqueFd& writeEnd, int flags = 0);

private:
    int fd = -1;
};
