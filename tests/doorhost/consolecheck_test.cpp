// The web console's rules on their own: which Host and Origin headers it
// answers, the token and its file, the picture paths, the keys a browser
// sends turned into the door's local keys, the screen change messages and
// the node list's JSON.
#include "tools/doorhost/consolecheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch.h"

namespace doorhost {
namespace {

TEST(ConsoleCheck, HostHeaders) {
    const ConsoleAccess access{8081, {"https://bbs.example.org", "https://proxy.example:8443"}};
    const struct {
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:8081", true},         {"localhost:8081", true},       {"LocalHost:8081", true},
        {"[::1]:8081", true},             {"192.168.1.5:8081", true},     {"bbs.example.org", true},
        {"bbs.example.org:443", true},    {"proxy.example:8443", true},   {"127.0.0.1:8082", false},
        {"127.0.0.1", false},             {"evil.example:8081", false},   {"localhost.evil.example:8081", false},
        {"bbs.example.org:8081", true},   {"proxy.example", true},        {"", false},
        {"127.0.0.1:", false},            {"127.0.0.1:8081x", false},     {"[::1", false},
        {"127.0.0.1:8081/", false},       {"user@127.0.0.1:8081", false}, {"1.2.3:8081", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ConsoleHostAllowed(access, c.host), c.allowed) << c.host;
}

TEST(ConsoleCheck, OriginHeaders) {
    const ConsoleAccess access{8081, {"https://bbs.example.org"}};
    const struct {
        const char* origin;
        const char* host;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:8081", "127.0.0.1:8081", true},
        {"http://localhost:8081", "localhost:8081", true},
        {"https://bbs.example.org", "bbs.example.org", true},
        {"https://BBS.example.org:443", "bbs.example.org", true},
        {"https://bbs.example.org", "127.0.0.1:8081", true},  // a proxy that passes its own Host upstream
        {"http://bbs.example.org", "bbs.example.org", false},
        {"http://localhost:8081", "127.0.0.1:8081", false},  // another origin than the page's
        {"http://evil.example:8081", "evil.example:8081", false},
        {"http://127.0.0.1:8082", "127.0.0.1:8081", false},
        {"https://127.0.0.1:8081", "127.0.0.1:8081", false},
        {"null", "127.0.0.1:8081", false},
        {"", "127.0.0.1:8081", false},
        {"http://127.0.0.1:8081/", "127.0.0.1:8081", false},
        {"file://", "127.0.0.1:8081", false},
    };
    // Both headers go into the failure text because the same origin can pass with one Host and
    // fail with another.
    for (const auto& c : cases)
        EXPECT_EQ(ConsoleOriginAllowed(access, c.origin, c.host), c.allowed) << c.origin << " for " << c.host;
    std::string why;
    EXPECT_TRUE(ValidConsoleOrigin("https://bbs.example.org:8443", &why));
    // A configured origin is a scheme, a host and an optional port. These lack the scheme, add a
    // path, use a scheme other than http or https, have no host, or carry a user and password.
    for (const char* bad : {"bbs.example.org", "https://bbs.example.org/console", "ftp://bbs.example.org",
                            "https://", "https://a:b@bbs.example.org"})
        EXPECT_FALSE(ValidConsoleOrigin(bad, &why)) << bad;
}

TEST(ConsoleCheck, SecretsAndTheirFile) {
    const std::string a = NewConsoleToken(), b = NewConsoleToken();
    ASSERT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    // The argument counts random bytes and each becomes two hex digits: 16 give 32 characters, and
    // the 64 above mean a default of 32 bytes.
    EXPECT_EQ(NewConsoleToken(16).size(), 32u);
    EXPECT_TRUE(ConstantTimeEqual(a, a));
    EXPECT_FALSE(ConstantTimeEqual(a, b));
    // A prefix must not match, so a difference in length alone makes the strings unequal.
    EXPECT_FALSE(ConstantTimeEqual(a, a.substr(0, 63)));
    EXPECT_FALSE(ConstantTimeEqual("", a));

    testsupport::ScratchDir dir("consoletoken");
    const std::string path = dir / "console-8081.url";
    testsupport::WriteFile(path, "an old and longer URL of an earlier console, left readable\n");
    // The old file starts out readable by everyone, so the mode check below fails if the write
    // keeps the permissions it finds.
    chmod(path.c_str(), 0644);
    // An empty result means success; a failure returns a non-empty string.
    EXPECT_EQ(WriteSecretFile(path, a), "");
    EXPECT_EQ(testsupport::ReadFile(path), a + "\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The secret passes through a neighbour file ending in .new, which must be gone after a
    // successful write.
    EXPECT_NE(access((path + ".new").c_str(), F_OK), 0);
    // Links put in its place or its temporary's are never followed.
    const std::string elsewhere = dir / "elsewhere", link = dir / "console-9.url";
    testsupport::WriteFile(elsewhere, "x");
    ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);
    EXPECT_EQ(WriteSecretFile(link, a), "");
    // Reading through the link would give the token even if the write had followed it. The check
    // on elsewhere at the end is what proves the link itself was replaced.
    EXPECT_EQ(testsupport::ReadFile(link), a + "\n");
    const std::string other = dir / "console-10.url";
    // A link already sitting at the temporary's name makes the write fail instead of being
    // replaced.
    ASSERT_EQ(symlink(elsewhere.c_str(), (other + ".new").c_str()), 0);
    EXPECT_NE(WriteSecretFile(other, a), "");
    EXPECT_EQ(testsupport::ReadFile(elsewhere), "x");
}

TEST(ConsoleCheck, SessionPaths) {
    const std::string id = NewConsoleToken(16);
    std::string got, rest;
    EXPECT_EQ(SessionPath(id), "/s/" + id + "/");
    // The split must succeed before got and rest are read, hence the ASSERT. The rest keeps its
    // leading slash, so it can serve as a path of its own.
    ASSERT_TRUE(SplitSessionPath("/s/" + id + "/", &got, &rest));
    EXPECT_EQ(got, id);
    EXPECT_EQ(rest, "/");
    ASSERT_TRUE(SplitSessionPath("/s/" + id + "/node/1.png", &got, &rest));
    EXPECT_EQ(rest, "/node/1.png");
    // The id must be exactly 32 lower-case hex digits with a slash after it: 31 or 33 characters
    // fail, and so does 'A', though it is a hex digit. The first two entries are spelled
    // std::string because all elements of a braced list in a range-for need one type.
    for (const std::string& path : {std::string("/"), std::string("/s/"), "/s/" + id, "/s/" + id.substr(1) + "/",
                                    "/s/" + id + "x/", "/S/" + id + "/", "/s/" + std::string(32, 'G') + "/",
                                    "/s/" + std::string(32, 'A') + "/", "s/" + id + "/"})
        EXPECT_FALSE(SplitSessionPath(path, &got, &rest)) << path;
}

TEST(ConsoleCheck, CookieValues) {
    const char* name = "doorhost_console_8081";
    EXPECT_EQ(CookieValue("doorhost_console_8081=abc", name), "abc");
    EXPECT_EQ(CookieValue("a=1; doorhost_console_8081=abc; b=2", name), "abc");
    EXPECT_EQ(CookieValue("a=1;doorhost_console_8081=abc", name), "abc");
    // The whole name must match, so a prefix, a suffix or a missing equals sign finds nothing. In
    // the last header the cookie is a, and the wanted name is only part of its value.
    for (const char* header : {"", "__Host-doorhost_console_8081=abc", "doorhost_console_80810=abc",
                               "xdoorhost_console_8081=abc", "doorhost_console_808=abc", "doorhost_console_8081",
                               "a=doorhost_console_8081=abc"})
        EXPECT_EQ(CookieValue(header, name), "") << header;
    EXPECT_EQ(CookieValue("__Host-doorhost_console_8081=abc", "__Host-doorhost_console_8081"), "abc");
}

TEST(ConsoleCheck, TlsThroughTheProxy) {
    ConsoleAccess access{8081, {"https://bbs.example.org:8443", "http://plain.example.org"}};
    EXPECT_TRUE(ConsoleHostIsTls(access, "bbs.example.org"));
    EXPECT_TRUE(ConsoleHostIsTls(access, "BBS.example.org:8443"));
    // Being configured is not enough: plain.example.org is listed, but with http.
    for (const char* host : {"plain.example.org", "127.0.0.1:8081", "localhost:8081", "evil.example", ""})
        EXPECT_FALSE(ConsoleHostIsTls(access, host)) << host;
}

TEST(ConsoleCheck, PicturePaths) {
    EXPECT_EQ(NodeOfPicturePath("/node/1.png"), 1);
    EXPECT_EQ(NodeOfPicturePath("/node/9999.png"), 9999);
    // Zero means no node, so node numbers run from 1 to 9999, written without leading zeros.
    for (const char* path : {"/node/0.png", "/node/01.png", "/node/10000.png", "/node/.png", "/node/1.PNG",
                             "/node/1.png/", "/node/../1.png", "/node/1a.png", "/node//1.png", "node/1.png",
                             "/node/-1.png", "/node/1.png.png"})
        EXPECT_EQ(NodeOfPicturePath(path), 0) << path;
}

TEST(ConsoleCheck, KeysAsTheDoorTakesThem) {
    using namespace std::string_literals;
    // Extended keys are a zero byte and a scan code, as F1 is 0 and 0x3b. The s suffix keeps that
    // zero; a plain literal would end there. Other text becomes code page 437, where é is 0x82,
    // and the euro sign, which has no place in it, is dropped.
    const struct {
        std::string sent, keys;
    } cases[] = {
        {"\x1bOP", "\0\x3b"s},      {"\x1bOQ", "\0\x3c"s},   {"\x1b[15~", "\0\x3f"s},  {"\x1b[21~", "\0\x44"s},
        {"\x1bh", "\0\x23"s},       {"\x1bH", "\0\x23"s},    {"\x1bs", "\0\x1f"s},     {"\x1b[A", "\0\x48"s},
        {"\x1b[B", "\0\x50"s},      {"\r", "\r"},            {"\x7f", "\b"},           {"\x1b", "\x1b"},
        {"abc", "abc"},             {"\xc3\xa9", "\x82"},    {"\xe2\x82\xac", ""},     {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ConsoleKeys(c.sent), c.keys) << c.sent;
}

TEST(ConsoleCheck, ScreenChanges) {
    // A page is 80 by 25 cells of two bytes, character then attribute, which makes 4000.
    const std::string before(4000, '\x07');
    std::string after = before;
    // Nothing changed, nothing to send; the cursor alone is a change.
    EXPECT_EQ(ScreenChangeMessage(1, 80, 0, 0, before, after, false), "");
    EXPECT_EQ(ScreenChangeMessage(1, 80, 5, 6, before, after, true).size(), 6u);
    // One cell: the header, one run of one cell.
    after[2 * 161] = 'X';
    const std::string one = ScreenChangeMessage(3, 80, 2, 1, before, after, false);
    // After 'D' come node 3 as two bytes, low byte first, 80 columns and the cursor. The run
    // starts at cell 161 (0xa1), row 2 column 1, and holds one cell. The explicit lengths keep the
    // zero bytes.
    EXPECT_EQ(one, std::string("D\x03\x00\x50\x02\x01", 6) + std::string("\xa1\x00\x01\x00", 4) + "X\x07");
    // Two cells with a cell between: one run of three.
    after[2 * 163] = 'Y';
    // The edits add up, since before never changes. Resending the unchanged cell 162 costs two
    // bytes, while a second run would need another four-byte header.
    EXPECT_EQ(ScreenChangeMessage(3, 80, 2, 1, before, after, false).size(), 6u + 4 + 6);
    // Cells far apart: two runs.
    after[2 * 1999 + 1] = '\x1f';
    // Only the attribute of the last cell changed, yet the run carries the whole cell.
    EXPECT_EQ(ScreenChangeMessage(3, 80, 2, 1, before, after, false).size(), 6u + 4 + 6 + 4 + 2);
    // A whole page: the full screen, no more.
    std::string page(4000, 'A');
    // One run over all 2000 cells would take 6 + 4 + 4000 bytes, so the 4006 of the full screen
    // are shorter.
    const std::string full = ScreenChangeMessage(3, 80, 0, 0, before, page, false);
    EXPECT_EQ(full, FullScreenMessage(3, 80, 0, 0, page));
    EXPECT_EQ(full.size(), 4006u);
    EXPECT_EQ(full[0], 'S');
}

TEST(ConsoleCheck, TheNodeListIsJson) {
    hostlib::NodeCall call;
    call.node = 2;
    call.name = "J\x94rg \"Q\" \\";  // code page 437: o with diaeresis
    // Unlike the name, the peer is not read as code page 437: the stray 0xff is invalid UTF-8 and
    // comes out as the replacement character.
    call.peer = "127.0.0.1:4000\xff";
    call.start = "2026-12-24T18:05:09+01:00";
    call.answering = true;
    call.minutesLeft = 58;
    hostlib::NodeCall idle;
    idle.node = 3;
    // An idle node keeps its place in the list, with empty strings and null minutes instead of a
    // number.
    EXPECT_EQ(NodeListMessage({call, idle}),
              "{\"type\":\"nodes\",\"nodes\":[{\"node\":2,\"caller\":\"J\xc3\xb6rg \\\"Q\\\" \\\\\","
              "\"peer\":\"127.0.0.1:4000\\ufffd\",\"start\":\"2026-12-24T18:05:09+01:00\",\"minutes\":58,"
              "\"state\":\"call\"},{\"node\":3,\"caller\":\"\",\"peer\":\"\",\"start\":\"\",\"minutes\":null,"
              "\"state\":\"idle\"}]}");
    EXPECT_EQ(JsonString("a\nb\x01"), "\"a\\u000ab\\u0001\"");
}

}  // namespace
}  // namespace doorhost
