// Settings repeated in the door's messages: a control byte in DOOR_SPEAKER,
// DOOR_SCREEN, DOOR_KEYS or DOOR_LINE reaches the console only made visible,
// on every path that names the setting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorlayer/files/exitinfo.h"
#include "tests/door/callfixture.h"
#include "tests/hardening/run.h"

namespace hardening {
namespace {

TEST(SettingMessages, AControlByteInASettingNeverReachesTheTerminal) {
    struct Case {
        std::string setting;
        const char* says;  // what the message says around the value
    } cases[] = {
        {"DOOR_SPEAKER=\x1b[7mx", "not off, wav:PATH or pcspkr"},
        {"DOOR_SPEAKER=wav:/nonexistent/\x1b[7m", "cannot create /nonexistent/"},
        {"DOOR_SCREEN=\x1b[7m", "not terminal or headless"},
        {"DOOR_KEYS=/nonexistent/\x1b[7m", "DOOR_KEYS: cannot open /nonexistent/"},
        {"DOOR_LINE=telnet:\x1b[7m", "the descriptor must be a number"},
        {"DOOR_LINE=\x1b[7m", "is not telnet:N"},
    };
    doortest::Bbs bbs("setting-messages");
    bbs.exitInfo.SetBaud(38400);
    bbs.Write();
    for (const Case& c : cases) {
        // A remote call on a descriptor that is not open ends at the port's start.
        std::vector<std::string> env = {"RA=" + bbs.ra.string(), c.setting};
        if (c.setting.rfind("DOOR_LINE=", 0) != 0) env.push_back("DOOR_LINE=telnet:9");
        Spawn spawn = Program(DOOR_PROGRAM, {}, bbs.node.string(), env);
        Result r = RunProgram(spawn, 10);
        ASSERT_FALSE(r.timedOut) << r.output;
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.setting << ": " << r.output;
        EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << c.setting << ": " << r.output;
        // ESC shows as its glyph (the locale is UTF-8).
        EXPECT_NE(r.output.find("\xE2\x86\x90[7m"), std::string::npos) << c.setting << ": " << r.output;
    }
}

}  // namespace
}  // namespace hardening
