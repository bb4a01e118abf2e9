/*
 * Starts a tool as a child process, collects what it writes and turns its wait status into an exit
 * code, and builds patterned records for its input files. Both ways of running fill the same spawn
 * description; the pipe run leaves the rest to the support library, while the terminal run drives
 * the child itself. That run loops over sending keys, reading output and checking for the child's
 * end, then inspects the terminal through the slave side, which has to stay open until then.
 */
#include "tests/tools/toolrun.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "common/cp437.h"
#include "tests/support/launch.h"
#include "tests/support/run.h"

namespace toolstest {

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

namespace {

testsupport::Spawn SpawnOf(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options) {
    testsupport::Spawn spawn;
    spawn.binary = binary;
    spawn.args = args;
    spawn.cwd = options.cwd;
    spawn.env = options.env;
    spawn.locale = options.locale;
    spawn.input = options.input;
    return spawn;
}

}  // namespace

RunResult RunTool(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options) {
    // No limit of its own: the test's time-out is the limit.
    testsupport::Result run = testsupport::RunProgram(SpawnOf(binary, args, options), 1e9);
    RunResult result;
    result.exitCode = run.exitCode;
    result.output = run.output;
    return result;
}

// Keys are sent strictly in order, and one whose marker never appears holds back those after it.
PtyRun RunInPty(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options,
                const std::vector<std::pair<std::string, std::string>>& keysAfter) {
    testsupport::Spawn spawn = SpawnOf(binary, args, options);
    spawn.pty = true;
    testsupport::Child child = testsupport::Start(spawn);
    // This must stop here: with a pid of -1, the kill further down would signal every process the
    // user may signal.
    if (child.pid < 0) throw std::runtime_error("openpty failed");
    const int master = child.out, slave = child.slave;
    const pid_t pid = child.pid;
    PtyRun result;
    size_t nextKey = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool exited = false;
    int status = 0;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole output so far is searched, so a marker split across two reads is still found,
        // and two keys with the same marker go out together.
        while (nextKey < keysAfter.size() && result.output.find(keysAfter[nextKey].first) != std::string::npos) {
            const std::string& key = keysAfter[nextKey].second;
            ssize_t ignored = write(master, key.data(), key.size());
            (void)ignored;
            ++nextKey;
        }
        pollfd p{master, POLLIN, 0};
        // The 50 ms limit keeps a silent program from blocking the checks for its end and for the
        // deadline.
        int ready = poll(&p, 1, 50);
        if (ready > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                result.output.append(buf, static_cast<size_t>(n));
                continue;
            }
        }
        // Once reaped, the pid must not be waited for again, so the flag guards the call.
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        // Once the program has ended and its output is drained, stop.
        if (exited && (ready == 0 || (p.revents & (POLLHUP | POLLERR)))) break;
    }
    // Past the 30 seconds the child is killed and reaped, and the result is 128 + 9 = 137.
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    result.exitCode = testsupport::ExitCode(status);

    termios mode{};
    // The mode is read before the lines below change it, or the check would see their settings.
    if (tcgetattr(slave, &mode) == 0) {
        result.terminalRestored = (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO) && (mode.c_iflag & ICRNL);
        // Whatever input is still queued, read without line discipline.
        mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // With both at 0, read returns at once even when nothing is queued; otherwise an empty
        // queue would hang the test.
        mode.c_cc[VMIN] = 0;
        mode.c_cc[VTIME] = 0;
        // TCSANOW keeps the queued input, which TCSAFLUSH would discard.
        tcsetattr(slave, TCSANOW, &mode);
        ssize_t n = read(slave, buf, sizeof buf);
        if (n > 0) result.pendingInput.assign(buf, static_cast<size_t>(n));
    }
    testsupport::Close(child);
    return result;
}

common::UserRecord PatternUser(int index, const std::string& name, uint16_t security, const std::string& subscription) {
    common::UserRecord r;
    // Values wrap at 256, and the index shifts the pattern so that neighbouring records differ:
    // byte 0 is 1 for user 0 and 14 for user 1. The setters come afterwards, or the pattern would
    // overwrite their fields.
    for (size_t i = 0; i < r.kSize; ++i) r.bytes[i] = static_cast<uint8_t>(i * 7 + index * 13 + 1);
    r.SetName(common::ShortString(name));
    r.SetSecurity(security);
    r.SetSubscriptionDate(common::ShortString(subscription));
    return r;
}

common::FileAreaRecord PatternArea(int index, const std::string& path, bool cdRom) {
    common::FileAreaRecord r;
    for (size_t i = 0; i < r.kSize; ++i) r.bytes[i] = static_cast<uint8_t>(i * 5 + index * 11 + 3);
    r.SetFilePath(common::ShortString(path));
    // Only the bit of value 8 is forced on or off; the other attribute bits keep the pattern.
    r.SetAreaAttribute(static_cast<uint8_t>(cdRom ? (r.AreaAttribute() | 8) : (r.AreaAttribute() & ~8)));
    return r;
}

std::string Utf8(const std::string& cp437) { return common::Cp437ToUtf8(cp437); }

}  // namespace toolstest
