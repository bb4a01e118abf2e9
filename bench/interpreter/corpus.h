// A deterministic ANSI-art-like corpus: colour changes, cursor moves, block
// glyphs, words and CR LF line ends, as sysops' text files hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace interpbench {

// At least `bytes` bytes (whole lines), the same for the same seed.
std::string MakeAnsiCorpus(size_t bytes, uint64_t seed = 1);

}  // namespace interpbench
