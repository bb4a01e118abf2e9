// Hostile shapes met by the programs, as real processes: a link planted at
// a temporary name, symlinked data files, FIFOs, directories and device
// nodes in place of inputs and outputs. Device nodes are made for the test
// (mknod, as root, which is how sysops run the tools); without root those
// rows are skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/records.h"
#include "doorlayer/files/exitinfo.h"
#include "tests/door/callfixture.h"
#include "tests/hardening/run.h"

namespace hardening {
namespace {

namespace fs = std::filesystem;

// What stands at a name, as lstat sees it.
enum class Kind { kMissing, kRegular, kLink, kFifo, kDirectory, kDevice, kOther };

// Uses lstat, so a symbolic link is reported as a link and not as what it points to. Any failure
// of lstat counts as missing, and what has no case of its own, such as a socket or a block device,
// comes back as kOther.
Kind KindAt(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return Kind::kMissing;
    if (S_ISREG(st.st_mode)) return Kind::kRegular;
    if (S_ISLNK(st.st_mode)) return Kind::kLink;
    if (S_ISFIFO(st.st_mode)) return Kind::kFifo;
    if (S_ISDIR(st.st_mode)) return Kind::kDirectory;
    if (S_ISCHR(st.st_mode)) return Kind::kDevice;
    return Kind::kOther;
}

// One thing that can stand where a program expects a regular file. The kind serves twice: Make
// creates it, and the tests compare it with KindAt afterwards to see that the program left it in
// place.
struct Shape {
    const char* name;
    Kind kind;
    const char* says;  // what the line on standard error calls it
};
// The order matters: later tests pick entries by index, 0 for the FIFO, 1 for the directory and 2
// for the device.
const Shape kShapes[] = {
    {"fifo", Kind::kFifo, "is a FIFO"},
    {"directory", Kind::kDirectory, "is a directory"},
    {"device", Kind::kDevice, "is a character device"},
};

// Puts the shape at path; false when it cannot be made here (a device
// without root).
bool Make(const Shape& shape, const std::string& path) {
    // Whatever has the name goes first, such as the regular file that Bbs::Write may have laid
    // there; mkfifo and mkdir fail on a name that exists.
    fs::remove_all(path);
    switch (shape.kind) {
        case Kind::kFifo: return mkfifo(path.c_str(), 0600) == 0;
        case Kind::kDirectory: return mkdir(path.c_str(), 0700) == 0;
        case Kind::kDevice: return MakeNullDevice(path);
        default: return false;
    }
}

// Builds the bytes of a userbase with count fixed-size records, one after the other. Each byte
// first gets a pattern that depends on its place and its record, cut to eight bits: byte 40 of
// record 1 is 280 + 13 + 1 = 294, stored as 38. The setters must come after the pattern, or it
// would overwrite the fields they fill.
std::string Users(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        common::UserRecord u;
        for (size_t b = 0; b < u.kSize; ++b) u.bytes[b] = static_cast<uint8_t>(b * 7 + i * 13 + 1);
        u.SetName(common::ShortString("User " + std::to_string(i)));
        u.SetSecurity(10);
        u.SetSubscriptionDate("01-01-90");
        for (int set = 0; set < 4; ++set) u.SetFlags(set, 0xFF);
        bytes.append(reinterpret_cast<const char*>(u.data()), u.kSize);
    }
    return bytes;
}

// Does the same for file areas with another pattern: byte 50 of record 2 is 250 + 22 + 3 = 275,
// stored as 19. Only the path is set to a real value, C:\FILES\AREA0 for the first area and so on.
std::string Areas(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        common::FileAreaRecord a;
        for (size_t b = 0; b < a.kSize; ++b) a.bytes[b] = static_cast<uint8_t>(b * 5 + i * 11 + 3);
        a.SetFilePath(common::ShortString("C:\\FILES\\AREA" + std::to_string(i)));
        bytes.append(reinterpret_cast<const char*>(a.data()), a.kSize);
    }
    return bytes;
}

// ---------------------------------------------------------------------------
// Inputs that are not regular files: a clear error at once, nothing changed.

struct InputCase {
    // Also the prefix expected on the program's line on standard error, so it must match the name
    // the program gives itself there.
    const char* program;
    const char* input;  // the name the shape takes, relative to the scratch directory
    // Lays out the rest of the BBS in dir and says how to run the program.
    std::function<Spawn(const std::string& dir)> setUp;
    const char* message;  // a piece of the program's own message
};

