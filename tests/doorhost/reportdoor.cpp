// A door for doorhost's tests: it tells the caller (on descriptor 3) the
// descriptors it was started with, what descriptor 0 is, and its RA and
// DOS_DRIVE_C, then ends.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

int main() {
    std::set<int> fds;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return 1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd != dirfd(d)) fds.insert(fd);
    }
    closedir(d);
    std::string report = "fds";
    for (int fd : fds) report += " " + std::to_string(fd);
    char target[256] = "";
    ssize_t n = readlink("/proc/self/fd/0", target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    report += "\nstdin " + std::string(target);
    for (const char* name : {"RA", "DOS_DRIVE_C"}) {
        const char* value = std::getenv(name);
        report += std::string("\n") + name + "=" + (value ? value : "(unset)");
    }
    report += "\nend\n";
    return write(3, report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 1;
}
