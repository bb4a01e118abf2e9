#include "doorlayer/screen/colours.h"

#include "common/strings.h"
#include "doorlayer/devices.h"
#include "doorlayer/line/output.h"
#include "doorlayer/state.h"

namespace doorlayer {

namespace {

// ANSI runs black, red, green, yellow, blue, magenta, cyan, white: the PC's
// blue and red bits are swapped.
constexpr char kAnsiForeground[16][6] = {
    "0;30;", "0;34;", "0;32;", "0;36;", "0;31;", "0;35;", "0;33;", "0;37;",
    "1;30;", "1;34;", "1;32;", "1;36;", "1;31;", "1;35;", "1;33;", "1;37;",
};
constexpr char kAnsiBackground[8][4] = {"40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m"};

// A one-character text as a number: 0..9 for a digit, 0 for anything else.
uint8_t DigitValue(char c) {
    char text[2] = {c, 0};
    return static_cast<uint8_t>(common::TextToNumber(common::ShortString(text)));
}

}  // namespace

void StartColours() {
    state.screen.AnsiGraphics = true;
    state.screen.AvatarGraphics = false;
}

common::ShortString ColourCode(uint8_t foreground, uint8_t background) {
    // Callers keep to the ranges; masking keeps a stray value inside the tables.
    foreground &= 15;
    background &= 7;
    common::ShortString code;
    if (state.screen.AvatarGraphics) {
        code += '\x16';
        code += '\x01';
        code += static_cast<char>(background * 16 + foreground);
    } else if (state.screen.AnsiGraphics) {
        code += '\x1b';
        code += '[';
        code += kAnsiForeground[foreground];
        code += kAnsiBackground[background];
    }
    return code;
}

common::ShortString HexColourCode(char foreground, char background) {
    uint8_t fg = (foreground >= 'A' && foreground <= 'F') ? static_cast<uint8_t>(foreground - 'A' + 10)
                                                          : DigitValue(foreground);
    uint8_t bg;
    if (background == '8')
        bg = 0;
    else if (background == '9')
        bg = 1;
    else if (background >= 'A' && background <= 'F')
        bg = static_cast<uint8_t>(background - 'A' + 2);
    else
        bg = DigitValue(background);
    // A digit 8 or 9 cannot reach here as a background; any other value above
    // 7 is not a colour, so it is cut to the background's three bits.
    return ColourCode(fg & 15, bg & 7);
}

common::ShortString AttributeColourCode(uint8_t attribute) {
    return ColourCode(attribute & 15, (attribute >> 4) & 7);
}

void SaveLocalColour() {
    uint8_t attribute = devices.screen ? devices.screen->TextAttr() : 0x07;
    state.screen.SavedForeground = attribute & 15;
    state.screen.SavedBackground = (attribute & 112) >> 4;
}

void DefaultColour() { WriteBoth(AttributeColourCode(3)); }

}  // namespace doorlayer
