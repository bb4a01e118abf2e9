// The drop file's round trip, its failures, the caller's language and the
// prompt-file lookup.
#include "doorlayer/files/exitinfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "doorlayer/call/callclock.h"
#include "doorlayer/screen/colours.h"
#include "doorlayer/devices.h"
#include "doorlayer/files/systemfiles.h"
#include "tests/support/fakeclock.h"
#include "platform/files/files.h"
#include "tests/doorfiles/helpers.h"
#include "doorlayer/state.h"

namespace {

using doorfiles_test::SS;
using doorfiles_test::Bytes;
using doorfiles_test::ConsoleLine;
using doorfiles_test::ReadFile;
using doorfiles_test::RunToEnd;
using doorfiles_test::WriteFile;

// The seed is fixed and the output of mt19937 is defined by the standard, so a failing run can be
// repeated with the same bytes.
std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Gives each test its own directory, a clean global state and a stopped clock. The door's records
// live in doorlayer::state, which outlasts a single test, so whatever a test reads must be reset
// here.
class ExitInfoTest : public doorfiles_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        doorlayer::state.files.ExitInfo = {};
        doorlayer::state.files.CallerLanguage = {};
        doorlayer::state.files.TextFileDir = {};
        doorlayer::state.files.ExitCode = 0;
        doorlayer::state.files.Config = {};
        doorlayer::state.screen.AnsiGraphics = true;
        doorlayer::state.screen.AvatarGraphics = false;
        doorlayer::state.call.MinutesLeft = 60;
        doorlayer::state.call.MinutesUsed = 0;
        // Two separate directories for the door's lookups, one behind SystemDir and one behind the
        // configured system path. Both are stored with the closing backslash, since file names are
        // appended to them.
        ra_ = Sub("ra").string();
        doorlayer::state.files.SystemDir = SS(ra_ + "\\");
        doorlayer::state.files.Config.SetSystemPath(SS(Sub("sys").string() + "\\"));
        // Tuesday 22 December 2026, 13:07:42. The write-back stamps the drop file with this time,
        // which the round trip below expects as 13:07.
        clock_.Set({2026, 12, 22, 2, 13, 7, 42, 0});
        doorlayer::devices.clock = &clock_;
    }
    void TearDown() override {
        // The clock is a member of the fixture, so the global pointer must be cleared before the
        // fixture goes away.
        doorlayer::devices.clock = nullptr;
        TempDirTest::TearDown();
    }

    // A drop file of random bytes with the caller's language set.
    std::string DropFile(uint8_t language, size_t tail = 0) {
        std::string bytes = RandomBytes(doorlayer::ExitInfoRecord::kSize + tail, 1234);
        // The caller's record starts at byte 241 of the drop file and the language number lies at
        // 915 within it.
        bytes[241 + 915] = static_cast<char>(language);
        return bytes;
    }

    static doorlayer::LanguageRecord Language(const char* name, bool available, const char* definition,
                                              const char* textPath) {
        doorlayer::LanguageRecord l;
        l.SetLangName(name);
        // Bit 0 marks a language as available; the lookup passes over records without it.
        l.SetLangAttribute(available ? 1 : 0);
        l.SetDefinitionFile(definition);
        l.SetTextPath(textPath);
        return l;
    }

    platform::FakeClock clock_;
    std::string ra_;
};

