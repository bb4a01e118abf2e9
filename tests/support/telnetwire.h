// What a telnet caller makes of the bytes on the wire: the data, with every
// doubled 255 made one and every command, negotiation and subnegotiation
// taken out (counted apart), and whether the stream ended inside a command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

struct TelnetWire {
    std::string data;
    size_t negotiations = 0;     // WILL, WONT, DO, DONT with their option
    size_t otherCommands = 0;    // any other IAC command, subnegotiations
    bool endsInsideCommand = false;
};

inline TelnetWire DecodeTelnetWire(std::string_view wire) {
    constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
    TelnetWire out;
    size_t i = 0;
    const auto at = [&](size_t k) { return static_cast<uint8_t>(wire[k]); };
    while (i < wire.size()) {
        if (at(i) != kIac) {
            out.data += wire[i++];
            continue;
        }
        if (i + 1 >= wire.size()) {
            out.endsInsideCommand = true;
            break;
        }
        const uint8_t command = at(i + 1);
        if (command == kIac) {
            out.data += '\xff';
            i += 2;
        } else if (command >= kWill && command <= kDont) {
            if (i + 2 >= wire.size()) {
                out.endsInsideCommand = true;
                break;
            }
            ++out.negotiations;
            i += 3;
        } else if (command == kSb) {
            size_t k = i + 2;
            while (k + 1 < wire.size() && !(at(k) == kIac && at(k + 1) == kSe)) k += at(k) == kIac ? 2 : 1;
            if (k + 1 >= wire.size()) {
                out.endsInsideCommand = true;
                break;
            }
            ++out.otherCommands;
            i = k + 2;
        } else {
            ++out.otherCommands;
            i += 2;
        }
    }
    return out;
}

}  // namespace testsupport
