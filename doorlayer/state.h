// The door layer's state, in one place: what it keeps from one call of its
// operations to the next, grouped by unit. StartDoorLayer gives all of it
// its start values (DoorState::Reset), so a second start in one process
// begins as the first did. The devices (devices.h) are not part of it: the
// door installs them before the start.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/records.h"
#include "common/shortstring.h"
#include "doorlayer/call/callclock.h"
#include "doorlayer/call/hotkeys.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/files/systemfiles.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/screen/music.h"
#include "doorlayer/screen/screensave.h"
#include "doorlayer/screen/statusbar.h"
#include "platform/terminal/screen.h"

namespace doorlayer {

// The call, its clock and the sysop's keys.
struct CallState {
    // The reading of the last poll.
    ClockTime Now;
    // Its hundredths, so that waits end on the second.
    uint8_t nowHundredths = 0;
    // The minute for which the tick last ran; 666 before the first poll.
    uint16_t TickMinute = 666;
    // Run once for every minute passed; MinuteTick once the door layer starts.
    void (*MinuteCallback)() = NoMinuteCallback;
    // Set while the catch-up runs ticks: a poll inside a tick's notice only
    // reads the time.
    bool ticking = false;
    // Minutes the caller has left, and has used today.
    int16_t MinutesLeft = 60;
    int16_t MinutesUsed = 0;
    // True while the sysop's shell runs: no minutes are counted.
    bool TimeFrozen = false;
    // The next five-second refresh of the status bar's time fields.
    ClockTime RefreshDeadline;

    // LocalMode as the call has it, for each dialog that has switched it on
    // for its edit (innermost last).
    std::vector<bool> callModes;
    // The interpreter's saved cursor as each dialog stored it (innermost last).
    struct HeldCursor {
        uint16_t column, row;
    };
    std::vector<HeldCursor> heldCursors;
    // A lockout is under way: however the call ends now, the drop file gets
    // security level 0.
    bool lockingOut = false;
    // Bytes the caller must get last (SetClosingBytes).
    common::ShortString closingBytes;
    // Set while the output path ends the call, so that anything the ending
    // writes does not end it once more.
    bool endingCall = false;
    // A local key that output read while it waited for room (not an
    // extended one): the next key read takes it. -1: none.
    int heldLocalKey = -1;
    // Set while output serves the sysop's keys, so that what they write
    // does not serve them again.
    bool servingOutputKeys = false;
    // What a text code that ends the call does (TerminateCall).
    void (*TextCodeEndsCall)() = TerminateCall;
};

// The serial port.
struct PortState {
    // No modem line: every write to both goes to the local screen only. True
    // at program start and for a local call.
    bool LocalMode = true;
    // Port number counted from 0 (ComPort of MODEM.RA minus 1).
    uint8_t PortNumber = 0;
    // How many times the door has asked the line for its status: a send's
    // answer is the line's state only while no question came after it.
    uint32_t statusQuestions = 0;
};

// The local screen: its interpreter, the saved screens, the music player,
// the local view, the status bar and the colour codes.
struct ScreenState {
    // The local screen's interpreter, over the local sink; its saved
    // position is SavedColumn and SavedRow (ESC "[s").
    AnsiInterpreter interpreter{localSink};
    uint16_t VideoSegment = kColourSegment;
    // The screens SaveScreen keeps, innermost last, with the retrace setting
    // each save and restore use. Here the retrace wait has no visible effect;
    // the setting is carried as designed.
    struct SavedScreen {
        std::unique_ptr<std::array<uint8_t, platform::TextScreen::kSaveBytes>> bytes;
        bool retraceWait = false;
    };
    std::vector<SavedScreen> savedScreens;
    MusicSettings music;
    // The caller has gone during the tune being played: the rest is skipped.
    bool tuneStopped = false;

    // The last picture the local view was given.
    uint64_t lastPresentMs = 0;
    uint64_t lastPresentGeneration = UINT64_MAX;
    unsigned lastPresentResizes = 0;

    uint8_t StatusPage = statuspage::kNone;
    uint16_t NodeNumber = 1;
    common::ShortString BannerLine1;
    common::ShortString BannerLine2;
    // Dialogs that hold the saved cursor: the bar saves and restores the
    // cursor itself meanwhile (heldRow, heldColumn, screen coordinates from 0).
    int CursorHolds = 0;
    int heldRow = 0, heldColumn = 0;
    // The local screen's colour when the bar was opened.
    uint8_t savedAttribute = 0x07;

    // The caller's graphics, from the drop file.
    bool AnsiGraphics = true;
    bool AvatarGraphics = false;
    // The local screen's colour when SaveLocalColour last ran.
    uint8_t SavedForeground = 0;
    uint8_t SavedBackground = 0;
};

// The BBS's system files and the drop file.
struct FilesState {
    // The BBS configuration, read at start-up and kept for the whole run.
    // After ReadSystemFiles, UserbasePath, TextFilesPath and SystemPath end
    // in "\".
    common::ConfigRecord Config;
    // MODEM.RA as read at start-up.
    ModemRecord Modem;
    // The BBS system directory, from RA, ending in a backslash.
    common::ShortString SystemDir;
    // The paging status read from PAGESTAT.RA (0 when the file is missing).
    int16_t PagingStatus = 0;
    // BEL and ANSI music are silent (outside the paging hours).
    bool QuietBell = false;
    // The sysop can be paged now: the status bar shows "(PAGE ON)".
    bool SysopAvailable = true;
    // The local screen shows no colours: the local interpreter ignores
    // colour changes. Off until ReadSystemFiles finds it set in CONFIG.RA.
    bool MonochromeLocal = false;

    ExitInfoRecord ExitInfo;
    LanguageRecord CallerLanguage;
    common::ShortString TextFileDir;
    uint8_t ExitCode = 0;
};

struct DoorState {
    CallState call;
    PortState port;
    ScreenState screen;
    FilesState files;

    constexpr DoorState() = default;
    DoorState(const DoorState&) = delete;
    DoorState& operator=(const DoorState&) = delete;

    // Every unit's start values. The interpreter's tracer, a tool's hook like
    // the devices, is kept.
    void Reset() {
        InterpreterTracer* const tracer = screen.interpreter.Tracer();
        call = CallState{};
        port = PortState{};
        screen = ScreenState{};
        files = FilesState{};
        screen.interpreter.SetTracer(tracer);
    }
};

// Constant-initialized: its start values are in the program's image, set
// before any code runs.
constinit inline DoorState state;

}  // namespace doorlayer
