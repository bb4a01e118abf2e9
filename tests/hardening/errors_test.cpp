// A message that says a file was not found comes with one line on standard
// error that says what is really wrong with it, with the full Linux path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/files/files.h"
#include "tests/hardening/run.h"

namespace hardening {
namespace {

namespace fs = std::filesystem;

TEST(Reasons, USERSBBSNotFoundSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(const std::string& users)> spoil;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}, "No such file or directory"},
        {"directory", [](const std::string& u) { fs::create_directory(u); }, "is a directory"},
        {"broken link", [](const std::string& u) { (void)!symlink((u + ".gone").c_str(), u.c_str()); },
         "is a symbolic link to a file that does not exist"},
        // Root is not stopped by the permission bits, but by the read-only rule.
        {"read-only", [](const std::string& u) { WriteFile(u, ""); chmod(u.c_str(), 0444); },
         geteuid() == 0 ? "is read-only (nobody may write it)" : "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        const std::string users = dir / "USERS.BBS";
        c.spoil(users);
        Result r = RunProgram(Program(PROLVEN_BIN, {dir.Path(), "12/31/94", "100"}, dir.Path()), 10);
        ASSERT_FALSE(r.timedOut);
        // The Part's text stays; the reason follows it.
        const std::string message = "ERROR:  USERS.BBS not found, check path\r\n\r\n";
        const std::string reason = "prolven: " + users + ": " + c.reason + "\n";
        EXPECT_NE(r.output.find(message + reason), std::string::npos) << r.output;
    }
}

TEST(Reasons, AUserbaseInUseSaysSo) {
    Scratch dir;
    const std::string users = dir / "USERS.BBS";
    WriteFile(users, "");
    // Another program holds it denying everyone else (compatibility mode).
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    if (holder == 0) {
        platform::DosFile held;
        char ok = held.Open(users, platform::mode::kReadWrite) == platform::kNoError ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    Result r = RunProgram(Program(KALIMORE_BIN, {dir.Path()}, dir.Path()), 10);
    (void)!write(release[1], "x", 1);
    waitpid(holder, nullptr, 0);
    ASSERT_FALSE(r.timedOut);
    EXPECT_NE(r.output.find("USERS.BBS not found, check path"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("kalimore: " + users + ": in use by another program\n"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace hardening
