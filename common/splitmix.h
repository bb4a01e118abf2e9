// splitmix64: a small, fast generator that gives the same numbers from the
// same seed on every machine, for made-up data that must be reproducible
// (the demo BBS, the benchmarks' corpus). Not for anything secret.
#pragma once

#include <cstdint>

namespace common {

class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    uint64_t state_;
};

}  // namespace common
