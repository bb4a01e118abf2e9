/*
 * Creates a device node with mknod, which fails if the path already exists.
 */
#include "tests/hardening/run.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace hardening {

bool MakeNullDevice(const std::string& path) {
    return geteuid() == 0 && mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

}  // namespace hardening
