// Shared by the randomized tests: numbers from the environment (Z8_FUZZ_SEED,
// Z8_FUZZ_ITERATIONS) and a seeded source of random numbers, so that a failing run can be
// repeated exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>

namespace seeded {

// The variable's number, or fallback when it is unset or empty.
inline uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

class Random {
public:
    explicit Random(uint64_t seed) : rng(seed) {}
    // A number below n (0 when n is 0).
    size_t Below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; }

private:
    std::mt19937_64 rng;
};

}  // namespace seeded