// Runs each of the six cases with each shape. The FIFO is the one that can hang: a plain open for
// reading waits until some writer appears, and here none does. The program must instead report
// both its own message and the reason with the full path, and leave the shape where it was.
TEST(Hostile, InputsThatAreNotRegularFilesNeverHang) {
    const InputCase cases[] = {
        {"prolven", "USERS.BBS",
         [](const std::string& d) { return Program(PROLVEN_BIN, {d, "12/31/94", "100"}, d); },
         "USERS.BBS not found, check path"},
        {"kalimore", "USERS.BBS", [](const std::string& d) { return Program(KALIMORE_BIN, {d}, d); },
         "USERS.BBS not found, check path"},
        {"zephroda", "USERS.BBS", [](const std::string& d) { return Program(ZEPHRODA_BIN, {}, d, {}, "Y"); },
         "Runtime error 5"},
        {"zephroda", "ra/CONFIG.RA",
         [](const std::string& d) {
             // The program runs in an empty directory of its own, so it cannot come across a
             // USERS.BBS in its working directory and must end with the message expected below.
             fs::create_directory(d + "/work");
             return Program(ZEPHRODA_BIN, {}, d + "/work", {"RA=" + d + "/ra"}, "Y");
         },
         // A CONFIG.RA that does not read gives no userbase directory.
         "USERS.BBS not found"},
        {"tambrix", "FILES.RA", [](const std::string& d) { return Program(TAMBRIX_BIN, {"5"}, d); },
         "Runtime error 5"},
        {"dorquell", "ra/FILES.RA",
         [](const std::string& d) { return Program(DORQUELL_BIN, {"/area"}, d, {"RA=" + d + "/ra"}); },
         "Runtime error 5"},
    };
    for (const InputCase& c : cases) {
        for (const Shape& shape : kShapes) {
            SCOPED_TRACE(std::string(c.program) + " " + c.input + " " + shape.name);
            Scratch dir;
            // Must exist before Make runs: for the inputs under ra/ the shape could not be created
            // without it, and the row would be passed over as if root were missing.
            fs::create_directory(dir / "ra");
            const std::string at = dir / c.input;
            // Only this row is left out. GTEST_SKIP would leave the whole test function and drop
            // the remaining rows with it.
            if (!Make(shape, at)) {
                std::cout << "[  SKIPPED ] " << shape.name << " rows need root (mknod)\n";
                continue;
            }
            Result r = RunProgram(c.setUp(dir.Path()), 10);
            // Stops the test at a timeout, since the output of a run that was cut off says nothing
            // about the checks that follow.
            ASSERT_FALSE(r.timedOut) << r.output;
            // Tighter than the limit of 10 given to RunProgram: the program has to end by itself
            // and promptly, not just before it would be cut off.
            EXPECT_LT(r.seconds, 5.0);
            EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
            EXPECT_NE(r.output.find(std::string(c.program) + ": " + at + ": " + shape.says), std::string::npos)
                << r.output;
            EXPECT_EQ(KindAt(at), shape.kind);
            // The names of the temporary copies must be free as well: a program that cannot read
            // its input may not leave a half-made copy behind.
            EXPECT_EQ(KindAt(dir / "USERS.$$$"), Kind::kMissing);
            EXPECT_EQ(KindAt(dir / "FILES.___"), Kind::kMissing);
        }
    }
}

