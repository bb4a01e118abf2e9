// recordfilebench [RECORDS]: times RecordFile on a userbase of RECORDS
// records of 1016 bytes (default 100000) in a scratch directory, and prints
// one line a pattern: milliseconds and records per second.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/records.h"
#include "platform/files/files.h"

namespace {

using platform::RecordFile;

// Times writing, reading and in-place rewriting of fixed-size records through RecordFile, each as
// one sequential pass. main makes a scratch directory and hands Time one lambda a pattern; the
// first creates the file, so it must run before the others, which open that same file. Opening and
// closing happen inside the lambdas, so their cost counts in the figures. Check ends the program
// with status 1 on a nonzero error code, so a pass that failed prints no figure.
void Check(int error, const char* what) {
    if (error != 0) {
        std::fprintf(stderr, "%s failed: error %d\n", what, error);
        std::exit(1);
    }
}

void Time(const char* what, uint32_t records, const std::function<void()>& run) {
    auto start = std::chrono::steady_clock::now();
    run();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The rate is records over seconds: 100000 records in 250 ms print as 400000 records/s.
    std::printf("%-40s %9.1f ms %12.0f records/s\n", what, ms, records / (ms / 1000.0));
}

// Reads every record, clears its flags, steps back and writes it in place.
void RewriteInPlace(const std::string& name, size_t bufferRecords) {
    RecordFile f(common::UserRecord::kSize, bufferRecords);
    Check(f.Reset(name, platform::mode::kReadWrite | platform::mode::kDenyNone), "open");
    common::UserRecord user;
    while (!f.Eof()) {
        // The position is taken before Read moves past the record, so that Seek(n) can return to
        // it and Write replaces the record just read. After the write the file stands at the next
        // record, which carries the loop on to Eof.
        uint64_t n = f.Position();
        Check(f.Read(user.data()), "read");
        for (int set = 0; set < 4; ++set) user.SetFlags(set, 0);
        Check(f.Seek(n), "seek");
        Check(f.Write(user.data()), "write");
    }
    Check(f.Close(), "close");
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t records = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 100000;
    // Text that is no number also gives 0 from strtoul and so runs with one record.
    if (records == 0) records = 1;
    std::string base = std::filesystem::temp_directory_path() / "recordfilebench.XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs a writable copy that ends in a NUL.
    std::vector<char> dir(base.begin(), base.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string name = std::string(dir.data()) + "/USERS.BBS";
    std::printf("%u records of %zu bytes (%.1f MB)\n", records, common::UserRecord::kSize,
                records * double(common::UserRecord::kSize) / 1e6);

    Time("write a copy (default buffer)", records, [&] {
        RecordFile f(common::UserRecord::kSize);
        Check(f.Rewrite(name), "create");
        common::UserRecord user;
        for (uint32_t i = 0; i < records; ++i) {
            user.SetSecurity(static_cast<uint16_t>(i));
            user.SetFlags(0, 0xFF);
            Check(f.Write(user.data()), "write");
        }
        Check(f.Close(), "close");
    });
    // Size 0 asks RecordFile for its default buffer, 1 for a buffer of a single record.
    for (size_t buffer : {size_t{0}, size_t{1}}) {
        std::string label = std::string("read through (") + (buffer == 0 ? "default buffer" : "1-record buffer") + ")";
        Time(label.c_str(), records, [&] {
            RecordFile f(common::UserRecord::kSize, buffer);
            Check(f.Reset(name, platform::mode::kRead | platform::mode::kDenyNone), "open");
            common::UserRecord user;
            while (!f.Eof()) Check(f.Read(user.data()), "read");
        });
    }
    Time("rewrite in place (default buffer)", records, [&] { RewriteInPlace(name, 0); });
    Time("rewrite in place (1-record buffer)", records, [&] { RewriteInPlace(name, 1); });

    // With the error_code overload a failed removal does not throw after the figures are printed.
    std::error_code ec;
    std::filesystem::remove_all(dir.data(), ec);
    return 0;
}