// Random bytes make a lost or rewritten field visible, as zeros would hide it. The second round
// adds 517 bytes behind the record, which must survive the write-back too.
TEST_F(ExitInfoTest, RoundTripChangesOnlyTheNamedFields) {
    for (size_t tail : {size_t{0}, size_t{517}}) {
        SCOPED_TRACE(testing::Message() << "tail " << tail);
        const std::string original = DropFile(3, tail);
        WriteFile("EXITINFO.BBS", original);
        // A code of -1 goes with a function that returned normally; where the program was ended,
        // its exit code is given instead.
        ASSERT_EQ(RunToEnd(doorlayer::ReadExitInfo).code, -1);
        // The minutes are stored low byte first and read as a signed 16-bit number, so random
        // bytes may well give a negative value here.
        EXPECT_EQ(doorlayer::state.call.MinutesLeft, static_cast<int16_t>(uint8_t(original[1293]) | uint8_t(original[1294]) << 8));
        // -2 is FFFE in 16 bits and is stored as FE FF; 300 is 012C and is stored as 2C 01. Both
        // values use their high byte, so a write of one byte would show.
        doorlayer::state.call.MinutesLeft = -2;
        doorlayer::state.call.MinutesUsed = 300;
        ASSERT_EQ(RunToEnd(doorlayer::WriteExitInfo).code, -1);

        std::string expected = original;
        expected[1293] = static_cast<char>(0xFE);  // TimeLeft -2
        expected[1294] = static_cast<char>(0xFF);
        expected[721] = static_cast<char>(300 & 0xFF);  // TimeUsed 300
        expected[722] = static_cast<char>(300 >> 8);
        // The time is a length byte of 5 and five characters, six bytes in all, so the file keeps
        // its size.
        expected.replace(1307, 6, std::string("\x05" "13:07", 6));  // WriteTime
        EXPECT_EQ(ReadFile("EXITINFO.BBS"), expected);
        std::filesystem::remove("EXITINFO.BBS");
    }
}

TEST_F(ExitInfoTest, SetsGraphicsAndMinutesFromTheCaller) {
    struct Case {
        uint8_t attribute2, attribute;
        bool ansi, avatar;
    };
    // ANSI is bit 3 of Attribute2 and AVATAR is bit 1 of Attribute. The third row sets the other
    // bits of both bytes (F7 and FD) and expects both modes off.
    const Case cases[] = {{0x08, 0x00, true, false}, {0x00, 0x02, false, true}, {0xF7, 0xFD, false, false},
                          {0x0A, 0x02, true, true}};
    for (const Case& c : cases) {
        std::string bytes = DropFile(1);
        bytes[241 + 434] = static_cast<char>(c.attribute2);
        bytes[241 + 435] = static_cast<char>(c.attribute);
        // Minutes left and used are fixed here because the random bytes of the drop file would
        // otherwise decide them.
        bytes[1293] = 17;
        bytes[1294] = 0;
        bytes[721] = 5;
        bytes[722] = 0;
        WriteFile("EXITINFO.BBS", bytes);
        ASSERT_EQ(RunToEnd(doorlayer::ReadExitInfo).code, -1);
        EXPECT_EQ(doorlayer::state.screen.AnsiGraphics, c.ansi);
        EXPECT_EQ(doorlayer::state.screen.AvatarGraphics, c.avatar);
        EXPECT_EQ(doorlayer::state.call.MinutesLeft, 17);
        EXPECT_EQ(doorlayer::state.call.MinutesUsed, 5);
    }
}

