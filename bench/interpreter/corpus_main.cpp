// ansicorpus OUT [MB]: writes the benchmark's ANSI-art-like corpus (20 MB by default).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/interpreter/corpus.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: ansicorpus OUT [MB]\n", stderr);
        return 2;
    }
    // Text that is not a number parses as 0, which the range check below turns away.
    long megabytes = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 20;
    if (megabytes < 1 || megabytes > 4096) {
        std::fputs("ansicorpus: MB must be 1 to 4096\n", stderr);
        return 2;
    }
    // A megabyte is 1,000,000 bytes here, and the whole corpus is held in memory before writing.
    std::string corpus = interpbench::MakeAnsiCorpus(static_cast<size_t>(megabytes) * 1000 * 1000);
    std::FILE* out = std::fopen(argv[1], "wb");
    // The result of fclose counts too, since buffered bytes may fail to be written only then.
    if (out == nullptr || std::fwrite(corpus.data(), 1, corpus.size(), out) != corpus.size() || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("%zu bytes written to %s\n", corpus.size(), argv[1]);
    return 0;
}
