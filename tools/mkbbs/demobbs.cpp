/*
 * Writes a complete small BBS into a directory: configuration, languages, users, file areas, texts
 * and a drop file for one caller. MakeDemoBbs runs the steps in order and stops at the first
 * failure, with the reason in the result. The helpers above it make the contents in memory, and
 * Writer puts them on disk and notes each file made. One seeded generator feeds the users, whose
 * records then also supply the caller of the drop file, so users must be made before it. Paths
 * inside the BBS files are DOS paths, while the files themselves are written under the real root.
 */
#include "tools/mkbbs/demobbs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "common/dates.h"
#include "common/records.h"
#include "common/splitmix.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/files/systemfiles.h"
#include "tools/hostlib/nodedirectory.h"

namespace mkbbs {

namespace {

// The demo's numbers, the same on every machine for one seed.
class Random : public common::SplitMix64 {
public:
    using SplitMix64::SplitMix64;
    // A number from lo to hi, both included.
    int Between(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }
    // A percent of 0 never holds and 100 always does. Each call takes a number from the sequence,
    // so adding, removing or moving a draw changes all the users' values that come after it.
    bool Chance(int percent) { return Between(1, 100) <= percent; }
    template <typename T, size_t N>
    const T& Pick(const T (&list)[N]) {
        // The index depends on the length of the list, so even a name added at the end changes
        // what a given seed produces.
        return list[Next() % N];
    }
};

// These 36 first names and the 32 last names below make 1,152 pairs, the number that UniqueName's
// steps are measured against.
const char* const kFirstNames[] = {
    "Arnold", "Beatrice", "Cornelis", "Dagmar",  "Edwin",   "Fenna",   "Gerrit",  "Hilde",   "Ivo",
    "Jolanda", "Kees",    "Lotte",    "Maarten", "Nadia",   "Otto",    "Petra",   "Quintus", "Rianne",
    "Sjoerd", "Tineke",   "Ulrich",   "Vera",    "Willem",  "Xandra",  "Yorick",  "Zoe",     "Bram",
    "Carla",  "Dirk",     "Els",      "Frank",   "Greta",   "Hans",    "Ilse",    "Jan",     "Karin"};
const char* const kLastNames[] = {
    "de Vries",  "Jansen",    "Bakker",   "Visser",     "Smit",      "Meijer",  "Mulder",    "Bos",
    "Vos",       "Peters",    "Hendriks", "van Dijk",   "Dekker",    "Brouwer", "de Wit",    "Dijkstra",
    "Smits",     "de Graaf",  "van Leeuwen", "Kok",     "Jacobs",    "Vermeulen", "van den Berg", "Willems",
    "Schouten",  "Hoekstra",  "Koster",   "Prins",      "Blom",      "Kuipers", "Huisman",   "Verhoeven"};
const char* const kTowns[] = {"Amersfoort", "Zwolle",   "Leeuwarden", "Tilburg", "Delft",    "Haarlem",
                              "Groningen",  "Utrecht",  "Enschede",   "Arnhem",  "Breda",    "Maastricht",
                              "Den Helder", "Almere",   "Apeldoorn",  "Deventer"};
const char* const kHandles[] = {"ByteRider", "Phreak",  "Modemman",  "NightOwl", "ZmodemZed", "Ansiart",
                                "Carrier",   "Baudrate", "Sysfan",   "Oldtimer", "Warez",     "Doorman"};

common::ShortString SS(const std::string& s) { return common::ShortString(std::string_view(s)); }

// Takes any int to two digits: 1987 gives 87, 2005 gives 05, and -3 gives 97, because the
// remainder is lifted above zero before it is taken again.
std::string TwoDigits(int v) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", ((v % 100) + 100) % 100);
    return text;
}

// MM-DD-YY of a day number.
std::string DateText(int32_t dayNumber) {
    // The year goes through TwoDigits as well, so the century is lost in the text.
    common::Date d = common::DayNumberToDate(dayNumber);
    return TwoDigits(d.month) + "-" + TwoDigits(d.day) + "-" + TwoDigits(d.year);
}

bool MakeDirectory(const std::string& path, std::string& error) {
    // An existing path is accepted only when stat finds a directory there; a plain file of that
    // name is an error. Only one level is made, so the parent must exist.
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    }
    error = "cannot make the directory " + path + ": " + std::strerror(errno);
    return false;
}

// Keeps a reference to the result, which must outlive the writer. After each File call the result
// holds either one more entry in made or the reason in error.
class Writer {
public:
    explicit Writer(DemoResult& result) : result_(result) {}