// The door: its system files, its drop file and its language file.
TEST(Hostile, DoorInputsThatAreNotRegularFilesNeverHang) {
    // One file the door reads at start. The path is worked out by a function because the
    // directories differ: EXITINFO.BBS lies in the node's directory, the others in the ra
    // directory, and both are known only once the Bbs exists.
    struct DoorInput {
        const char* name;
        std::function<std::string(const doortest::Bbs&)> at;
        const char* message;  // "" : the door goes on (no language)
    };
    const DoorInput cases[] = {
        {"CONFIG.RA", [](const doortest::Bbs& b) { return (b.ra / "CONFIG.RA").string(); }, "CONFIG.RA not found"},
        {"EXITINFO.BBS", [](const doortest::Bbs& b) { return (b.node / "EXITINFO.BBS").string(); },
         "Could not open exitinfo.bbs"},
        {"USERS.BBS", [](const doortest::Bbs& b) { return (b.ra / "USERS.BBS").string(); }, "Runtime error 103"},
        {"LANGUAGE.RA", [](const doortest::Bbs& b) { return (b.ra / "LANGUAGE.RA").string(); }, ""},
    };
    for (const DoorInput& c : cases) {
        for (const Shape& shape : kShapes) {
            SCOPED_TRACE(std::string(c.name) + " " + shape.name);
            doortest::Bbs bbs(std::string("hostile-") + c.name + shape.name);
            // Lays out a complete, working BBS first; Make then swaps just one of its files for
            // the shape, so a failure can come only from that file.
            bbs.Write();
            const std::string at = c.at(bbs);
            if (!Make(shape, at)) {
                std::cout << "[  SKIPPED ] " << shape.name << " rows need root (mknod)\n";
                continue;
            }
            Spawn spawn = Program(DOOR_PROGRAM, {}, bbs.node.string(),
                                  {"RA=" + bbs.ra.string(), "DOOR_SCREEN=headless",
                                   "DOOR_SCREEN_DUMP=" + bbs.Dump().string()});
            // A door that goes on is ended as the BBS would end it.
            bool sent = false;
            Result r = RunProgram(spawn, 10, [&](pid_t pid, const std::string&) {
                if (!sent && fs::exists(bbs.Dump())) {
                    kill(pid, SIGTERM);
                    sent = true;
                }
            });
            ASSERT_FALSE(r.timedOut) << r.output;
            EXPECT_LT(r.seconds, 5.0);
            if (*c.message != '\0') {
                EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
            } else {
                // With no message expected, a sent signal is the proof that the door went on,
                // since it is sent only after the dump has appeared.
                EXPECT_TRUE(sent);
            }
            // Wanted for LANGUAGE.RA too: the door goes on without a language but still says what
            // is wrong with the file.
            EXPECT_NE(r.output.find("trivolozenda: " + at + ": " + shape.says), std::string::npos) << r.output;
            EXPECT_EQ(KindAt(at), shape.kind);
        }
    }
}

// ---------------------------------------------------------------------------
// Temporary names: a link planted there is never followed.

TEST(Hostile, ALinkAtTheTemporaryNameNeverReachesItsTarget) {
    // A program that updates its data file by way of a temporary copy, with valid contents to work
    // on, so that the run goes through to the replacement.
    struct TempCase {
        const char* program;
        const char* data;       // the data file, in the scratch directory
        const char* temporary;  // its temporary copy's name
        std::string bytes;
        // The scratch directory does not exist yet when the table is built, so the word DIR holds
        // its place and is exchanged for the path in the loop.
        std::vector<std::string> args;  // "DIR": the scratch directory
    };
    const TempCase cases[] = {
        {"prolven", "USERS.BBS", "USERS.$$$", Users(3), {"DIR", "12/31/94", "100"}},
        {"tambrix", "FILES.RA", "FILES.___", Areas(3), {"5"}},
    };
    for (const TempCase& c : cases) {
        SCOPED_TRACE(c.program);
        Scratch dir;
        fs::create_directory(dir / "elsewhere");
        const std::string victim = dir / "elsewhere/victim";
        const std::string victimBytes = "the machine's own file\n";
        WriteFile(victim, victimBytes);
        WriteFile(dir / c.data, c.bytes);
        // The temporary name now leads to the victim file. A program that simply opened that name
        // for writing would follow the link and overwrite the victim's contents.
        ASSERT_EQ(symlink(victim.c_str(), (dir / c.temporary).c_str()), 0);
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(a == "DIR" ? dir.Path() : a);
        Result r = RunProgram(Program(c.program == std::string("prolven") ? PROLVEN_BIN : TAMBRIX_BIN, args, dir.Path()), 10);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(ReadFile(victim), victimBytes);
        EXPECT_EQ(KindAt(victim), Kind::kRegular);
        // The work is done all the same: the data file is the new copy.
        EXPECT_EQ(KindAt(dir / c.data), Kind::kRegular);
        // Different bytes of the same total size: records were changed, but none was added or
        // lost.
        EXPECT_NE(ReadFile(dir / c.data), c.bytes);
        EXPECT_EQ(ReadFile(dir / c.data).size(), c.bytes.size());
        EXPECT_EQ(KindAt(dir / c.temporary), Kind::kMissing);
    }
}

