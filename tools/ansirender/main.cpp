// ansirender: feeds text files through the door's interpreter (an instance
// of its own over a silent sink) onto a fresh 80 x 25 screen and shows the
// screen: on a terminal in its colours, drawn by the painter that draws a
// UTF-8 caller's screen; piped or redirected in the dump format, so a sysop
// can preview how a file shows locally (and tests can compare screens).
// --dump and --color choose.
// With --trace it first prints the interpreter's state and action for every byte.
// With --codes the files go through the door's text-file display instead, for
// the caller of a drop file: codes expanded, page prompts answered by Enter.
// With --png the screen is drawn as a picture in the VGA font instead (of the
// files, or of a screen dump with --from-dump); --full keeps the rows that
// scroll off the top, so a long file makes one tall picture. --png-dir
// draws each file in a picture of its own in one run (a gallery), each on a
// fresh screen, with the font read once.
// Every input is read through a buffer, so a file of any size costs the same
// memory (the rows kept by --full aside).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/shortstring.h"
#include "doorlayer/call/callclock.h"
#include "doorlayer/screen/colours.h"
#include "doorlayer/devices.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/layer.h"
#include "doorlayer/screen/interpreter.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/screen/music.h"
#include "doorlayer/files/systemfiles.h"
#include "doorlayer/files/textfile.h"
#include "platform/clock/previewclock.h"
#include "platform/clock/realclock.h"
#include "platform/commandline.h"
#include "platform/exit.h"
#include "platform/files/errors.h"
#include "platform/files/files.h"
#include "platform/files/replace.h"
#include "platform/terminal/consoletext.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/screen.h"
#include "platform/terminal/vtpainter.h"
#include "tools/screenpng/font.h"
#include "tools/screenpng/picture.h"
#include "tools/screenpng/screendump.h"
#include "doorlayer/state.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kReadError = 1;

struct Options {
    int top = 1;
    int bottom = platform::TextScreen::kRows;
    bool trace = false;
    bool codes = false;
    std::string exitInfo;            // the drop file of --codes
    std::vector<std::string> files;  // "-" is standard input
    std::string png;                 // --png OUT ("-" is standard output)
    std::string pngDir;              // --png-dir DIR: a picture a file
    bool fromDump = false;
    bool full = false;
    bool windowGiven = false;
    enum class View { Auto, Dump, Color } view = View::Auto;  // how the screen is printed
    std::string font = screenpng::kDefaultFontPath;
    bool fontGiven = false;
    screenpng::PictureOptions picture;
};

// Bytes read from an input at a time.
constexpr size_t kReadBytes = 64 * 1024;

// Writes a code-page-437 line to a stream in the console's character set.
void Say(std::FILE* stream, std::string_view cp437) {
    std::string text = platform::ConsoleEncode(cp437);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stream);
}

