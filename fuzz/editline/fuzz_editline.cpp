// Random keys into the prompt editor, on the door layer with fake devices.
// The first byte picks the keyboard (the sysop's, where 0 starts an extended
// key for the hot keys, or the caller's line, through the caller filter) and
// the length of the initial text, taken from the bytes after the second; the
// second byte is the maximum length; the rest are the keys, and three CRs
// end the prompt whatever the keys left open. The edit must end without
// ending the call, with the text the editing rules give (never longer than
// the maximum, unless the initial text already was), and on a remote call
// the caller must see the initial text, every echo and the line end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/records.h"
#include "common/shortstring.h"
#include "doorlayer/call/callclock.h"
#include "doorlayer/devices.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/line/input.h"
#include "doorlayer/layer.h"
#include "doorlayer/line/port.h"
#include "doorlayer/files/systemfiles.h"
#include "platform/exit.h"
#include "platform/terminal/screen.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakeline.h"
#include "tests/support/scriptedkeys.h"
#include "doorlayer/state.h"

namespace {

constexpr size_t kMaxKeys = 2048;
constexpr char kBackspace = 8, kReturn = 13, kDelete = 127;

[[noreturn]] void Broken(const char* what, const std::string& got, const std::string& expected) {
    std::fprintf(stderr, "%s\n  got      (%zu):", what, got.size());
    for (unsigned char c : got) std::fprintf(stderr, " %02X", c);
    std::fprintf(stderr, "\n  expected (%zu):", expected.size());
    for (unsigned char c : expected) std::fprintf(stderr, " %02X", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

// The sysop's keys with every code the hot keys will read made one of the
// keys that only redraw the bar, change the time or do nothing (F1-F10,
// cursor keys, Ctrl-@): the fuzzer edits a prompt, it does not hang up,
// lock out or start a shell. A 0 is an extended key: its code is the next
// byte, and the key after it goes to the hot keys too.
std::string HarmlessHotKeys(std::string_view keys) {
    static constexpr uint8_t kHarmless[16] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42,
                                              0x43, 0x44, 0x48, 0x50, 0x47, 0x4B, 0x4D, 0x03};
    std::string out(keys);
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\0') continue;
        for (size_t k = i + 1; k <= i + 2 && k < out.size(); ++k)
            out[k] = static_cast<char>(kHarmless[static_cast<uint8_t>(out[k]) % 16]);
        i += 2;
    }
    return out;
}

// The characters the prompt gets from the keys, as the key loop takes them:
// on the sysop's keyboard a 0 and the byte after it are an extended key for
// the hot keys, and the key after that goes to them too; the caller's
// characters pass the caller filter.
std::string Characters(std::string_view keys, bool remote) {
    std::string out;
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto c = static_cast<uint8_t>(keys[i]);
        if (remote) {
            out += static_cast<char>(doorlayer::FilterCallerKey(c));
        } else if (c == 0) {
            i += 2;  // the scan code, and the key the extra hot-key call takes
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct Edit {
    std::string text;
    std::string echo;
};

// The editing rules: CR ends, BS and DEL drop the last character, any other
// character is added while the text is shorter than the maximum.
Edit Expected(const std::string& initial, std::string_view characters, int maxLength) {
    Edit e{initial, initial};
    for (char c : characters) {
        if (c == kReturn) break;
        if ((c == kBackspace || c == kDelete) && !e.text.empty()) {
            e.text.pop_back();
            e.echo += "\b \b";
        } else if (static_cast<int>(e.text.size()) < maxLength && c != kBackspace && c != kDelete) {
            e.text += c;
            e.echo += c;
        }
    }
    e.echo += "\n\r";
    return e;
}

platform::TextScreen screen;
platform::FakeClock fakeClock;
platform::ScriptedKeys localKeys;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool remote = (data[0] & 1) != 0;
    const int maxLength = data[1];
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string initial(rest.substr(0, std::min<size_t>(data[0] >> 1, rest.size())));
    rest.remove_prefix(initial.size());
    const std::string_view fuzzed = rest.substr(0, std::min(rest.size(), kMaxKeys));
    // Three CRs end the prompt whatever the keys left open.
    const std::string typed = std::string(fuzzed) + "\r\r\r";
    const std::string keys = remote ? typed : HarmlessHotKeys(typed);

    // A fresh door layer on fake devices: a call with time to spare and no
    // inactivity time-out within reach.
    screen = platform::TextScreen();
    fakeClock = platform::FakeClock();
    localKeys = platform::ScriptedKeys();
    platform::FakeLine line;
    doorlayer::devices = doorlayer::Devices{};
    doorlayer::devices.screen = &screen;
    doorlayer::devices.clock = &fakeClock;
    doorlayer::devices.localKeys = {&localKeys};
    doorlayer::StartDoorLayer();
    doorlayer::state.files.Config.SetInactivityTimeout(300);
    doorlayer::devices.line = &line;
    doorlayer::SetHangupSignalled(false);
    platform::SetExitInterceptor([](int code) {
        std::fprintf(stderr, "the prompt ended the call (exit code %d)\n", code);
        std::abort();
    });
    if (remote) {
        doorlayer::state.files.Modem.SetComPort(1);
        doorlayer::StartPort(2400);
        line.ClearSent();
        line.Push(keys);
    } else {
        localKeys.Push(keys);
    }
    doorlayer::state.call.MinutesLeft = 20000;

    const common::ShortString result = doorlayer::EditLine(common::ShortString(initial), static_cast<int16_t>(maxLength));

    const Edit expected = Expected(initial, Characters(keys, remote), maxLength);
    if (result.str() != expected.text) Broken("the edited text is wrong", result.str(), expected.text);
    if (result.size() > std::max<size_t>(initial.size(), static_cast<size_t>(maxLength)))
        Broken("the text is longer than the maximum", result.str(), expected.text);
    if (remote && line.Sent() != expected.echo) Broken("the caller saw the wrong echo", line.Sent(), expected.echo);

    platform::SetExitInterceptor(nullptr);
    doorlayer::devices.line = nullptr;
    doorlayer::state.port.LocalMode = true;
    doorlayer::devices = doorlayer::Devices{};
    return 0;
}