// Unlike a link, which is cleared out of the way, a FIFO, directory or device at the temporary
// name stops the run. The userbase must keep its exact bytes and the thing at the temporary name
// must still be there.
TEST(Hostile, SomethingElseAtTheTemporaryNameIsAnErrorAndNothingIsWritten) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        Scratch dir;
        const std::string users = Users(3);
        WriteFile(dir / "USERS.BBS", users);
        if (!Make(shape, dir / "USERS.$$$")) {
            std::cout << "[  SKIPPED ] " << shape.name << " rows need root (mknod)\n";
            continue;
        }
        Result r = RunProgram(Program(PROLVEN_BIN, {dir.Path(), "12/31/94", "100"}, dir.Path()), 10);
        ASSERT_FALSE(r.timedOut);
        EXPECT_NE(r.output.find("Runtime error 5"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(dir / "USERS.$$$" + ": " + shape.says), std::string::npos) << r.output;
        EXPECT_EQ(ReadFile(dir / "USERS.BBS"), users);
        EXPECT_EQ(KindAt(dir / "USERS.$$$"), shape.kind);
    }
}

// ---------------------------------------------------------------------------
// Symlinked data files: the target is updated, the link kept.

TEST(Hostile, SymlinkedDataFilesStayLinks) {
    // A tool run on a data file that is reached through a symbolic link. An empty temporary name
    // means there is no copy to look for afterwards, and input is the text handed to the program
    // to answer it.
    struct LinkCase {
        const char* program;
        const char* data;
        const char* temporary;
        std::string bytes;
        std::vector<std::string> args;
        std::string input;
    };
    const LinkCase cases[] = {
        {"prolven", "USERS.BBS", "USERS.$$$", Users(3), {"DIR", "12/31/94", "100"}, ""},
        {"tambrix", "FILES.RA", "FILES.___", Areas(3), {"5"}, ""},
        {"zephroda", "USERS.BBS", "", Users(3), {}, "Y"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.program);
        Scratch dir;
        fs::create_directory(dir / "real");
        // The real file lies in a directory of its own, apart from the link, so the test can tell
        // which of the two places the program wrote to.
        const std::string target = dir / (std::string("real/") + c.data);
        WriteFile(target, c.bytes);
        ASSERT_EQ(symlink(target.c_str(), (dir / c.data).c_str()), 0);
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(a == "DIR" ? dir.Path() : a);
        const std::string program = c.program;
        const char* binary = program == "prolven" ? PROLVEN_BIN : program == "tambrix" ? TAMBRIX_BIN : ZEPHRODA_BIN;
        Result r = RunProgram(Program(binary, args, dir.Path(), {}, c.input), 10);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // Renaming a new copy over the link's own name would turn it into a regular file and leave
        // the target with the old data; this check and those on the target catch both halves of
        // that.
        EXPECT_EQ(KindAt(dir / c.data), Kind::kLink);
        EXPECT_EQ(fs::read_symlink(dir / c.data).string(), target);
        const std::string now = ReadFile(target);
        EXPECT_EQ(now.size(), c.bytes.size());
        EXPECT_NE(now, c.bytes);  // the tool's work reached the file the BBS uses
        if (*c.temporary != '\0') {
            EXPECT_EQ(KindAt(dir / c.temporary), Kind::kMissing);
            // A copy could have been made beside the link or beside its target, so both
            // directories are searched for leftovers.
            EXPECT_EQ(KindAt(dir / (std::string("real/") + c.temporary)), Kind::kMissing);
        }
    }
}

// ---------------------------------------------------------------------------
// Outputs that are not regular files: written in place or refused, never
// replaced.