    bool File(const std::string& path, const std::string& bytes, const std::string& what) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The stream buffers, so a full disk may show only when close flushes. Testing after it
        // catches a failed open, write or flush in one place.
        out.close();
        if (!out) {
            result_.error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        result_.made.push_back(path + "  (" + what + ")");
        return true;
    }
    // Adds the record's raw bytes with nothing between records, so a file's size is the number of
    // records times kSize and a reader finds record i at i times kSize.
    template <typename Record>
    static void Append(std::string& bytes, const Record& record) {
        bytes.append(reinterpret_cast<const char*>(record.data()), Record::kSize);
    }

private:
    DemoResult& result_;
};

// Entries of the language's prompt file: the attribute byte, then the text.
std::vector<std::pair<uint16_t, std::string>> EnglishPrompts() {
    // The attribute is often 0, which would end a C string, so the first byte is made as a string
    // of length one and the text is added to it.
    auto entry = [](uint8_t attribute, const char* text) { return std::string(1, static_cast<char>(attribute)) + text; };
    return {
        {40, entry(0, "minute(s) left in this call!")},
        {64, entry(0x0C, "Sorry, your time is up. Thank you for calling!")},
        {65, entry(0, "Warning: you have only")},
        {66, entry(0x0C, "You fell asleep at the keyboard. Disconnecting ...")},
        {67, entry(0x0E, "Wake up! Press a key or you will be disconnected!")},
        {72, entry(0x0F, "The sysop is shelling to DOS. Please wait a moment ...")},
        {73, entry(0x0F, "The sysop is back. Thank you for waiting.")},
        {74, entry(0x0C, "The sysop has locked you out of this system.")},
        {75, entry(0, "Please contact the sysop by voice if you think this is a mistake.")},
    };
}

// The CP437 lockout text with ANSI colours.
std::string LockoutAnsi() {
    const std::string esc = "\x1b";
    // The frame is 60 columns wide inside. Both text rows below are padded to exactly 60
    // characters, so a changed wording needs its blanks counted again or the right border shifts.
    std::string line(60, '\xCD');
    std::string t;
    t += esc + "[0;1;31m\xC9" + line + "\xBB\r\n";
    t += "\xBA" + esc + "[0;1;37m   You have been locked out of this BBS by the sysop.       " + esc + "[1;31m\xBA\r\n";
    t += "\xBA" + esc + "[0;37m   Leave a voice call or a letter if you want to talk.      " + esc + "[1;31m\xBA\r\n";
    t += "\xC8" + line + "\xBC" + esc + "[0m\r\n";
    return t;
}

std::string LockoutPlain() {
    return "You have been locked out of this BBS by the sysop.\r\n"
           "Leave a voice call or a letter if you want to talk.\r\n";
}

// A name nobody in names has. First and last names alone give about a
// thousand; then one middle initial is added, then two, which gives room for
// the 65,535 users a userbase can hold, drawn in a few tries each.
std::string UniqueName(Random& random, const std::set<std::string>& names) {
    // Attempts 0 and 1 use no initial, 2 to 5 use one, and from 6 on there are two, which makes
    // 1,152 times 676, or 778,752 names. The loop has no other end than a free name. The name is
    // not added to the set here; the caller must do that before it asks for the next one.
    for (int attempt = 0;; ++attempt) {
        std::string name = random.Pick(kFirstNames);
        name += ' ';
        const int initials = attempt < 2 ? 0 : (attempt < 6 ? 1 : 2);
        for (int k = 0; k < initials; ++k) {
            name += static_cast<char>('A' + random.Between(0, 25));
            name += '.';
        }
        // The initials stand together and the blank follows them, as in "Fenna Q.R. Bos".
        if (initials > 0) name += ' ';
        name += random.Pick(kLastNames);
        if (names.count(name) == 0) return name;
    }
}

