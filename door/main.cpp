// Trivolozenda: the fact-sheet door. The BBS starts it in the node
// directory that holds EXITINFO.BBS, with RA naming the system directory.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "door/flow.h"
#include "doorlayer/call/callclock.h"
#include "doorlayer/screen/callerscreen.h"
#include "doorlayer/devices.h"
#include "doorlayer/line/port.h"
#include "platform/commandline.h"
#include "platform/terminal/consoletext.h"
#include "platform/line/linefactory.h"
#include "platform/exit.h"
#include "platform/clock/realclock.h"
#include "platform/terminal/renderer.h"
#include "platform/terminal/screen.h"
#include "platform/sound/speakers.h"
#include "platform/terminal/terminalkeys.h"
#include "platform/watch/watchserver.h"
#include "doorlayer/state.h"

namespace {

const platform::ProgramInfo kInfo{"trivolozenda", "1.0",
    "Usage: trivolozenda\n"
    "The fact-sheet door. The BBS starts it for a caller, in the node directory that holds\n"
    "EXITINFO.BBS, with RA set; it takes no parameters. It shows the caller two pages of\n"
    "facts about the BBS, on the caller's line and on the local screen with the sysop's\n"
    "status bar and hot keys, and writes EXITINFO.BBS back at the end.\n"
    "\n"
    "Files: reads $RA/CONFIG.RA, $RA/MODEM.RA, $RA/PAGESTAT.RA, $RA/LANGUAGE.RA and the\n"
    "language's prompt file, USERS.BBS in the configured userbase directory and the text\n"
    "files it shows; reads and rewrites ./EXITINFO.BBS.\n"
    "Environment:\n"
    "  RA                           the BBS system directory\n"
    "  DOS_DRIVE_C ... DOS_DRIVE_Z  a drive letter's directory, for the DOS paths in the files\n"
    "  DOOR_SCREEN                  terminal or headless (default: terminal on a terminal)\n"
    "  DOOR_SCREEN_DUMP=PATH        write the local screen to PATH at every key wait and exit\n"
    "  DOOR_KEYS=PATH               a FIFO or file of PC key bytes, a second local keyboard\n"
    "  DOOR_SPEAKER                 off (default), wav:PATH or pcspkr\n"
    "  DOOR_LINE                    the caller's line on a remote call: telnet:N or socket:N (a\n"
    "                               connected socket on descriptor N, telnet or raw bytes),\n"
    "                               tty:DEVICE (a serial device), stdio (standard input and\n"
    "                               output), door32 (DOOR32.SYS here names it); unset: the\n"
    "                               serial port of MODEM.RA, /dev/ttyS<ComPort-1>\n"
    "  DOOR_TERMINAL                cp437 (the bytes as they are), utf8 (a UTF-8 VT terminal sees\n"
    "                               what a code page 437 terminal sees) or auto (default: telnet\n"
    "                               by the terminal type, stdio by TERM and the locale, else cp437)\n"
    "  LC_ALL, LC_CTYPE, LANG       the terminal's character set\n"
    "  DOOR_WATCH=off               no doorwatch.sock in the node directory (no doorwatch)\n"
    "  COMSPEC, SHELL               the sysop's shell (Alt-J); else /bin/sh\n"
    "Local keys: F1-F10 the status bar's pages, cursor up/down a minute more or less, Alt-H\n"
    "hang up, Alt-R back to the BBS, Alt-S security level, Alt-L lockout, Alt-N sysop next,\n"
    "Alt-J shell. doorwatch NODE-DIR shows the screen and sends these keys from elsewhere.\n"
    "Exit status (read by the BBS): 0 the call ended (also a missing RA, CONFIG.RA or\n"
    "MODEM.RA, or no serial driver); 1 EXITINFO.BBS could not be read or written; N a\n"
    "run-time error N (2 file not found, 5 access denied, 100 a record cut short, 103 a\n"
    "file used that did not open, as a missing USERS.BBS).\n"
    "  trivolozenda --help, -h, /?   this text        trivolozenda --version   the version\n"};

// The devices live for the whole run; ExitProgram never returns here.
struct DoorDevices {
    platform::TextScreen screen;
    platform::RealClock clock;
    std::unique_ptr<platform::ScreenRenderer> renderer;
    std::unique_ptr<platform::Speaker> speaker;
    std::unique_ptr<platform::TerminalConsole> console;
    std::unique_ptr<platform::WatchServer> watch;
    platform::LocalKeyboards keyboards;
    std::unique_ptr<platform::Line> line;
};

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A set-up failure of our own settings: one console line, then the end
// with the door's exit code for start-up failures.
// The text may repeat a setting: its control bytes are made visible.
[[noreturn]] void SetUpFailure(const std::string& text) {
    platform::ConsoleWriteSafeLine("\xFE ERROR: ", text);
    platform::ExitProgram(0);
}

// A setting that could not be followed, on standard error, made safe as above.
void SettingNotice(const std::string& text) {
    std::fprintf(stderr, "%s\n", (platform::ConsoleEncode("\xFE ") + platform::ConsoleSafeText(text)).c_str());
    std::fflush(stderr);
}

void SetUpDevices(DoorDevices& d) {
    doorlayer::devices.screen = &d.screen;
    doorlayer::devices.clock = &d.clock;
    // A hang-up cuts a tune's or a pause's delays short, so the call ends within a second.
    d.clock.SetStopCheck([] { return doorlayer::HangupSignalled(); });

    const bool lineUsesStdio = Environment("DOOR_LINE") == "stdio";
    // Standard output is the caller then: the console's lines go to standard error.
    if (lineUsesStdio) platform::ConsoleToStandardError();
    std::string error;
    d.renderer = platform::MakeRenderer(lineUsesStdio, &error);
    if (!d.renderer) SetUpFailure(error.empty() ? "DOOR_SCREEN not understood" : error);
    // A setting that could not be followed leaves the screen headless; say so.
    if (!error.empty()) SettingNotice(error);
    doorlayer::devices.renderer = d.renderer.get();

    // A speaker that cannot be had is silent; the reason goes to standard error.
    std::string speakerError;
    d.speaker = platform::MakeSpeaker(d.clock, &speakerError);
    if (!speakerError.empty()) SettingNotice(speakerError);
    doorlayer::devices.speaker = d.speaker.get();

    d.keyboards = platform::OpenLocalKeyboards(lineUsesStdio);
    if (!d.keyboards.error.empty()) SetUpFailure(d.keyboards.error);
    for (auto& keys : d.keyboards.sources) doorlayer::devices.localKeys.push_back(keys.get());

    // A screen on a terminal is the sysop's console: the shell gets it, and
    // a stop signal gives it back until SIGCONT.
    auto* terminal = dynamic_cast<platform::TerminalRenderer*>(d.renderer.get());
    if (terminal) {
        d.console = std::make_unique<platform::TerminalConsole>(*terminal, d.keyboards.terminal);
        doorlayer::devices.console = d.console.get();
    }
    platform::InstallStopSignals(terminal, d.keyboards.terminal);

    // The sysop's watchers (doorwatch) see the screen and type local keys
    // through a socket in the node directory, unless DOOR_WATCH=off.
    if (Environment("DOOR_WATCH") != "off") {
        std::string watchError;
        d.watch = platform::WatchServer::Open(d.screen, &watchError);
        if (d.watch) {
            doorlayer::devices.localKeys.push_back(d.watch.get());
            doorlayer::devices.watch = d.watch.get();
            d.watch->SetMinutesLeft([] { return int(doorlayer::state.call.MinutesLeft); });
        } else if (!watchError.empty()) {
            SettingNotice(watchError);
        }
    }

    // The last picture of the screen, for whoever watches the dump.
    if (const std::string dump = Environment("DOOR_SCREEN_DUMP"); !dump.empty()) {
        platform::AddExitRestorer([dump] { platform::WriteScreenDump(*doorlayer::devices.screen, dump); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: --help and --version answer and end.
    platform::AnswerHelpAndVersion(argc, argv, kInfo);
    // Step 1 of the start-up: the console (screen, keyboards, clock).
    // The signals first: a crash restores the terminal as it is now.
    doorlayer::InstallHangupSignals();
    static DoorDevices devices;
    SetUpDevices(devices);
    // The caller's line from DOOR_LINE; it opens when the port starts on a
    // remote call, and its waits end at a hang-up signal.
    const platform::LineSpec lineSpec = platform::LineSpecFromEnvironment();
    devices.line =
        platform::MakeLine(lineSpec, doorlayer::HangupDescriptor(), [] { return unsigned(doorlayer::state.port.PortNumber); });
    doorlayer::devices.unusedLineNotice = platform::UnusedLineNotice(lineSpec);
    // Below everything the door decides: the caller's terminal kind (DOOR_TERMINAL).
    std::string terminalError;
    devices.line = doorlayer::WithCallerTerminal(std::move(devices.line), lineSpec.kind == platform::LineSpec::Kind::Stdio,
                                                 &devices.clock, &terminalError);
    if (!terminalError.empty()) std::fprintf(stderr, "%s\n", platform::ConsoleEncode("\xFE " + terminalError).c_str());
    devices.line->UseClock(devices.clock);
    doorlayer::devices.line = devices.line.get();
    door::RunDoor();
}