TEST(Hostile, TheDoorsScreenDumpIsNeverRenamedOverADeviceOrADirectory) {
    // Pairs a shape at the dump's name with the complaint expected from the door. A dump that
    // cannot be written is no reason to stop, so the exit code must be 0 for all three shapes.
    struct DumpCase {
        Shape shape;
        const char* says;  // the line on standard error; "" none
    };
    const DumpCase cases[] = {
        {kShapes[0], "is a FIFO (named pipe) with no reader"},
        {kShapes[1], "is a directory; it is not replaced"},
        {kShapes[2], ""},
    };
    for (const DumpCase& c : cases) {
        SCOPED_TRACE(c.shape.name);
        doortest::Bbs bbs(std::string("hostile-dump-") + c.shape.name);
        bbs.Write();
        const std::string dump = (bbs.root / "dump").string();
        if (!Make(c.shape, dump)) {
            std::cout << "[  SKIPPED ] " << c.shape.name << " rows need root (mknod)\n";
            continue;
        }
        Spawn spawn = Program(DOOR_PROGRAM, {}, bbs.node.string(),
                              {"RA=" + bbs.ra.string(), "DOOR_SCREEN=headless", "DOOR_SCREEN_DUMP=" + dump});
        // The door goes on: it is ended as the BBS would end it, once it has
        // had time to reach its first key wait (where it writes the dump).
        int polls = 0;
        Result r = RunProgram(spawn, 10, [&](pid_t pid, const std::string&) {
            if (++polls == 25) kill(pid, SIGTERM);
        });
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(KindAt(dump), c.shape.kind);
        if (*c.says != '\0') {
            EXPECT_NE(r.output.find("trivolozenda: " + dump + ": " + c.says), std::string::npos) << r.output;
        }
        doorlayer::ExitInfoRecord written;
        const std::string bytes = bbs.DropFile();
        // Checked before the copy below, which writes as many bytes as were read into an array of
        // fixed size.
        ASSERT_EQ(bytes.size(), written.bytes.size());
        std::copy(bytes.begin(), bytes.end(), written.bytes.begin());
        // A real time in this field shows that the door still wrote its drop file on the way out,
        // whatever became of the dump.
        EXPECT_NE(written.WriteTime(), "--:--");
    }
}

TEST(Hostile, ADropFileThatIsNotARegularFileIsNotOpened) {
    // Takes the FIFO and the device, both of which an ordinary open could accept, and pins the
    // exit code 1 in addition to the message.
    for (const Shape& shape : {kShapes[0], kShapes[2]}) {
        SCOPED_TRACE(shape.name);
        doortest::Bbs bbs(std::string("hostile-drop-") + shape.name);
        bbs.Write();
        const std::string drop = (bbs.node / "EXITINFO.BBS").string();
        if (!Make(shape, drop)) {
            std::cout << "[  SKIPPED ] " << shape.name << " rows need root (mknod)\n";
            continue;
        }
        Result r = RunProgram(Program(DOOR_PROGRAM, {}, bbs.node.string(), {"RA=" + bbs.ra.string(), "DOOR_SCREEN=headless"}), 10);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.output.find("Could not open exitinfo.bbs"), std::string::npos) << r.output;
        EXPECT_EQ(KindAt(drop), shape.kind);
    }
}

// The report is an output, so the outcome depends on the shape. A FIFO without a reader loses the
// text but is no error, a directory makes the run fail with exit code 5, and the device takes the
// output with no complaint expected. In none of these cases may the program put a regular file in
// the shape's place.
TEST(Hostile, AReportThatIsNotARegularFile) {
    struct ReportCase {
        Shape shape;
        int exitCode;
        const char* says;
    };
    const ReportCase cases[] = {
        {kShapes[0], 0, "is a FIFO (named pipe) with no reader; the output is dropped"},
        {kShapes[1], 5, "is a directory; nothing is written"},
        {kShapes[2], 0, ""},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.shape.name);
        Scratch dir;
        // The userbase is valid, so the shape at the report's name is the only thing out of the
        // ordinary in the run.
        WriteFile(dir / "USERS.BBS", Users(3));
        const std::string report = dir / "KALIMORE.TXT";
        if (!Make(c.shape, report)) {
            std::cout << "[  SKIPPED ] " << c.shape.name << " rows need root (mknod)\n";
            continue;
        }
        Result r = RunProgram(Program(KALIMORE_BIN, {dir.Path()}, dir.Path()), 10);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_EQ(KindAt(report), c.shape.kind);
        if (*c.says != '\0') {
            EXPECT_NE(r.output.find("kalimore: " + report + ": " + c.says), std::string::npos) << r.output;
        }
    }
}

}  // namespace
}  // namespace hardening