// A welcome text that uses most of the display's codes: the caller's data
// (^F), dates, the time and the time left (^K), a colour (^K [), a prompt of
// the caller's language (^K ]) and a wait for Enter (^A). The ANSI version
// adds colours of its own; the plain one has none.
std::string WelcomeText(bool ansi) {
    const std::string esc = "\x1b";
    // For the plain text each colour is an empty string, so both versions share the lines below
    // and cannot drift apart in wording.
    auto colour = [&](const char* sgr) { return ansi ? esc + "[" + sgr + "m" : std::string(); };
    // The control bytes are strings of their own because a hex escape takes in every hex digit
    // after it: written in one literal, \x06 followed by A would be the single byte 6A.
    const std::string f = "\x06", k = "\x0b";
    std::string t;
    t += colour("0;1;33") + "Welcome back, " + f + "W!" + colour("0;37") + "\r\n";
    t += "\r\n";
    t += "  Name:        " + colour("1;37") + f + "A" + colour("0;37") + " of " + f + "B\r\n";
    t += "  Handle:      " + f + "3\r\n";
    t += "  Today:       " + k + "G, " + k + "J, " + k + "I\r\n";
    t += "  Last call:   " + f + "F at " + f + "G (call number " + f + "P)\r\n";
    t += "  First call:  " + f + "4\r\n";
    t += "  Security:    " + f + "O     Flags A " + f + "H  B " + f + "I\r\n";
    t += "  Files:       " + f + "9 up:down, " + f + ": kilobytes\r\n";
    t += "  ANSI " + f + "X  AVATAR " + f + "8  language " + f + "\\\r\n";
    t += "\r\n";
    // The number after the bracket is prompt 40 of EnglishPrompts, "minute(s) left in this call!",
    // so the line reads on as one sentence after the minutes. Renumbering that prompt breaks it.
    t += "  You have " + k + "O " + k + "]040\r\n";
    t += "  " + k + "[E1 Yellow on blue by code " + k + "[70 and back to grey.\r\n";
    t += "\r\n";
    t += colour("1;32") + "Press Enter to go on ..." + colour("0;37") + "\x01\r\n";
    return t;
}

