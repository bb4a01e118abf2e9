// Whether this machine can hand out pseudo-terminals (a chroot or container
// without devpts cannot); the terminal tests skip themselves where it can't.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testsupport {

inline bool PseudoTerminalsAvailable() {
    static const bool available = [] {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0) return false;
        bool ok = grantpt(master) == 0 && unlockpt(master) == 0;
        const char* name = ok ? ptsname(master) : nullptr;
        int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
        if (slave >= 0) close(slave);
        close(master);
        return slave >= 0;
    }();
    return available;
}

}  // namespace testsupport

#define SKIP_WITHOUT_PSEUDO_TERMINALS()                                          \
    do {                                                                        \
        if (!testsupport::PseudoTerminalsAvailable())                           \
            GTEST_SKIP() << "no pseudo-terminals here (devpts is not mounted)"; \
    } while (0)
