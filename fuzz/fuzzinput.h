// Helpers of the fuzz targets: the input taken apart into a flag byte and pieces, a directory of
// the process for the files a target writes, and the check whose failure is a finding.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "support/strbuf.h"
#include "support/tempdir.h"

namespace fuzz {

// A failed invariant: the message on standard error, then abort, which libFuzzer records as a
// crash with the input that caused it.
[[noreturn]] inline void Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("fuzz check failed: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

#define FUZZ_CHECK(condition, ...)                   \
    do {                                             \
        if (!(condition)) ::fuzz::Fail(__VA_ARGS__); \
    } while (0)

// Whether the input now running is the planted slow one: with Z8_FUZZ_PLANTED_SLOW set in the
// environment, an input that begins with PlantedSlowMarker spins from the start of its watchdog
// (fuzzbudget.h) until the watchdog reports it, so that fuzz/run can show that each target's
// check fails on an input over its CPU limit. Input notes it for every input.
constexpr std::string_view PlantedSlowMarker = "z8 planted slow input";

inline bool& PlantedSlow() {
    static bool planted = false;
    return planted;
}

// The input as most targets read it: byte 0 chooses options, the rest is text for the target.
struct Input {
    Input(const uint8_t* data, size_t size)
        : flags(size ? data[0] : 0),
          rest(size ? reinterpret_cast<const char*>(data) + 1 : "", size ? size - 1 : 0) {
        static const bool plant = std::getenv("Z8_FUZZ_PLANTED_SLOW") != nullptr;
        PlantedSlow() = plant && std::string_view(reinterpret_cast<const char*>(data), size)
                                         .substr(0, PlantedSlowMarker.size()) == PlantedSlowMarker;
    }
    uint8_t flags;
    std::string_view rest;
};

// The text before the first separator, and the text after it moved into s (empty when s has no
// separator: all of it is the first piece).
inline std::string_view Take(std::string_view& s, std::string_view separator) {
    size_t at = s.find(separator);
    std::string_view first = s.substr(0, at);
    s = at == std::string_view::npos ? std::string_view() : s.substr(at + separator.size());
    return first;
}

inline StrPtr View(std::string_view s) {
    return StrPtr(s.data(), uint32_t(s.size()));
}

inline std::string Text(const StrPtr& s) {
    return std::string(s.Text(), s.Length());
}

// A directory for the whole run of the process, removed at its normal end.
inline const TempDir& ProcessDir() {
    static TempDir dir("z8fuzz");
    return dir;
}

inline void PutFile(const std::string& path, std::string_view content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), std::streamsize(content.size()));
}

inline std::string GetFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace fuzz