// Users' records: the sysop first, then a varied crowd.
std::vector<common::UserRecord> MakeUsers(int count, Random& random, int32_t today) {
    std::vector<common::UserRecord> users;
    std::set<std::string> names;
    // Some places in the list have a fixed role: user 0 is the sysop, user 3 the hidden co-sysop,
    // and user 5 has the odd value for sex. A shorter list simply lacks the later ones, and a
    // count of 0 gives an empty list.
    for (int i = 0; i < count; ++i) {
        common::UserRecord u;
        // Bytes of the BBS's own that this system never names: varied, so
        // that tools which must carry them through are seen to.
        for (size_t off = 987; off < 1016; ++off) u.bytes[off] = static_cast<uint8_t>(random.Next());

        std::string name;
        if (i == 0) {
            name = "Hendrik Sysop";
        } else if (i == 3) {
            name = "Co Sysop";  // left out of the name and age facts (bit 3)
        } else {
            name = UniqueName(random, names);
        }
        // UniqueName knows only what is in this set, so leaving out this step would let two users
        // share a name.
        names.insert(name);
        u.SetName(SS(name));
        u.SetLocation(SS(std::string(random.Pick(kTowns)) + ", NL"));
        // The user's index at the end keeps handles apart, as in Modemman12, although there are
        // only twelve words to choose from.
        u.SetHandle(SS(i == 0 ? std::string("The Sysop") : std::string(random.Pick(kHandles)) + std::to_string(i)));
        if (random.Chance(40)) u.SetNote("Likes door games and ANSI art");
        u.SetDataPhone(SS("+31-" + TwoDigits(random.Between(10, 99)) + "-" + std::to_string(random.Between(100000, 999999))));
        u.SetVoicePhone(SS("+31-" + TwoDigits(random.Between(10, 99)) + "-" + std::to_string(random.Between(100000, 999999))));
        u.SetLastTime(SS(TwoDigits(random.Between(0, 23)) + ":" + TwoDigits(random.Between(0, 59))));
        // A few called today; the others up to a year ago.
        int32_t last = (i % 7 == 1) ? today : today - random.Between(1, 365);
        // Users 1, 8, 15 and so on get today's date. The same day number is compared with today
        // further down, so that only they have used time today.
        u.SetLastDate(SS(DateText(last)));
        // Counted back from the last call, so the first call is never later than the last; 0 days
        // means a user who called on one day only.
        int32_t first = last - random.Between(0, 2000);
        u.SetFirstDate(SS(DateText(first)));

        uint8_t attribute2 = 0x02;                      // clear-screen codes
        if (random.Chance(80)) attribute2 |= 0x08;      // ANSI
        uint8_t attribute = 0;
        if (random.Chance(20)) attribute |= 0x02;       // AVATAR
        if (random.Chance(30)) attribute |= 0x04;
        // The same bit value stands for ANSI in attribute2 but for hidden in attribute, so the two
        // bytes must not be swapped.
        if (i == 3) attribute |= 0x08;                  // hidden from the facts
        u.SetAttribute2(attribute2);
        u.SetAttribute(attribute);
        // About half of the four flag sets stay empty and the rest get a random pattern.
        for (int set = 0; set < 4; ++set) u.SetFlags(set, random.Chance(50) ? static_cast<uint8_t>(random.Next()) : 0);
        u.SetCredit(random.Chance(30) ? random.Between(0, 500) : 0);
        u.SetMsgsPosted(static_cast<uint16_t>(random.Between(0, 1200)));
        // 20 stands in the list twice, so about a third of the ordinary users have that level.
        static const uint16_t kLevels[] = {5, 10, 20, 20, 50, 100};
        u.SetSecurity(i == 0 ? 255 : (i == 3 ? 200 : kLevels[random.Next() % 6]));
        u.SetHighread(random.Between(0, 20000));
        u.SetTimesCalled(i == 0 ? 4321 : random.Between(1, 900));
        u.SetUploads(random.Between(0, 150));
        u.SetDownloads(random.Between(0, 600));
        // Derived from the number of files, so a user with no uploads has no kilobytes either, and
        // 150 files come to at most 60,000.
        u.SetUploadsK(u.Uploads() * random.Between(20, 400));
        u.SetDownloadsK(u.Downloads() * random.Between(20, 400));
        u.SetTodayK(last == today ? random.Between(1, 900) : random.Between(0, 50));
        u.SetTimeUsed(last == today ? static_cast<int16_t>(random.Between(1, 40)) : 0);
        u.SetScreenLength(random.Chance(80) ? 24 : 50);
        u.SetGroup(static_cast<uint16_t>(random.Between(0, 3)));

        // Birth dates: most given, some left unset in either stored form.
        int kind = random.Between(1, 10);
        // Kinds 1 to 8 get a date, 9 gets the blank form and 10 leaves the field as a new record
        // has it. The sysop always has a date. Days stop at 28, so that each month has them.
        if (kind <= 8 || i == 0) {
            int year = random.Between(1936, 1999);
            u.SetBirthDate(SS(TwoDigits(random.Between(1, 12)) + "-" + TwoDigits(random.Between(1, 28)) + "-" +
                           TwoDigits(year)));
        } else if (kind == 9) {
            u.SetBirthDate("  -  -  ");
        }
        // Subscription dates: set for about half, unset (either form) for the rest.
        int sub = random.Between(1, 4);
        // Of four equal chances two set a date, from 60 days ago to 400 days ahead, so that both
        // expired and running subscriptions occur. 3 writes the blank form and 4 leaves the field
        // alone.
        if (sub <= 2) {
            u.SetSubscriptionDate(SS(DateText(today + random.Between(-60, 400))));
        } else if (sub == 3) {
            u.SetSubscriptionDate("  -  -  ");
        }
        u.SetLanguage(random.Chance(90) ? 1 : 0);
        if (random.Chance(20)) u.SetNote2("Member of the ANSI art club");
        // Both sexes and none; one user with a value outside the three.
        int sex = random.Between(0, 9);
        // Draws of 0 and 1 give 0, 2 to 5 give 1, and 6 to 9 give 2. The draw is made for the two
        // fixed users too, so their exceptions do not shift the sequence.
        u.SetSex(i == 0 ? 1 : (i == 5 ? 3 : static_cast<uint8_t>(sex < 2 ? 0 : (sex < 6 ? 1 : 2))));
        users.push_back(u);
    }
    return users;
}

// One row of the demo's file areas. dir serves twice: under the real root for the directory on
// disk, and through bbsPath for the DOS path in the area's record.
struct Area {
    const char* name;
    const char* dir;      // under the root; empty for none
    bool cdrom;
    uint16_t altUpload;
};

const Area kAreas[] = {
    {"New uploads", "files/upload", false, 0},
    {"DOS utilities", "files/utils", false, 1},
    {"Communication programs", "files/comm", false, 1},
    {"Games and doors", "files/games", false, 1},
    {"Shareware CD-ROM: utilities", "cdrom/utils", true, 1},
    {"Offline mail packets (no files)", "", false, 0},
    {"Text files and ANSI art", "files/text", false, 1},
};

}  // namespace

