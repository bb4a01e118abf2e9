// The node directory's layout: its names, CALLER.TXT as doorhost writes and
// every reader parses it, and the modes its directory and files get
// whatever the umask.
#include "tools/hostlib/nodedirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

TEST(NodeDirectory, NamesItsPlaces) {
    EXPECT_EQ(hostlib::DefaultRunDir("/srv/bbs"), "/srv/bbs/doorhost");
    EXPECT_EQ(hostlib::NodeDir("/srv/bbs/doorhost", 3), "/srv/bbs/doorhost/node3");
    EXPECT_EQ(hostlib::ConsoleUrlFile("/run/d", 8081), "/run/d/console-8081.url");
    const struct {
        const char* name;
        int node;
    } names[] = {{"node1", 1}, {"node12", 12}, {"node", 0}, {"node0", 0}, {"node1x", 0}, {"nodes", 0},
                 {"Node1", 0}, {"console-8081.url", 0}};
    for (const auto& n : names) EXPECT_EQ(hostlib::NodeOfDirName(n.name), n.node) << n.name;
}

TEST(NodeDirectory, CallerFileReadsBackWhatDoorhostWrites) {
    const hostlib::CallerFile written{"127.0.0.1:40122", 2, "2026-12-24T18:05:09+01:00", 4242};
    const std::string text = hostlib::FormatCallerFile(written);
    EXPECT_EQ(text, "peer 127.0.0.1:40122\nnode 2\nstart 2026-12-24T18:05:09+01:00\npid 4242\n");
    const hostlib::CallerFile read = hostlib::ParseCallerFile(text);
    EXPECT_EQ(read.peer, written.peer);
    EXPECT_EQ(read.node, written.node);
    EXPECT_EQ(read.start, written.start);
    EXPECT_EQ(read.pid, written.pid);
    // Before the door runs there is no pid line.
    EXPECT_EQ(hostlib::FormatCallerFile({"[::1]:5", 1, "T", 0}), "peer [::1]:5\nnode 1\nstart T\n");
}

TEST(NodeDirectory, CallerFileTakesOnlyWhatItsLinesAllow) {
    // A line over 200 bytes, numbers that are none, lines past the 16th.
    std::string text = "peer " + std::string(300, 'a') + "\npid 12x\nnode -3\nstart T\n";
    for (int i = 0; i < 16; ++i) text += "x\n";
    text += "pid 7\n";
    const hostlib::CallerFile read = hostlib::ParseCallerFile(text);
    EXPECT_EQ(read.peer, "");
    EXPECT_EQ(read.pid, 0);
    EXPECT_EQ(read.node, 0);
    EXPECT_EQ(read.start, "T");
}

TEST(NodeDirectory, ItsDirectoriesAndFilesAreTheCallersWhateverTheUmask) {
    testsupport::ScratchDir temp("nodedirectory");
    const std::string dir = hostlib::NodeDir(temp.Path(), 1);
    const mode_t old = umask(0);
    ASSERT_TRUE(hostlib::MakeNodeDir(dir));
    ASSERT_TRUE(hostlib::WriteCallerFile(dir, {"127.0.0.1:1", 1, "T", 9}));
    umask(old);
    struct stat st{};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, hostlib::kNodeDirMode);
    ASSERT_EQ(stat((dir + "/" + hostlib::kCallerFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, hostlib::kNodeFileMode);
    EXPECT_EQ(hostlib::ReadCallerFile(dir).pid, 9);
    // A node file is never written through a link, and a directory never made twice.
    fs::create_symlink(temp / "elsewhere", fs::path(dir) / hostlib::kNodeDropFileName);
    EXPECT_FALSE(hostlib::WriteNodeFile(dir + "/" + hostlib::kNodeDropFileName, "x"));
    EXPECT_FALSE(fs::exists(temp / "elsewhere"));
    EXPECT_FALSE(hostlib::MakeNodeDir(dir));
}

}  // namespace
