// Where doorwatch --host and doorhost --list look for a running doorhost's
// node directories, from its command line and its working directory.
#include "tools/hostlib/hostlookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each row is a whole argument vector, program name first, looked up from the working directory
// /home/s. Relative names are joined to that directory, while absolute ones stand as written.
TEST(DoorhostRunDir, IsFoundFromEveryWayOfWritingTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        std::string runDir;  // empty: not found
    };
    // Without --run-dir the answer is the BBS directory plus "doorhost", so "bbs" gives
    // /home/s/bbs/doorhost. With --run-dir its value is the whole answer and nothing is appended:
    // "runs" gives /home/s/runs, and the BBS may stand before or after the option.
    const Case cases[] = {
        {{"doorhost", "bbs"}, "/home/s/bbs/doorhost"},
        {{"doorhost", "/srv/bbs", "--port", "2323"}, "/srv/bbs/doorhost"},
        {{"doorhost", "--port", "2323", "--nodes", "4", "bbs"}, "/home/s/bbs/doorhost"},
        {{"doorhost", "bbs", "--run-dir", "/run/door"}, "/run/door"},
        {{"doorhost", "--run-dir", "runs", "bbs"}, "/home/s/runs"},
        // Every option that takes a value hides the value from the BBS's place.
        {{"doorhost", "--bind", "::1", "--line", "socket", "--baud", "9600", "--door", "door", "bbs"},
         "/home/s/bbs/doorhost"},
        {{"doorhost", "--login-timeout", "30", "bbs"}, "/home/s/bbs/doorhost"},
        {{"doorhost", "--ssh", "2222", "--ssh-key", "key", "--web", "8080", "--web-dir", "page", "bbs"},
         "/home/s/bbs/doorhost"},
        {{"doorhost", "--web", "8080", "--web-dir", "page", "bbs"}, "/home/s/bbs/doorhost"},
        {{"doorhost", "--console", "8081", "--console-bind", "::1", "--console-origin", "https://b.example",
          "--console-dir", "console", "--console-read-only", "bbs"},
         "/home/s/bbs/doorhost"},
        {{"doorhost", "--keep", "--no-login", "bbs"}, "/home/s/bbs/doorhost"},
        {{"doorhost", "--port", "2323"}, ""},
        {{"doorhost"}, ""},
    };
    for (const Case& c : cases) {
        std::string runDir, error;
        const bool found = hostlib::DoorhostRunDir(c.args, "/home/s", &runDir, &error);
        // A row with the program name alone has no second argument to show, so it gets a fixed
        // label.
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] + " ... " + c.args.back() : "no arguments");
        // The empty directory doubles as the expected failure, so runDir is compared only on
        // success and the error text only on failure.
        EXPECT_EQ(found, !c.runDir.empty());
        if (found) EXPECT_EQ(runDir, c.runDir);
        else EXPECT_EQ(error, "the doorhost's command line names no BBS");
    }
}

}  // namespace