// Goes through the ways the drop file can fail. ExitCode is set back to 0 between cases, since the
// previous failure leaves a 1 there.
TEST_F(ExitInfoTest, FailuresEndWithExitCodeOne) {
    // Missing.
    doorfiles_test::Ending end = RunToEnd(doorlayer::ReadExitInfo);
    EXPECT_EQ(end.code, 1);
    EXPECT_EQ(end.output, ConsoleLine("\xFE ERROR: Could not open exitinfo.bbs"));
    EXPECT_EQ(doorlayer::state.files.ExitCode, 1);

    // Locked by another program.
    doorlayer::state.files.ExitCode = 0;
    WriteFile("EXITINFO.BBS", DropFile(1));
    {
        // The inner block limits the holder's life, so the lock is gone before the next case
        // writes the file again.
        platform::DosFile holder;
        ASSERT_EQ(holder.Open("EXITINFO.BBS", platform::mode::kReadWrite | platform::mode::kDenyReadWrite), 0);
        end = RunToEnd(doorlayer::ReadExitInfo);
        EXPECT_EQ(end.code, 1);
        EXPECT_EQ(end.output, ConsoleLine("\xFE ERROR: Could not open exitinfo.bbs"));
    }

    // One byte short.
    doorlayer::state.files.ExitCode = 0;
    // The record is 2363 bytes long. This file opens without trouble and fails in the read, hence
    // the different message.
    WriteFile("EXITINFO.BBS", DropFile(1).substr(0, 2362));
    end = RunToEnd(doorlayer::ReadExitInfo);
    EXPECT_EQ(end.code, 1);
    EXPECT_EQ(end.output, ConsoleLine("\xFE ERROR: Could not read exitinfo.bbs"));

    // Held by the BBS at the write-back: the file is left as it was.
    doorlayer::state.files.ExitCode = 0;
    const std::string held = DropFile(1);
    WriteFile("EXITINFO.BBS", held);
    {
        platform::DosFile holder;
        // This holder only reads and denies nothing to others, yet the write-back must still fail:
        // it does not write while another program has the file open.
        ASSERT_EQ(holder.Open("EXITINFO.BBS", platform::mode::kRead | platform::mode::kDenyNone), 0);
        end = RunToEnd(doorlayer::WriteExitInfo);
        EXPECT_EQ(end.code, 1);
        EXPECT_EQ(end.output, ConsoleLine("\xFE ERROR: Problems writing exitinfo.bbs"));
        EXPECT_EQ(ReadFile("EXITINFO.BBS"), held);
    }

    // Gone before the write-back, and read-only.
    for (bool readOnly : {false, true}) {
        // The first pass leaves the file missing and the second puts a read-only one in its place.
        // Both must end with the same message.
        doorlayer::state.files.ExitCode = 0;
        std::filesystem::remove("EXITINFO.BBS");
        if (readOnly) {
            WriteFile("EXITINFO.BBS", DropFile(1));
            std::filesystem::permissions("EXITINFO.BBS", std::filesystem::perms::owner_read);
            if (access("EXITINFO.BBS", W_OK) == 0) continue;  // root writes anyway
        }
        end = RunToEnd(doorlayer::WriteExitInfo);
        EXPECT_EQ(end.code, 1);
        EXPECT_EQ(end.output, ConsoleLine("\xFE ERROR: Problems writing exitinfo.bbs"));
    }
}

// The terminal (its alternate screen, its raw mode) is given back before the
// message, or the message vanishes with the door's screen.
TEST_F(ExitInfoTest, FailureMessageComesAfterTheTerminalIsGivenBack) {
    const std::string line = ConsoleLine("\xFE ERROR: Problems writing exitinfo.bbs");
    platform::AddExitRestorer([] {
        std::fputs("[terminal back]", stdout);
        // Flushed at once so that the marker reaches the output before the error message and the
        // order can be compared.
        std::fflush(stdout);
    });
    doorfiles_test::Ending end = RunToEnd(doorlayer::WriteExitInfo);
    EXPECT_EQ(end.code, 1);
    EXPECT_EQ(end.output, "[terminal back]" + line);

    // Registered anew for the second run. The marker is expected once there, so the restorer of
    // the first run is no longer in effect.
    platform::AddExitRestorer([] {
        std::fputs("[terminal back]", stdout);
        std::fflush(stdout);
    });
    end = RunToEnd(doorlayer::ReadExitInfo);
    EXPECT_EQ(end.output, "[terminal back]" + ConsoleLine("\xFE ERROR: Could not open exitinfo.bbs"));
}

TEST_F(ExitInfoTest, WriteBackNeverCreatesTheFile) {
    ASSERT_EQ(RunToEnd(doorlayer::WriteExitInfo).code, 1);
    EXPECT_FALSE(std::filesystem::exists("EXITINFO.BBS"));
}