void Usage(std::FILE* stream) {
    Say(stream, "Usage: ansirender [--dump | --color [--bright-background]] [--window TOP,BOTTOM] [--trace]");
    Say(stream, "                  [--codes --exitinfo PATH] FILE...");
    Say(stream, "       ansirender --png OUT.png [--nine] [--scale N] [--full] [--bright-background]");
    Say(stream, "                  [--font PATH] [--from-dump] FILE...");
    Say(stream, "       ansirender --png-dir DIR [the picture options of --png] FILE...");
    Say(stream, "  Shows how the files (in order; - is standard input) look on the door's local");
    Say(stream, "  screen. On a terminal: the screen in its colours, code page 437 as Unicode, as a");
    Say(stream, "  UTF-8 caller sees it (blink as blink; the blank rows at its end left out). Piped");
    Say(stream, "  or redirected: a dump of 25 screen rows, \"-- attributes\", 25 rows of attributes");
    Say(stream, "  in hex, and \"-- cursor ROW COL window LEFT TOP RIGHT BOTTOM\".");
    Say(stream, "  --dump               the dump, also on a terminal");
    Say(stream, "  --color              the colours, also piped (for less -R, say)");
    Say(stream, "  --window TOP,BOTTOM  the window's first and last screen rows (default 1,25)");
    Say(stream, "  --trace              first print the interpreter's state and action per byte");
    Say(stream, "  --codes              show the files as the door's text display does: control codes");
    Say(stream, "                       expanded for a caller, page prompts and waits answered by Enter");
    Say(stream, "  --exitinfo PATH      the drop file (EXITINFO.BBS) whose caller --codes shows; with RA");
    Say(stream, "                       set, the caller's language gives the prompts of ^K ]");
    Say(stream, "  --png OUT.png        draw the screen as a picture in the VGA font instead: 640 x 400,");
    Say(stream, "                       16 colours (- writes it to standard output)");
    Say(stream, "  --nine               9-dot cells (720 x 400); C0h-DFh repeat their 8th dot in the 9th");
    Say(stream, "  --scale N            every dot N x N pixels (1 to 8, default 1)");
    Say(stream, "  --full               the whole file in one tall picture: the rows that scrolled off the");
    Say(stream, "                       top, then the screen, down to the last row that shows something");
    Say(stream, "  --bright-background  bit 7 of an attribute is a bright background, not blink (in a");
    Say(stream, "                       picture blinking cells are drawn in their foreground, as they show");
    Say(stream, "                       half the time; in colour, for a terminal that does not blink)");
    Say(stream, "  --font PATH          an 8 x 16 console font (PSF; default the VGA font of Debian's");
    Say(stream, "                       console-data, /usr/share/consolefonts/default8x16.psf.gz)");
    Say(stream, "  --from-dump          FILE is a screen dump (as DOOR_SCREEN_DUMP writes) to draw");
    Say(stream, "  --png-dir DIR        a picture of each file, each on a fresh screen, in one run:");
    Say(stream, "                       DIR/NAME.png for the file NAME.ans (or NAME); a file that cannot");
    Say(stream, "                       be drawn is named on standard error and the others are drawn");
    Say(stream, "  --help, -h, /?       this text;  --version  the version");
    Say(stream, "  Exit status: 0 shown; 1 a file could not be read or the picture not written;");
    Say(stream, "  2 a usage error.");
}

[[noreturn]] void Fail(std::string_view message, int code) {
    Say(stderr, std::string("\xFE ERROR: ") + std::string(message));
    if (code == kUsageError) Usage(stderr);
    platform::ExitProgram(code);
}

// "TOP,BOTTOM" with 1 <= TOP <= BOTTOM <= 25.
bool ParseWindow(std::string_view text, Options& options) {
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) return false;
    auto number = [](std::string_view digits, int& out) {
        if (digits.empty() || digits.size() > 2) return false;
        out = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    int top = 0, bottom = 0;
    if (!number(text.substr(0, comma), top) || !number(text.substr(comma + 1), bottom)) return false;
    if (top < 1 || top > bottom || bottom > platform::TextScreen::kRows) return false;
    options.top = top;
    options.bottom = bottom;
    return true;
}

