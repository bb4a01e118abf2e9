// The line fuzzer's seeds as regression cases, in every build: each is a
// script of a caller's bytes and the door's output (fuzz/line/), and the
// harness aborts when what reached the wire is not what the door sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(LineFuzzSeeds, EverySeedRunsCleanly) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(LINE_FUZZ_SEEDS)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(script.data()), script.size()), 0);
        ++seeds;
    }
    EXPECT_GT(seeds, 0u);
}

}  // namespace