// Without LANGUAGE.RA the 0 stays and is written back as 0. With the file the 0 is read as
// language 1, the text directory gets its closing backslash, and the 1 also reaches the drop file.
TEST_F(ExitInfoTest, LanguageZeroBecomesOneOnlyWithLanguageFile) {
    WriteFile("EXITINFO.BBS", DropFile(0));
    ASSERT_EQ(RunToEnd(doorlayer::ReadExitInfo).code, -1);
    EXPECT_EQ(doorlayer::state.files.ExitInfo.Language(), 0);
    EXPECT_TRUE(doorlayer::state.files.TextFileDir.empty());
    ASSERT_EQ(RunToEnd(doorlayer::WriteExitInfo).code, -1);
    EXPECT_EQ(ReadFile("EXITINFO.BBS")[241 + 915], 0);

    WriteFile(ra_ + "/LANGUAGE.RA", Bytes(Language("English", true, "ENGLISH.RAL", "C:\\TEXT")));
    WriteFile("EXITINFO.BBS", DropFile(0));
    ASSERT_EQ(RunToEnd(doorlayer::ReadExitInfo).code, -1);
    EXPECT_EQ(doorlayer::state.files.ExitInfo.Language(), 1);
    EXPECT_EQ(doorlayer::state.files.TextFileDir.str(), "C:\\TEXT\\");
    ASSERT_EQ(RunToEnd(doorlayer::WriteExitInfo).code, -1);
    EXPECT_EQ(ReadFile("EXITINFO.BBS")[241 + 915], 1);
}