Options ParseArguments(int argc, char** argv) {
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Help and version come before anything is read.
        if (!optionsEnded && platform::IsHelpWord(argv[i])) {
            Usage(stdout);
            platform::ExitProgram(0);
        }
        if (!optionsEnded && platform::IsVersionWord(argv[i])) {
            std::printf("ansirender (bbsfacts) %s\n", platform::SuiteVersion());
            platform::ExitProgram(0);
        }
        if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
            options.files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--png" || arg.starts_with("--png=")) {
            if (arg == "--png") {
                if (i + 1 >= argc) Fail("--png needs the path of the picture to write", kUsageError);
                options.png = argv[++i];
            } else {
                options.png = std::string(arg.substr(std::strlen("--png=")));
            }
            if (options.png.empty()) Fail("--png needs the path of the picture to write", kUsageError);
        } else if (arg == "--png-dir" || arg.starts_with("--png-dir=")) {
            if (arg == "--png-dir") {
                if (i + 1 >= argc) Fail("--png-dir needs the directory to write the pictures in", kUsageError);
                options.pngDir = argv[++i];
            } else {
                options.pngDir = std::string(arg.substr(std::strlen("--png-dir=")));
            }
            if (options.pngDir.empty()) Fail("--png-dir needs the directory to write the pictures in", kUsageError);
        } else if (arg == "--scale" || arg.starts_with("--scale=")) {
            std::string_view value;
            if (arg == "--scale") {
                if (i + 1 >= argc) Fail("--scale needs a number from 1 to 8", kUsageError);
                value = argv[++i];
            } else {
                value = arg.substr(std::strlen("--scale="));
            }
            if (value.size() != 1 || value[0] < '1' || value[0] > '0' + screenpng::kMaxScale)
                Fail("--scale needs a number from 1 to 8, not " + std::string(value), kUsageError);
            options.picture.scale = value[0] - '0';
        } else if (arg == "--font" || arg.starts_with("--font=")) {
            if (arg == "--font") {
                if (i + 1 >= argc) Fail("--font needs the path of a console font", kUsageError);
                options.font = argv[++i];
            } else {
                options.font = std::string(arg.substr(std::strlen("--font=")));
            }
            if (options.font.empty()) Fail("--font needs the path of a console font", kUsageError);
            options.fontGiven = true;
        } else if (arg == "--nine") {
            options.picture.nineDots = true;
        } else if (arg == "--full") {
            options.full = true;
        } else if (arg == "--bright-background") {
            options.picture.brightBackground = true;
        } else if (arg == "--from-dump") {
            options.fromDump = true;
        } else if (arg == "--dump" || arg == "--color") {
            const Options::View view = arg == "--dump" ? Options::View::Dump : Options::View::Color;
            if (options.view != Options::View::Auto && options.view != view)
                Fail("--dump and --color: give one of them", kUsageError);
            options.view = view;
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--codes") {
            options.codes = true;
        } else if (arg == "--exitinfo" || arg.starts_with("--exitinfo=")) {
            if (arg == "--exitinfo") {
                if (i + 1 >= argc) Fail("--exitinfo needs the path of a drop file", kUsageError);
                options.exitInfo = argv[++i];
            } else {
                options.exitInfo = std::string(arg.substr(std::strlen("--exitinfo=")));
            }
            if (options.exitInfo.empty()) Fail("--exitinfo needs the path of a drop file", kUsageError);
        } else if (arg == "--window" || arg.starts_with("--window=")) {
            std::string_view value;
            if (arg == "--window") {
                if (i + 1 >= argc) Fail("--window needs TOP,BOTTOM", kUsageError);
                value = argv[++i];
            } else {
                value = arg.substr(std::strlen("--window="));
            }
            options.windowGiven = true;
            if (!ParseWindow(value, options)) {
                Fail("--window needs TOP,BOTTOM with 1 <= TOP <= BOTTOM <= 25, not " + std::string(value),
                     kUsageError);
            }
        } else {
            Fail("unknown option " + std::string(arg), kUsageError);
        }
    }
    if (options.files.empty()) Fail("no file given", kUsageError);
    if (options.codes && options.exitInfo.empty()) Fail("--codes needs --exitinfo PATH", kUsageError);
    if (!options.codes && !options.exitInfo.empty()) Fail("--exitinfo goes with --codes", kUsageError);
    if (!options.png.empty() && !options.pngDir.empty())
        Fail("--png draws one picture and --png-dir one a file: give one of them", kUsageError);
    if (!options.pngDir.empty()) {
        if (options.codes || options.trace)
            Fail("--png-dir draws the files as they are: no --codes or --trace", kUsageError);
        for (const std::string& file : options.files)
            if (file == "-") Fail("--png-dir names each picture after its file; standard input has no name", kUsageError);
    }
    const bool picture = !options.png.empty() || !options.pngDir.empty();
    if (picture && options.view != Options::View::Auto)
        Fail(std::string(options.view == Options::View::Dump ? "--dump" : "--color") +
                 " shows the screen on standard output: not with --png or --png-dir",
             kUsageError);
    // The colours are for a terminal, unless asked for anyway.
    if (!picture && options.view == Options::View::Auto)
        options.view = ::isatty(STDOUT_FILENO) ? Options::View::Color : Options::View::Dump;
    if (!picture && options.view == Options::View::Dump && options.picture.brightBackground)
        Fail("--bright-background goes with --png, --png-dir or the colours (a terminal, or --color)", kUsageError);
    if (!picture) {
        const char* pictureOnly = options.picture.nineDots                 ? "--nine"
                                  : options.picture.scale != 1              ? "--scale"
                                  : options.full                            ? "--full"
                                  : options.fontGiven                       ? "--font"
                                  : options.fromDump                        ? "--from-dump"
                                                                            : nullptr;
        if (pictureOnly != nullptr) Fail(std::string(pictureOnly) + " goes with --png OUT.png", kUsageError);
    }
    if (options.fromDump) {
        if (options.pngDir.empty() && options.files.size() != 1) Fail("--from-dump draws one screen dump, not " + std::to_string(options.files.size()) + " files", kUsageError);
        if (options.codes || options.trace || options.windowGiven)
            Fail("--from-dump draws a dump as it is: no --codes, --trace or --window", kUsageError);
    }
    if (options.png == "-" && options.trace) Fail("--trace and --png - would both write to standard output", kUsageError);
    if (options.codes) {
        for (const std::string& file : options.files)
            if (file == "-") Fail("--codes shows files, not standard input", kUsageError);
    }
    return options;
}