// Builds a table of highest + 1 words, low byte first, followed by the texts without separators.
// Word 0 is highest and word n tells where text n starts. With highest 2 the table has 6 bytes; if
// text 1 is "ab", its word stands for position 5 and is 6, and the word of text 2 stands for
// position 7 and is 8.
std::string BuildPromptFile(uint16_t highest, const std::vector<std::pair<uint16_t, std::string>>& entries) {
    std::map<uint16_t, std::string> byNumber(entries.begin(), entries.end());
    // A stored word W gives the position W - (W div 256) - 1; find the word for a position.
    auto wordFor = [](int32_t position) -> uint16_t {
        // The formula never exceeds w - 1, so no word below position + 1 can fit and the search
        // starts there. Position 201 gives 202 at once; position 255 needs 257, because 257 - 1 -
        // 1 is 255 while 256 gives only 254.
        for (int32_t w = std::max<int32_t>(0, position + 1); w <= 0xFFFF; ++w) {
            if (w - w / 256 - 1 == position) return static_cast<uint16_t>(w);
        }
        // The largest word, 65535, stands for position 65279; a position beyond that has no word
        // and gets 0.
        return 0;
    };
    const size_t tableBytes = (static_cast<size_t>(highest) + 1) * 2;
    std::string table(tableBytes, '\0');
    std::string texts;
    auto setWord = [&](size_t i, uint16_t w) {
        table[2 * i] = static_cast<char>(w & 0xFF);
        table[2 * i + 1] = static_cast<char>(w >> 8);
    };
    setWord(0, highest);
    for (uint16_t n = 1; n <= highest; ++n) {
        // Entry n starts right after position P(n).
        setWord(n, wordFor(static_cast<int32_t>(tableBytes + texts.size()) - 1));
        // A number without a text adds nothing, so its start equals that of the next number and
        // its length comes out as zero. Entries numbered 0 or above highest are not written.
        auto it = byNumber.find(n);
        if (it != byNumber.end()) texts += it->second;
    }
    return table + texts;
}