TEST_F(ExitInfoTest, FindsTheCallersLanguage) {
    std::string sys = doorlayer::state.files.Config.SystemPath().str();
    // The configured path ends with a backslash, which is cut off so that the file name can be
    // joined with a slash.
    sys.pop_back();
    struct Case {
        const char* what;
        bool inSystemPath;     // LANGUAGE.RA there instead of in RA's directory
        uint8_t language;
        std::string textFileDir;
        std::string definition;  // of the record left in the buffer
    };
    const Case cases[] = {
        {"second language", false, 2, "C:\\TEXT\\", "TWO.RAL"},
        {"path already complete", false, 3, "D:\\THREE\\", "THREE.RAL"},
        {"not available: last record stays", false, 4, "", "LAST.RAL"},
        {"beyond the file", false, 9, "", "LAST.RAL"},
        {"empty text path", false, 5, "", "LAST.RAL"},
        {"from the system path", true, 2, "C:\\TEXT\\", "TWO.RAL"},
    };
    // Language numbers count records from 1. Four is marked as not available and Five has no text
    // path, so both end with an empty text directory.
    std::string file = Bytes(Language("One", true, "ONE.RAL", "C:\\ONE")) +
                       Bytes(Language("Two", true, "TWO.RAL", "C:\\TEXT")) +
                       Bytes(Language("Three", true, "THREE.RAL", "D:\\THREE\\")) +
                       Bytes(Language("Four", false, "FOUR.RAL", "C:\\FOUR")) +
                       Bytes(Language("Five", true, "LAST.RAL", ""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both places are cleared, or the file of an earlier case could be found before the one
        // under test.
        std::filesystem::remove(ra_ + "/LANGUAGE.RA");
        std::filesystem::remove(sys + "/LANGUAGE.RA");
        WriteFile((c.inSystemPath ? sys : ra_) + "/LANGUAGE.RA", file);
        WriteFile("EXITINFO.BBS", DropFile(c.language));
        // Emptied so that the definition file checked below comes from this read. The text
        // directory is not reset here, yet language 4 expects it empty right after language 3
        // filled it, so the read itself must clear it.
        doorlayer::state.files.CallerLanguage = {};
        ASSERT_EQ(RunToEnd(doorlayer::ReadExitInfo).code, -1);
        EXPECT_EQ(doorlayer::state.files.TextFileDir.str(), c.textFileDir);
        EXPECT_EQ(doorlayer::state.files.CallerLanguage.DefinitionFile().str(), c.definition);
        // A number without a usable record is kept as it is; only 0 is replaced.
        EXPECT_EQ(doorlayer::state.files.ExitInfo.Language(), c.language);
    }
}

TEST_F(ExitInfoTest, CutShortLanguageFileIsAFatalStop) {
    // The one whole record is not available, so the search goes on and meets 100 bytes that do not
    // make up a record.
    WriteFile(ra_ + "/LANGUAGE.RA", Bytes(Language("One", false, "ONE.RAL", "")) + std::string(100, '\0'));
    WriteFile("EXITINFO.BBS", DropFile(1));
    doorfiles_test::Ending end = RunToEnd(doorlayer::ReadExitInfo);
    EXPECT_EQ(end.code, 100);
    // Searching backwards from position 0 can match only there, so this tests the beginning of the
    // output and lets more text follow.
    EXPECT_EQ(end.output.rfind(platform::ConsoleEncode("\xFE ERROR: Runtime error 100"), 0), 0u) << end.output;
}

// Prompt files built word by word: a word W stands for position W - W/256 - 1,
// and entry n is the bytes after P(n) up to P(n + 1).
class PromptTest : public ExitInfoTest {
protected:
    static std::string Words(std::initializer_list<uint16_t> words) {
        std::string s;
        for (uint16_t w : words) {
            s += static_cast<char>(w & 0xFF);
            s += static_cast<char>(w >> 8);
        }
        return s;
    }
    void UsePromptFile(const std::string& name) {
        doorlayer::state.files.CallerLanguage.SetDefinitionFile(SS(name));
    }
};

TEST_F(PromptTest, EntriesByNumber) {
    // W[0] = 3; entries at 8..10, 11..14, 15..end.
    std::string file = Words({3, 8, 11, 15}) + std::string("\0AB", 3) + "\x0C" "XYZ" + std::string("\0last", 5);
    WriteFile(ra_ + "/PROMPTS.RAL", file);  // found through SystemDir
    UsePromptFile("PROMPTS.RAL");
    doorlayer::state.screen.AnsiGraphics = true;
    doorlayer::state.screen.AvatarGraphics = false;
    EXPECT_EQ(doorlayer::LanguagePrompt(1).str(), "AB");
    // The first byte of an entry is its attribute. 0Ch becomes a colour code before the text,
    // while the 0 of entry 1 adds nothing. The next check makes sure that the code compared here
    // is not itself empty.
    EXPECT_EQ(doorlayer::LanguagePrompt(2).str(), (doorlayer::AttributeColourCode(0x0C) + "XYZ").str());
    EXPECT_FALSE(doorlayer::AttributeColourCode(0x0C).empty());
    EXPECT_EQ(doorlayer::LanguagePrompt(3).str(), "last");
    EXPECT_EQ(doorlayer::LanguagePrompt(64).str(), "last");  // above W[0]
    EXPECT_EQ(doorlayer::PromptEntry(2).str(), "\x0C" "XYZ");
    doorlayer::state.screen.AnsiGraphics = false;
    EXPECT_EQ(doorlayer::LanguagePrompt(2).str(), "XYZ");  // plain: the colour code is empty
}

TEST_F(PromptTest, PositionsAboveAByteUseTheDivRule) {
    // Entry 1 is 300 bytes from position 6: P(2) = 305, stored as 307.
    std::string first = std::string(1, '\0') + std::string(299, 'a');
    std::string file = Words({2, 6, 307}) + first + std::string("\0second", 7);
    WriteFile("BIG.RAL", file);  // in the current directory
    UsePromptFile("BIG.RAL");
    // 307 - 307/256 - 1 is 305, so entry 2 starts at byte 306 with its zero attribute. Without the
    // division the start would be one byte later, and the s would be taken for the attribute.
    EXPECT_EQ(doorlayer::LanguagePrompt(2).str(), "second");
    // One entry holds at most 254 bytes: the attribute and 253 characters.
    EXPECT_EQ(doorlayer::PromptEntry(1).size(), 254u);
    EXPECT_EQ(doorlayer::LanguagePrompt(1).str(), std::string(253, 'a'));
}

TEST_F(PromptTest, MissingOrShortFilesGiveEmptyTexts) {
    EXPECT_TRUE(doorlayer::LanguagePrompt(1).empty());  // no definition file
    UsePromptFile("NONE.RAL");
    EXPECT_TRUE(doorlayer::LanguagePrompt(1).empty());  // not found in either place

    // The table says 5 prompts but the file ends inside it.
    WriteFile("SHORT.RAL", Words({5, 7, 9}));
    UsePromptFile("SHORT.RAL");
    for (uint16_t n : {1, 2, 3, 5, 400, 65535}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(doorlayer::LanguagePrompt(n).empty());
    }
    // An entry that reaches past the end of the file yields what is there.
    WriteFile("CUT.RAL", Words({2, 6, 50}) + std::string("\0ab", 3));
    UsePromptFile("CUT.RAL");
    EXPECT_EQ(doorlayer::LanguagePrompt(1).str(), "ab");
    // An empty entry, and an entry made of the attribute only.
    WriteFile("EMPTY.RAL", Words({2, 6, 6}) + std::string("\x0E", 1));
    UsePromptFile("EMPTY.RAL");
    EXPECT_TRUE(doorlayer::LanguagePrompt(1).empty());
    EXPECT_EQ(doorlayer::PromptEntry(2).str(), "\x0E");
    doorlayer::state.screen.AnsiGraphics = false;
    EXPECT_TRUE(doorlayer::LanguagePrompt(2).empty());
    // An empty file.
    WriteFile("ZERO.RAL", "");
    UsePromptFile("ZERO.RAL");
    EXPECT_TRUE(doorlayer::LanguagePrompt(1).empty());
}

// Entry 500 has its word at byte 1000 of the table, so this covers prompt numbers and table
// offsets that do not fit in one byte.
TEST_F(PromptTest, HighPromptNumbersWithinTheTable) {
    // W[0] = 501, every entry 1 byte long with its attribute 0 and no text
    // except prompt 500 ("x") and 501 ("end").
    std::vector<uint16_t> words(502);
    words[0] = 501;
    // The table is 502 words or 1004 bytes long, and a position names the byte before an entry.
    // The first word is therefore 1007, as 1007 - 3 - 1 is 1003.
    int32_t position = 1004 - 1;  // P(1): entries start after the table
    auto wordFor = [](int32_t p) {
        for (uint16_t w = 0;; ++w)
            if (w - w / 256 - 1 == p) return w;
    };
    std::string texts;
    for (uint16_t n = 1; n <= 501; ++n) {
        words[n] = wordFor(position);
        // Entries other than 500 and 501 add no bytes, so the position stands still for them and
        // their words repeat. Prompt 499 is read as empty for that reason.
        std::string entry = n == 500 ? std::string("\0x", 2) : (n == 501 ? std::string("\0end", 4) : "");
        texts += entry;
        position += static_cast<int32_t>(entry.size());
    }
    std::string file;
    for (uint16_t w : words) file += Words({w});
    WriteFile("HIGH.RAL", file + texts);
    UsePromptFile("HIGH.RAL");
    EXPECT_EQ(doorlayer::LanguagePrompt(500).str(), "x");
    EXPECT_EQ(doorlayer::LanguagePrompt(501).str(), "end");
    // A number above the count in word 0 gives the last prompt, here 501.
    EXPECT_EQ(doorlayer::LanguagePrompt(502).str(), "end");
    EXPECT_TRUE(doorlayer::LanguagePrompt(499).empty());
}

}  // namespace