// An input opened for reading, or the end of the program with a message
// naming it. All are opened before any is shown.
struct Input {
    std::string name;
    int fd = -1;
};

Input OpenInput(const std::string& name) {
    if (name == "-") return {name, STDIN_FILENO};
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("Cannot read " + name + ": " + std::strerror(errno), kReadError);
    return {name, fd};
}

// Feeds an input to the interpreter a buffer at a time. Empty, or what
// went wrong reading it.
std::string Render(const Input& input, doorlayer::AnsiInterpreter& interpreter, std::span<char> buffer) {
    for (;;) {
        ssize_t got = ::read(input.fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            return input.name == "-" ? std::string("Cannot read standard input: ") + std::strerror(errno)
                                     : "Cannot read " + input.name + ": " + std::strerror(errno);
        }
        if (got == 0) return "";
        interpreter.Feed(std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
}

// The preview's keyboard: Enter, whenever the display waits for a key, and
// nothing otherwise (so no key stops or pauses the display).
class EnterAtEveryWait : public platform::KeySource {
public:
    void Waited() { waiting_ = true; }
    bool KeyWaiting() override { return waiting_; }
    uint8_t ReadKey() override {
        waiting_ = false;
        return '\r';
    }

private:
    bool waiting_ = false;
};

// The preview's clock: today's date and time, waits and delays that pass at
// once, and each wait answered by Enter.
class PreviewCallClock : public platform::PreviewClock {
public:
    explicit PreviewCallClock(EnterAtEveryWait& keys) : keys_(keys) {}
    platform::DosDateTime Now() override { return real_.Now(); }
    bool WaitReadable(std::span<const int> fds, int timeoutMs) override {
        keys_.Waited();
        return PreviewClock::WaitReadable(fds, timeoutMs);
    }

private:
    EnterAtEveryWait& keys_;
    platform::RealClock real_;
};

// The caller of the drop file, as the door takes it: graphics and minutes;
// with RA set, the caller's language from LANGUAGE.RA for its prompts.
void ReadCaller(const std::string& path) {
    constexpr uint8_t kShared = platform::mode::kRead | platform::mode::kDenyNone;
    platform::RecordFile file(doorlayer::ExitInfoRecord::kSize, 1);
    int error = file.Reset(path, kShared);
    if (error == 0) error = file.Read(doorlayer::state.files.ExitInfo.data());
    if (error != 0) Fail("Cannot read the drop file " + path + ": " + platform::DosErrorText(error), kReadError);
    file.Close();
    doorlayer::state.screen.AnsiGraphics = doorlayer::state.files.ExitInfo.HasAnsi();
    doorlayer::state.screen.AvatarGraphics = doorlayer::state.files.ExitInfo.HasAvatar();
    doorlayer::state.call.MinutesLeft = doorlayer::state.files.ExitInfo.TimeLeft();
    doorlayer::state.call.MinutesUsed = doorlayer::state.files.ExitInfo.TimeUsed();

    const char* ra = std::getenv("RA");
    if (ra == nullptr || *ra == '\0') return;
    doorlayer::state.files.SystemDir = common::ShortString(ra);
    doorlayer::state.files.SystemDir += '\\';
    platform::RecordFile languages(doorlayer::LanguageRecord::kSize);
    if (languages.Reset(doorlayer::state.files.SystemDir.str() + "LANGUAGE.RA", kShared) != 0) return;
    const unsigned wanted = doorlayer::state.files.ExitInfo.Language() == 0 ? 1 : doorlayer::state.files.ExitInfo.Language();
    doorlayer::LanguageRecord language;
    for (unsigned number = 1; languages.Read(language.data()) == 0; ++number) {
        if (number == wanted && language.Available()) {
            doorlayer::state.files.CallerLanguage = language;
            break;
        }
    }
    languages.Close();
}

platform::TextScreen* previewScreen = nullptr;
const Options* previewOptions = nullptr;
screenpng::Font font;

// The rows --full keeps as they scroll off the top of the screen.
struct ScrolledRows {
    std::vector<platform::Cell> cells;
    bool tooMany = false;
};
ScrolledRows scrolled;

void KeepScrolledRow(void* context, const platform::Cell* row) {
    auto* rows = static_cast<ScrolledRows*>(context);
    constexpr size_t kStride = platform::TextScreen::kMaxColumns;
    if (rows->cells.size() / kStride + platform::TextScreen::kRows >= static_cast<size_t>(screenpng::kMaxRows)) {
        rows->tooMany = true;
        return;
    }
    rows->cells.insert(rows->cells.end(), row, row + kStride);
}

// Writes the picture to a path (a temporary file renamed over it, so a
// picture is never seen half written). Empty, or what went wrong.
std::string WritePictureFile(const std::string& path, const std::string& png) {
    // A missing directory would read as a missing file: name it.
    std::string directory = path.substr(0, path.find_last_of('/') + 1);
    struct stat where {};
    if (!directory.empty() && ::stat(directory.c_str(), &where) != 0)
        return "Cannot write " + path + ": the directory " + directory + " does not exist";
    int error = platform::ReplaceFileContents(path, png, false);
    if (error != 0) return "Cannot write " + path + ": " + platform::DosErrorText(error);
    return "";
}

// Writes the picture to the path, or to standard output for "-".
void WritePicture(const Options& options, const std::string& png) {
    if (options.png == "-") {
        if (::isatty(STDOUT_FILENO)) Fail("--png - writes a picture to standard output, which is a terminal", kUsageError);
        if (std::fwrite(png.data(), 1, png.size(), stdout) != png.size() || std::fflush(stdout) != 0)
            Fail(std::string("Cannot write the picture to standard output: ") + std::strerror(errno), kReadError);
        return;
    }
    std::string error = WritePictureFile(options.png, png);
    if (!error.empty()) Fail(error, kReadError);
}

// The screen (with --full, the rows kept above it) as PNG bytes. Empty, or
// what went wrong.
std::string MakePicture(const Options& options, const platform::TextScreen& screen, std::string& png) {
    screenpng::CellPage page = screenpng::ScreenPage(screen);
    if (options.full) {
        if (scrolled.tooMany)
            return "the files make more than " + std::to_string(screenpng::kMaxRows) +
                   " rows, too many for one picture; leave out --full to draw the last screen";
        page.cells.insert(page.cells.begin(), scrolled.cells.begin(), scrolled.cells.end());
        screenpng::CropUnusedRows(page, options.picture);
    }
    // A text screen compresses to a few kB; the string grows by doubling past that.
    png.reserve(32 * 1024);
    std::string error = screenpng::EncodePng(page, font, options.picture, png);
    if (!error.empty()) return "Cannot draw the picture: " + error;
    return "";
}

void DrawScreen(const Options& options, const platform::TextScreen& screen) {
    std::string png;
    std::string error = MakePicture(options, screen, png);
    if (!error.empty()) Fail(error, kReadError);
    WritePicture(options, png);
}

void PrintScreenAndEnd() {
    if (!previewOptions->png.empty()) {
        DrawScreen(*previewOptions, *previewScreen);
    } else if (previewOptions->view == Options::View::Color) {
        const platform::VtPainter painter({.utf8 = true, .rows = nullptr, .minimumRows = 1});
        std::string lines = painter.Lines(*previewScreen, previewOptions->picture.brightBackground);
        std::fwrite(lines.data(), 1, lines.size(), stdout);
    } else {
        std::string dump = platform::ScreenDumpText(*previewScreen);
        std::fwrite(dump.data(), 1, dump.size(), stdout);
    }
    doorlayer::devices = {};
    platform::ExitProgram(0);
}

void LoadFont(const Options& options) {
    std::string error = screenpng::LoadConsoleFont(options.font, font);
    if (error.empty()) return;
    std::string hint = options.fontGiven ? "" : " (Debian: apt-get install console-data; or --font PATH)";
    Fail("Cannot use the font " + options.font + ": " + error + hint, kReadError);
}

// A screen dump read into screen. Empty, or what is wrong.
std::string ReadDump(const Input& input, platform::TextScreen& screen) {
    constexpr size_t kMaxDumpBytes = 64 * 1024;  // a dump is under 10 kB
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t got = ::read(input.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return "Cannot read " + input.name + ": " + std::strerror(errno);
        if (got == 0) break;
        text.append(chunk, static_cast<size_t>(got));
        if (text.size() > kMaxDumpBytes) return input.name + " is not a screen dump (too long)";
    }
    std::string error = screenpng::ReadScreenDump(text, screen);
    if (!error.empty()) return input.name + " is not a screen dump: " + error;
    return "";
}

// --from-dump: the dump's screen as it is.
void DrawDump(const Options& options, const Input& input) {
    platform::TextScreen screen;
    std::string error = ReadDump(input, screen);
    if (!error.empty()) Fail(error, kReadError);
    DrawScreen(options, screen);
    platform::ExitProgram(0);
}

// --png-dir: where each file's picture goes, DIR/NAME.png for NAME.ans.
// Two files of one name would overwrite each other's picture, and a picture
// must not replace the file it is drawn from: both are refused before any
// is drawn.
std::vector<std::string> PicturePaths(const Options& options) {
    namespace fs = std::filesystem;
    struct stat dir {};
    if (::stat(options.pngDir.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
        Fail("Cannot write pictures in " + options.pngDir + ": it is not a directory", kReadError);
    std::vector<std::string> paths;
    std::map<std::string, std::string> taken;  // picture -> the file it is of
    for (const std::string& file : options.files) {
        std::string name = fs::path(file).stem().string();
        if (name.empty() || name == "." || name == "..")
            Fail("--png-dir cannot name a picture after " + file, kUsageError);
        std::string path = (fs::path(options.pngDir) / (name + ".png")).string();
        auto [at, added] = taken.emplace(path, file);
        if (!added) Fail(file + " and " + at->second + " would both be drawn as " + path, kUsageError);
        struct stat in {}, out {};
        if (::stat(file.c_str(), &in) == 0 && ::stat(path.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
            in.st_ino == out.st_ino)
            Fail("the picture of " + file + " would replace the file itself", kUsageError);
        paths.push_back(path);
    }
    return paths;
}

// --png-dir: each file on a fresh screen, drawn and written. A file that
// cannot be read or drawn is named and skipped; the status is 1 if any was.
[[noreturn]] void DrawEach(const Options& options, const std::vector<std::string>& paths) {
    std::unique_ptr<char[]> buffer(new char[kReadBytes]);
    bool failed = false;
    for (size_t i = 0; i < options.files.size(); ++i) {
        const std::string& file = options.files[i];
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Say(stderr, "\xFE ERROR: Cannot read " + file + ": " + std::strerror(errno));
            failed = true;
            continue;
        }
        Input input{file, fd};
        platform::TextScreen screen;
        scrolled = {};
        std::string error;
        if (options.fromDump) {
            error = ReadDump(input, screen);
        } else {
            screen.SetWindow(1, options.top, platform::TextScreen::kMaxColumns, options.bottom);
            if (options.full) screen.SetScrolledOffRow(KeepScrolledRow, &scrolled);
            doorlayer::SilentSink sink(screen);
            doorlayer::AnsiInterpreter interpreter(sink);
            interpreter.Reset();
            error = Render(input, interpreter, std::span<char>(buffer.get(), kReadBytes));
        }
        ::close(fd);
        std::string png;
        if (error.empty()) error = MakePicture(options, screen, png);
        if (error.empty()) error = WritePictureFile(paths[i], png);
        if (!error.empty()) {
            Say(stderr, "\xFE ERROR: " + error);
            failed = true;
        }
    }
    platform::ExitProgram(failed ? kReadError : 0);
}

// One trace line a byte: offset in the input (re-fed pattern bytes are
// indented by their depth instead), the byte, the state it met, the action,
// and the state after it.
class TraceLines final : public doorlayer::InterpreterTracer {
public:
    void Byte(uint8_t c, doorlayer::InterpreterState from, const char* action, doorlayer::InterpreterState to,
              int depth) override {
        char where[16];
        if (depth == 0) {
            std::snprintf(where, sizeof where, "%08lX", static_cast<unsigned long>(offset_++));
        } else {
            std::snprintf(where, sizeof where, "%*s", 8, (std::string(static_cast<size_t>(depth), '+')).c_str());
        }
        char shown = (c > 32 && c < 127) ? static_cast<char>(c) : '.';
        std::printf("%s  %02X %c  %-15s %-20s -> %s\n", where, c, shown, doorlayer::InterpreterStateName(from),
                    action, doorlayer::InterpreterStateName(to));
    }

private:
    long offset_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options options = ParseArguments(argc, argv);
    if (!options.pngDir.empty()) {
        // The files are opened one at a time, so a gallery of any size needs
        // no more descriptors than one picture.
        std::vector<std::string> paths = PicturePaths(options);
        LoadFont(options);
        DrawEach(options, paths);
    }
    std::vector<Input> inputs;
    if (!options.codes) {
        for (const std::string& file : options.files) inputs.push_back(OpenInput(file));
    }
    previewOptions = &options;
    if (!options.png.empty()) LoadFont(options);
    if (options.fromDump) DrawDump(options, inputs.front());

    // A fresh screen; tunes are not heard and take no time in a preview.
    platform::TextScreen screen;
    screen.SetWindow(1, options.top, platform::TextScreen::kMaxColumns, options.bottom);
    previewScreen = &screen;
    if (options.full) screen.SetScrolledOffRow(KeepScrolledRow, &scrolled);
    TraceLines trace;
    EnterAtEveryWait keys;
    PreviewCallClock callClock(keys);
    if (options.codes) {
        // The door's own text display, on the door's local screen.
        doorlayer::devices.screen = &screen;
        doorlayer::devices.clock = &callClock;
        doorlayer::devices.speaker = nullptr;
        doorlayer::devices.localKeys = {&keys};
        doorlayer::StartDoorLayer();
        // No call behind the preview: its minutes are not counted down, and
        // ^K X ends the preview where it would end the call.
        doorlayer::state.call.MinuteCallback = doorlayer::NoMinuteCallback;
        doorlayer::state.call.TextCodeEndsCall = PrintScreenAndEnd;
        ReadCaller(options.exitInfo);
        doorlayer::ResetLocalInterpreter();
        doorlayer::ResetMusicPlayer();
        if (options.trace) doorlayer::state.screen.interpreter.SetTracer(&trace);
        for (const std::string& file : options.files) {
            if (!doorlayer::ShowTextFileAt(common::ShortString(file))) Fail("Cannot read " + file, kReadError);
        }
    } else {
        doorlayer::SilentSink sink(screen);
        doorlayer::AnsiInterpreter interpreter(sink);
        interpreter.Reset();
        if (options.trace) interpreter.SetTracer(&trace);
        std::unique_ptr<char[]> buffer(new char[kReadBytes]);
        for (const Input& input : inputs) {
            std::string error = Render(input, interpreter, std::span<char>(buffer.get(), kReadBytes));
            if (!error.empty()) Fail(error, kReadError);
        }
    }
    PrintScreenAndEnd();
}
