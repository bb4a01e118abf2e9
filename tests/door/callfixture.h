// A small BBS on disk (system directory with CONFIG.RA, MODEM.RA and
// USERS.BBS; a node directory with EXITINFO.BBS) and runs of the real door
// program on it, headless, with keys from a file or a FIFO and the screen
// read back from its dump.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/cp437.h"
#include "common/records.h"
#include "doorlayer/files/exitinfo.h"
#include "tests/support/launch.h"
#include "tests/support/scratch.h"

namespace doortest {

namespace fs = std::filesystem;

using testsupport::ReadFile;
using testsupport::WriteFile;

template <typename Record>
std::string Bytes(const Record& r) {
    return std::string(reinterpret_cast<const char*>(r.data()), Record::kSize);
}

// A screen dump read back: rows as UTF-8 text, attributes as bytes.
struct Dump {
    std::vector<std::string> rows;        // 25
    std::vector<std::vector<int>> attrs;  // 25 x 80
    std::string cursor;                   // the "-- cursor ..." line
    bool valid = false;

    static Dump Parse(const std::string& text) {
        Dump d;
        std::istringstream in(text);
        std::string line;
        std::vector<std::string> lines;
        while (std::getline(in, line)) lines.push_back(line);
        if (lines.size() != 52 || lines[25] != "-- attributes") return d;
        d.rows.assign(lines.begin(), lines.begin() + 25);
        for (int r = 0; r < 25; ++r) {
            const std::string& hex = lines[26 + r];
            if (hex.size() != 160) return d;
            std::vector<int> row;
            for (int c = 0; c < 80; ++c) row.push_back(std::stoi(hex.substr(2 * c, 2), nullptr, 16));
            d.attrs.push_back(row);
        }
        d.cursor = lines[51];
        d.valid = true;
        return d;
    }
    // Row from 1, as UTF-8.
    const std::string& Row(int row) const { return rows.at(row - 1); }
    // Attribute of a cell, row and column from 1.
    int Attr(int row, int col) const { return attrs.at(row - 1).at(col - 1); }
    bool AllAttr(int row, int col, int length, int attr) const {
        for (int c = col; c < col + length; ++c)
            if (Attr(row, c) != attr) return false;
        return true;
    }
    bool Contains(const std::string& utf8) const {
        for (const std::string& r : rows)
            if (r.find(utf8) != std::string::npos) return true;
        return false;
    }
};

// Code page 437 text as the dump shows it.
inline std::string Utf8(const std::string& cp437) { return common::Cp437ToUtf8(cp437, true); }

struct Bbs {
    fs::path root, ra, node;
    common::ConfigRecord config;
    std::vector<common::UserRecord> users;
    doorlayer::ExitInfoRecord exitInfo;

