// WAV files as the WAV speaker writes them (mono, 8 bits), read back for
// tests: the samples, and the runs of tone and silence they hold.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

struct Wav {
    uint32_t riffSize = 0, rate = 0, dataSize = 0;
    uint16_t format = 0, channels = 0, bits = 0;
    std::vector<uint8_t> samples;
};

inline uint32_t Le(const std::vector<uint8_t>& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
}

inline Wav ReadWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Wav w;
    if (b.size() < 44) return w;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    w.riffSize = Le(b, 4, 4);
    w.format = static_cast<uint16_t>(Le(b, 20, 2));
    w.channels = static_cast<uint16_t>(Le(b, 22, 2));
    w.rate = Le(b, 24, 4);
    w.bits = static_cast<uint16_t>(Le(b, 34, 2));
    w.dataSize = Le(b, 40, 4);
    w.samples.assign(b.begin() + 44, b.end());
    return w;
}

// A run of the recording: silence, or a tone and its frequency measured by
// counting level changes.
struct Stretch {
    bool tone;
    double ms;
    double hz;
};

inline std::vector<Stretch> Stretches(const Wav& w) {
    std::vector<Stretch> runs;
    size_t i = 0;
    while (i < w.samples.size()) {
        size_t start = i;
        bool tone = w.samples[i] != 128;
        size_t changes = 0;
        while (i < w.samples.size() && (w.samples[i] != 128) == tone) {
            if (i > start && w.samples[i] != w.samples[i - 1]) ++changes;
            ++i;
        }
        double ms = (i - start) * 1000.0 / w.rate;
        runs.push_back({tone, ms, tone ? (changes + 1) / 2.0 / (ms / 1000.0) : 0});
    }
    return runs;
}

}  // namespace testsupport