// Returns false at the first step that fails, with result.error set. Files written before that
// stay on disk and are listed in result.made; nothing is rolled back.
bool MakeDemoBbs(const DemoOptions& options, DemoResult& result) {
    // Clears what an earlier call left, so made and error tell of this run alone.
    result = DemoResult{};
    if (options.dir.empty()) {
        result.error = "no directory given";
        return false;
    }
    // The upper bound belongs to the userbase, and UniqueName's supply of names is reckoned for
    // it.
    if (options.users < 0 || options.users > 65535) {
        result.error = "the number of users must be 0 to 65535";
        return false;
    }
    {
        // The root is made with its parents, as mkdir -p makes them.
        std::error_code ec;
        std::filesystem::create_directories(options.dir, ec);
        if (ec) {
            result.error = "cannot make the directory " + options.dir + ": " + ec.message();
            return false;
        }
    }
    if (!MakeDirectory(options.dir, result.error)) return false;
    // A BBS that is there already is never written over unless asked.
    if (!options.force) {
        std::error_code ec;
        // A directory made just now passes as empty. If it cannot be read, ec is set and the run
        // stops as well, rather than taking the unknown contents for none.
        if (!std::filesystem::is_empty(options.dir, ec) || ec) {
            result.error = ec ? "cannot read the directory " + options.dir + ": " + ec.message()
                              : options.dir + " is not empty (use --force to write the demo BBS into it anyway)";
            return false;
        }
    }
    char resolved[PATH_MAX];
    // realpath works only on a path that exists, so it has to follow the making of the directory.
    // The absolute root goes into the drive mapping and the environment lines, which therefore
    // hold from any working directory.
    if (realpath(options.dir.c_str(), resolved) == nullptr) {
        result.error = "cannot resolve " + options.dir + ": " + std::strerror(errno);
        return false;
    }
    const std::string root = resolved;
    result.root = root;
    result.systemDir = root + "/ra";
    result.nodeDir = hostlib::NodeDir(root, 1);  // the node doorhost takes its drop file from
    // MakeDirectory makes a single level, so ra must stand before ra/txt in this list.
    for (const std::string& d : {result.systemDir, result.systemDir + "/txt", result.nodeDir, root + "/files",
                                 root + "/cdrom"}) {
        if (!MakeDirectory(d, result.error)) return false;
    }

    // The paths in the BBS files are DOS paths on drive C (C:\\RA\\), as a
    // real BBS stores them: DOS_DRIVE_C names the root, so a copy of the BBS
    // works with its own root and never reaches the original.
    result.driveMapping = "DOS_DRIVE_C=" + root;
    auto bbsPath = [&](const std::string& relative) {
        std::string p = "C:";
        for (char c : std::string("/") + relative + "/") {
            p += (c == '/') ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return p;
    };

    int32_t today;
    // A year other than 0 fixes the day from the options, which together with the seed makes a run
    // repeatable on a later date; month and day are then used as given. Otherwise the local date
    // counts.
    if (options.year != 0) {
        today = common::DateToDayNumber(static_cast<int16_t>(options.day), static_cast<int16_t>(options.month),
                                        static_cast<int16_t>(options.year));
    } else {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // A tm counts months from 0 and years from 1900, hence the two additions.
        today = common::DateToDayNumber(static_cast<int16_t>(local.tm_mday), static_cast<int16_t>(local.tm_mon + 1),
                                        static_cast<int16_t>(local.tm_year + 1900));
    }

    // Only MakeUsers draws from this generator, so changes to the other files leave the users of a
    // given seed as they were.
    Random random(options.seed);
    Writer writer(result);
    const std::string ra = result.systemDir + "/";

    // CONFIG.RA.
    common::ConfigRecord config;
    config.SetMinLogonBaud(2400);
    config.SetMinGraphicsBaud(9600);
    config.SetMinDownloadBaud(2400);
    static const char* const kStart[7] = {"10:00", "18:00", "18:00", "18:00", "18:00", "19:00", "12:00"};
    static const char* const kEnd[7] = {"20:00", "22:30", "22:30", "22:30", "22:30", "23:59", "23:00"};
    // Entry d of kStart and of kEnd belongs to the same day, so both lists must keep their seven
    // entries in step.
    for (int d = 0; d < 7; ++d) {
        config.SetPageStart(d, kStart[d]);
        config.SetPageEnd(d, kEnd[d]);
    }
    config.SetTextFilesPath(SS(bbsPath("ra/txt")));
    config.SetUserbasePath(SS(bbsPath("ra")));
    config.SetSystemPath(SS(bbsPath("ra")));
    config.SetSystemName("The Demo Board BBS");
    config.SetMonochromeLocal(false);
    config.SetDirectScreenWrites(true);
    config.SetCgaSnowCheck(false);
    config.SetInactivityTimeout(180);
    config.SetLogonTimeLimit(10);
    config.SetMaxPagesPerCall(3);
    config.SetPageBellLength(20);
    config.SetStatusBarForeground(0);
    config.SetStatusBarBackground(3);
    config.SetPopupForeground(15);
    config.SetPopupBackground(1);
    config.SetBirthdayCheckInterval(10);
    // One buffer serves for all the record files. It must be cleared before each new one, or the
    // records of the file before would stand at its head.
    std::string bytes;
    Writer::Append(bytes, config);
    if (!writer.File(ra + "CONFIG.RA", bytes, "configuration, 1 record of 6331 bytes")) return false;

    // MODEM.RA: COM1.
    doorlayer::ModemRecord modem;
    modem.SetComPort(1);
    bytes.clear();
    Writer::Append(bytes, modem);
    if (!writer.File(ra + "MODEM.RA", bytes, "modem, COM1")) return false;

    if (!writer.File(ra + "PAGESTAT.RA", "0\r\n", "paging by the hours")) return false;

    // LANGUAGE.RA: English, available; a second language not (yet) available.
    doorlayer::LanguageRecord english;
    english.SetLangName("English");
    english.SetLangAttribute(1);
    english.SetDefinitionFile("ENGLISH.RAL");
    english.SetTextPath(SS(bbsPath("ra/txt")));
    // A language's number is its place in the file, so English must be appended first to be number
    // 1, which the caller's record below relies on. The prompt file and text directory named for
    // this second language are not made, in keeping with its attribute of 0.
    doorlayer::LanguageRecord dutch;
    dutch.SetLangName("Nederlands");
    dutch.SetLangAttribute(0);
    dutch.SetDefinitionFile("DUTCH.RAL");
    dutch.SetTextPath(SS(bbsPath("ra/txt/dutch")));
    bytes.clear();
    Writer::Append(bytes, english);
    Writer::Append(bytes, dutch);
    if (!writer.File(ra + "LANGUAGE.RA", bytes, "languages: 1 English (available), 2 Nederlands (not available)"))
        return false;
    // With highest 100 the table takes 202 bytes. Prompts above 100 would not be written unless
    // this number is raised.
    if (!writer.File(ra + "ENGLISH.RAL", BuildPromptFile(100, EnglishPrompts()),
                     "English prompts 40, 64-67, 72-75"))
        return false;

    // USERS.BBS.
    std::vector<common::UserRecord> users = MakeUsers(options.users, random, today);
    // users is kept after the file is written, since the drop file takes its caller and last
    // caller from it.
    bytes.clear();
    for (const auto& u : users) Writer::Append(bytes, u);
    if (!writer.File(ra + "USERS.BBS", bytes, std::to_string(users.size()) + " users")) return false;

    // FILES.RA and the areas' directories with their file lists.
    bytes.clear();
    // bytes gathers the area records through the whole loop and is written after it; the file
    // lists go out from a string of their own in between.
    for (const Area& area : kAreas) {
        common::FileAreaRecord record;
        record.SetStr(0, 40, area.name);
        record.SetAreaAttribute(static_cast<uint8_t>(area.cdrom ? 0x08 : 0x00));
        // An area without a directory leaves the path in its record unset and gets no directory
        // and no list.
        if (area.dir[0] != '\0') record.SetFilePath(SS(bbsPath(area.dir)));
        record.SetAltUploadArea(area.altUpload);
        Writer::Append(bytes, record);
        if (area.dir[0] != '\0') {
            std::string dir = root + "/" + area.dir;
            std::string parent = dir.substr(0, dir.find_last_of('/'));
            // The areas' directories lie two levels under the root, so the parent is made first;
            // finding it there already is no error.
            if (!MakeDirectory(parent, result.error) || !MakeDirectory(dir, result.error)) return false;
            // The list names DEMO.ZIP, but no such file is written beside it. Its date lies 30
            // days before the demo's today.
            std::string list = "DEMO.ZIP      12345 " + DateText(today - 30) + "  A demo file of the area " +
                               area.name + "\r\n";
            if (!writer.File(dir + "/FILES.BBS", list, "file list")) return false;
        }
    }
    if (!writer.File(ra + "FILES.RA", bytes, std::to_string(std::size(kAreas)) + " file areas")) return false;

    // Lockout texts.
    if (!writer.File(ra + "txt/LOCKOUT.ANS", LockoutAnsi(), "lockout text, ANSI")) return false;
    if (!writer.File(ra + "txt/LOCKOUT.ASC", LockoutPlain(), "lockout text, plain")) return false;
    // A text with codes; ansirender previews it for the caller of the drop file.
    const std::string dropFile = result.nodeDir + "/" + hostlib::kNodeDropFileName;
    const std::string preview = "preview: ansirender --codes --exitinfo " + dropFile + " ";
    if (!writer.File(ra + "txt/WELCOME.ANS", WelcomeText(true),
                     "text with codes, ANSI; " + preview + ra + "txt/WELCOME.ANS"))
        return false;
    if (!writer.File(ra + "txt/WELCOME.ASC", WelcomeText(false), "text with codes, plain")) return false;

    // The caller: a user who called before, with the options' speed and
    // graphics; on an empty userbase a new caller whose record is not written yet.
    int callerIndex = users.size() > 2 ? 2 : static_cast<int>(users.size()) - 1;
    // With three users or more the caller is the one at index 2, with two or one the last of them,
    // and with none the index is -1.
    common::UserRecord caller;
    if (callerIndex >= 0) {
        caller = users[static_cast<size_t>(callerIndex)];
    } else {
        // Index 0 then names the place the new caller's record would take, although USERS.BBS is
        // empty.
        callerIndex = 0;
        caller.SetName("New Caller");
        caller.SetSecurity(10);
        caller.SetAttribute2(0x02);  // clear-screen codes, as every demo user has
    }
    result.callerRecord = callerIndex;
    // The copied record carries graphics bits drawn at random, so both are cleared before the
    // option sets them again. AVATAR sets the ANSI bit as well. Only the copy changes: USERS.BBS
    // is written already and keeps the user's own settings.
    uint8_t attribute2 = static_cast<uint8_t>(caller.Attribute2() & ~0x08);
    uint8_t attribute = static_cast<uint8_t>(caller.Attribute() & ~0x02);
    if (options.graphics == Graphics::Ansi || options.graphics == Graphics::Avatar) attribute2 |= 0x08;
    if (options.graphics == Graphics::Avatar) attribute |= 0x02;
    caller.SetAttribute2(attribute2);
    caller.SetAttribute(attribute);
    caller.SetLanguage(1);
    doorlayer::ExitInfoRecord exitInfo;
    exitInfo.SetBaud(options.baud);
    exitInfo.SetTotalCalls(12345);
    // User 1 is preferred because its last call is dated today; with a single user it is user 0,
    // and on an empty userbase the field is left alone.
    if (!users.empty()) exitInfo.SetLastCaller(users[users.size() > 1 ? 1 : 0].Name());
    exitInfo.SetUserInfo(caller);
    exitInfo.SetEventTime("03:30");
    exitInfo.SetEventErrorLevel(100);
    exitInfo.SetTimeLeft(options.minutes);
    // Counted from 1 here while callerRecord counts from 0: the caller at index 2 has user number
    // 3.
    exitInfo.SetUserNumber(static_cast<int16_t>(callerIndex + 1));
    exitInfo.SetTextCodeFWord(3);
    exitInfo.SetTextCodeTWord(120);
    exitInfo.SetWriteTime("00:00");
    // A speed of 0 stands for a local call, which gets no IEMSI data.
    if (options.baud != 0) {
        exitInfo.SetIemsiCall(1);
        exitInfo.SetIemsiSoftware("DemoTerm 1.2");
    }
    bytes.clear();
    Writer::Append(bytes, exitInfo);
    std::string how = options.baud == 0 ? std::string("local call") : std::to_string(options.baud) + " baud";
    if (!writer.File(dropFile, bytes,
                     "drop file: " + std::string(caller.Name().view()) + ", " + how + ", " +
                         std::to_string(options.minutes) + " minutes left"))
        return false;

    // The two settings every program needs on this BBS, for `set -a; . bbs.env`.
    // The file finds its own directory when it is read, so that a copy of the
    // BBS sets the copy's.
    result.environment = {"RA=" + ShellWord(result.systemDir), "DOS_DRIVE_C=" + ShellWord(root)};
    // Comes after everything else, so in a fresh directory it appears only when all the files
    // before it were written.
    if (!writer.File(root + "/bbs.env", kBbsEnv, "RA and DOS_DRIVE_C for the BBS this file is in"))
        return false;
    return true;
}

// The shell-specific expansions stand in quoted evals, so a shell that does not know them never
// has to parse them. Command substitution strips newlines at the end, so an x is added after each
// path and cut off again, which keeps a directory name ending in a newline whole. CDPATH is
// emptied for the cd so that it cannot lead elsewhere or print a path. If no directory is found,
// RA and DOS_DRIVE_C keep their old values and a message goes to standard error.
const char* const kBbsEnv = R"SH(# RA and DOS_DRIVE_C for the demo BBS in this file's directory, for every
# program that works on it:  set -a; . DIR/bbs.env; set +a
# The directory is found when the file is read (bash, zsh, ksh, dash), so a
# copy (cp -r) or a moved BBS sets its own, never the one mkbbs made.
bbs_env_file=
if [ -n "${BASH_VERSION:-}" ]; then
  eval 'bbs_env_file=${BASH_SOURCE[0]:-}'
elif [ -n "${ZSH_VERSION:-}" ]; then
  eval 'bbs_env_file=${(%):-%x}'
elif [ -n "${KSH_VERSION:-}" ] && eval '[ -n "${.sh.file:-}" ]' 2>/dev/null; then
  eval 'bbs_env_file=${.sh.file}'
else
  # Other shells (dash): the newest file of this name the shell holds open.
  for bbs_env_fd in /proc/$$/fd/*; do
    case $(readlink "$bbs_env_fd" 2>/dev/null) in
      */bbs.env) bbs_env_file=$(readlink "$bbs_env_fd"; echo x); bbs_env_file=${bbs_env_file%?x} ;;
    esac
  done
fi
bbs_env_dir=
if [ -n "$bbs_env_file" ]; then
  bbs_env_dir=$(dirname -- "$bbs_env_file"; echo x)
  bbs_env_dir=$(CDPATH= cd -P -- "${bbs_env_dir%?x}" 2>/dev/null && pwd -P && echo x)
fi
if [ -n "$bbs_env_dir" ]; then
  bbs_env_dir=${bbs_env_dir%?x}
  RA=$bbs_env_dir/ra
  DOS_DRIVE_C=$bbs_env_dir
else
  echo "bbs.env: this shell does not tell which file it reads; set RA=DIR/ra and DOS_DRIVE_C=DIR for the BBS in DIR yourself" >&2
fi
unset bbs_env_file bbs_env_fd bbs_env_dir
)SH";

// Makes s one word for a shell to read back. Letters, digits and the few signs listed pass
// unchanged; anything else, a blank or ~ for example, puts the whole in single quotes, and an
// empty text becomes '' so that it does not vanish.
std::string ShellWord(const std::string& s) {
    if (!s.empty() && s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+=:,") ==
                          std::string::npos)
        return s;
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace mkbbs