    explicit Bbs(const std::string& name) {
        root = fs::temp_directory_path() / ("doorcall-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(root);
        ra = root / "ra";
        node = root / "node1";
        fs::create_directories(ra);
        fs::create_directories(node);

        config.SetSystemName("Harbour Lights BBS");
        config.SetUserbasePath(common::ShortString(ra.string()));
        config.SetSystemPath(common::ShortString(ra.string()));
        config.SetMinLogonBaud(300);
        config.SetMinGraphicsBaud(1200);
        config.SetMinDownloadBaud(2400);
        config.SetInactivityTimeout(300);
        config.SetLogonTimeLimit(15);
        config.SetMaxPagesPerCall(3);
        config.SetPageBellLength(10);
        config.SetBirthdayCheckInterval(5);
        config.SetStatusBarForeground(14);
        config.SetStatusBarBackground(1);
        config.SetPopupForeground(15);
        config.SetPopupBackground(4);
        const char* starts[7] = {"10:00", "18:00", "18:00", "18:00", "18:00", "17:30", "09:00"};
        const char* ends[7] = {"12:00", "22:00", "22:00", "22:00", "22:00", "23:00", "23:59"};
        for (int day = 0; day < 7; ++day) {
            config.SetPageStart(day, starts[day]);
            config.SetPageEnd(day, ends[day]);
        }

        AddUser("Zeke Longername-Smith", 1, "04-01-61", 100, 40, 5, 7, 12);
        AddUser("Al", 1, "01-01-88", 20, 2, 0, 1, 3);
        AddUser("Mona Brightwater", 2, "09-09-55", 300, 9, 800, 30, 40);
        AddUser("Ida Young", 2, "02-02-99", 0, 0, 0, 0, 1);
        AddUser("Sam Quiet", 0, "", 7, 1, 0, 0, 2);

        common::UserRecord caller = users[0];
        caller.SetSecurity(100);
        caller.SetAttribute2(8 | 2);  // ANSI, clear-screen codes
        caller.SetTimeUsed(12);
        exitInfo.SetUserInfo(caller);
        exitInfo.SetBaud(0);
        exitInfo.SetTimeLeft(60);
        exitInfo.SetUserNumber(-1);
        exitInfo.SetLastCaller("Bob Previous");
        exitInfo.SetIemsiCall(1);
        exitInfo.SetIemsiSoftware("TermPro 2.1");
        exitInfo.SetWriteTime("--:--");
    }
    ~Bbs() { fs::remove_all(root); }

    void AddUser(const char* name, uint8_t sex, const char* birth, int32_t downloadsK, int32_t downloads,
                 int32_t uploadsK, int32_t uploads, int32_t calls) {
        common::UserRecord u;
        u.SetName(name);
        u.SetSex(sex);
        u.SetBirthDate(birth);
        u.SetDownloadsK(downloadsK);
        u.SetDownloads(downloads);
        u.SetUploadsK(uploadsK);
        u.SetUploads(uploads);
        u.SetTimesCalled(calls);
        u.SetMsgsPosted(static_cast<uint16_t>(calls * 2));
        u.SetLastDate("01-01-90");
        users.push_back(u);
    }

    void Write() const {
        WriteFile(ra / "CONFIG.RA", Bytes(config));
        common::FixedRecord<1159> modem;
        modem.SetU8(0, 1);
        WriteFile(ra / "MODEM.RA", Bytes(modem));
        std::string userbase;
        for (const auto& u : users) userbase += Bytes(u);
        WriteFile(ra / "USERS.BBS", userbase);
        // The sysop can be paged, whatever the hour.
        WriteFile(ra / "PAGESTAT.RA", "3\r\n");
        WriteFile(node / "EXITINFO.BBS", Bytes(exitInfo));
    }
    fs::path Dump() const { return root / "screen.txt"; }
    std::string DropFile() const { return ReadFile(node / "EXITINFO.BBS"); }
};

// One run of the door.
struct DoorRun {
    int exitCode = -1;       // or 128 + signal
    std::string out;         // standard output
    double seconds = 0;      // from start to exit
    bool timedOut = false;
};

struct RunOptions {
    std::vector<std::string> env;  // NAME=VALUE, added to the base set
    bool setRa = true;
    std::string keysPath;          // DOOR_KEYS, if any
    // Called every 20 ms while the door runs, with its pid; returns false
    // when it has nothing more to do.
    std::function<void(pid_t)> whileRunning;
    double timeoutSeconds = 30;
};

// The door in the BBS's node directory, headless, its screen dumped, its
// output in outPath; setRa false leaves RA out.
inline testsupport::Launch HeadlessDoor(const Bbs& bbs, const fs::path& outPath, bool setRa = true) {
    testsupport::Launch launch;
    launch.program = DOOR_PROGRAM;
    launch.cwd = bbs.node.string();
    launch.outPath = outPath.string();
    launch.env = {"DOOR_SCREEN=headless", "DOOR_SCREEN_DUMP=" + bbs.Dump().string()};
    if (setRa) launch.env.push_back("RA=" + bbs.ra.string());
    return launch;
}

inline DoorRun RunDoor(const Bbs& bbs, const RunOptions& options) {
    const fs::path outPath = bbs.root / "stdout.txt";
    testsupport::Launch launch = HeadlessDoor(bbs, outPath, options.setRa);
    if (!options.keysPath.empty()) launch.env.push_back("DOOR_KEYS=" + options.keysPath);
    launch.env.insert(launch.env.end(), options.env.begin(), options.env.end());

    auto start = std::chrono::steady_clock::now();
    pid_t pid = testsupport::Start(launch);
    DoorRun run;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (passed > options.timeoutSeconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.timedOut = true;
            break;
        }
        if (options.whileRunning) options.whileRunning(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = testsupport::ExitCode(status);
    run.out = ReadFile(outPath);
    return run;
}

// A FIFO for keys, held open by the test so the door never sees its end.
class KeyFifo {
public:
    explicit KeyFifo(const fs::path& path) : path_(path) {
        mkfifo(path.c_str(), 0600);
        fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK);
    }
    ~KeyFifo() {
        if (fd_ >= 0) close(fd_);
    }
    void Send(const std::string& keys) {
        if (write(fd_, keys.data(), keys.size()) < 0) perror("fifo");
    }
    std::string Path() const { return path_.string(); }

private:
    fs::path path_;
    int fd_ = -1;
};

}  // namespace doortest
