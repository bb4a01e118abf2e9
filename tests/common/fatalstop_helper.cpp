// Uses a record file the way a tool does and so ends in the fatal I/O stop:
//   fatalstophelper short FILE    reads records of 1016 bytes to the end
//   fatalstophelper notopen FILE  reads from FILE after its open failed
//   fatalstophelper open FILE     stops on a failed open
//   fatalstophelper write FILE    creates FILE and writes records to it (say
//                                 /dev/full: a device is written in place)
#include <cstring>
#include <string>

#include "platform/exit.h"
#include "platform/files/files.h"

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    std::string what = argv[1], name = argv[2];
    platform::RecordFile file(1016);
    unsigned char record[1016];
    if (what == "short") {
        platform::CheckIo(file.Reset(name, platform::mode::kRead | platform::mode::kDenyNone), name);
        for (;;) platform::CheckIo(file.Read(record), name);
    }
    if (what == "notopen") {
        (void)file.Reset(name, platform::mode::kReadWrite);  // failure not checked here
        platform::CheckIo(file.Read(record), name);
    }
    if (what == "open") platform::CheckIo(file.Reset(name, platform::mode::kReadWrite), name);
    if (what == "write") {
        std::memset(record, 0, sizeof record);
        platform::CheckIo(file.Rewrite(name, platform::mode::kReadWrite | platform::mode::kDenyNone), name);
        for (int i = 0; i < 1000; ++i) platform::CheckIo(file.Write(record), name);
        platform::CheckIo(file.Close(), name);
    }
    platform::ExitProgram(0);
}
