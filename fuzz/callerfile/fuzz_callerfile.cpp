// Random bytes as a node directory's CALLER.TXT. Parsing never crashes,
// keeps only what its lines allow (no field longer than a line may be, no
// line break in a field, no negative number), and what it read, written
// back by doorhost's own writer, parses to the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/hostlib/nodedirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const hostlib::CallerFile caller = hostlib::ParseCallerFile(text);
    for (const std::string& field : {caller.peer, caller.start})
        if (field.size() > 200 || field.find('\n') != std::string::npos) std::abort();
    if (caller.node < 0 || caller.pid < 0) std::abort();
    const hostlib::CallerFile again = hostlib::ParseCallerFile(hostlib::FormatCallerFile(caller));
    if (again.peer != caller.peer || again.start != caller.start || again.node != caller.node ||
        again.pid != caller.pid)
        std::abort();
    return 0;
}
