#include "doorlayer/screen/callerscreen.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/cp437.h"
#include "platform/exit.h"
#include "platform/terminal/consoletext.h"

namespace doorlayer {

namespace {

using platform::Line;
using platform::TerminalKind;

// Autowrap off: a cell in the last column never moves the terminal's cursor
// to the next row (the screen model wraps by itself).
constexpr char kTakeTerminal[] = "\x1b[?7l";
// Colours, autowrap and the cursor back to the terminal's normal state.
constexpr char kGiveTerminalBack[] = "\x1b[0m\x1b[?7h\x1b[?25h";

}  // namespace

std::optional<TerminalSetting> ParseTerminalSetting(std::string_view value) {
    std::string v;
    for (char c : value) v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v.empty() || v == "auto") return TerminalSetting::Auto;
    if (v == "cp437") return TerminalSetting::Cp437;
    if (v == "utf8" || v == "utf-8") return TerminalSetting::Utf8;
    return std::nullopt;
}

TerminalKind ChooseTerminalKind(const TerminalFacts& facts) {
    switch (facts.setting) {
        case TerminalSetting::Cp437: return TerminalKind::Cp437;
        case TerminalSetting::Utf8: return TerminalKind::Utf8;
        case TerminalSetting::Auto: break;
    }
    if (facts.stdioLine) {
        if (!facts.stdioIsTerminal || !facts.localeUtf8) return TerminalKind::Cp437;
        return platform::KindForTerminalType(facts.term);
    }
    return platform::KindForTerminalType(facts.terminalType);
}

int Utf8Keys::Take(uint8_t byte) {
    if (byte < 0x80) {
        have_ = 0;  // a broken sequence before it is dropped
        return byte;
    }
    if (byte >= 0xC0) {  // a lead byte starts a character, dropping one cut short
        have_ = 0;
        need_ = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : byte < 0xF8 ? 4 : 0;
        if (need_ == 0) return -1;
    } else if (have_ == 0) {
        return -1;  // a stray continuation byte
    }
    pending_[have_++] = static_cast<char>(byte);
    if (have_ < need_) return -1;
    char32_t code = 0;
    const size_t length = common::DecodeUtf8(std::string_view(pending_, have_), 0, &code);
    have_ = 0;
    if (length == 0) return -1;  // overlong, a surrogate or past Unicode
    // Glyphs of control codes are not the control keys; -1 is no code at all.
    const int cp437 = common::UnicodeToCp437(code);
    return cp437 < 0x80 ? -1 : cp437;
}

int CallerRowsShown(const platform::TextScreen& screen, int terminalRows,
                    std::array<int, platform::TextScreen::kRows>& rows) {
    const int count = std::min(terminalRows, platform::TextScreen::kRows);
    if (count < 1) return 0;
    const int top = screen.CursorRow() < count ? 0 : screen.CursorRow() - count + 1;
    for (int i = 0; i < count; ++i) rows[static_cast<size_t>(i)] = top + i;
    return count;
}

CallerTerminalLine::CallerTerminalLine(std::unique_ptr<Line> inner, TerminalFacts facts, platform::Clock* clock)
    : inner_(std::move(inner)),
      facts_(std::move(facts)),
      clock_(clock),
      painter_(platform::VtPainter::Options{true, CallerRowsShown, 1}) {}

CallerTerminalLine::~CallerTerminalLine() {
    if (restorer_ != 0) platform::RemoveExitRestorer(restorer_);
}

uint8_t CallerTerminalLine::Start() {
    const uint8_t highest = inner_->Start();
    if (highest == 0) return 0;
    facts_.terminalType = inner_->TerminalType();
    kind_ = ChooseTerminalKind(facts_);
    if (Utf8() && !started_) {
        started_ = true;
        status_ = kCarrierDetect;
        // At the end of the door the caller gets the last picture, before
        // the line lets go of what it buffers (its own restorer, registered
        // before this one, runs after it).
        restorer_ = platform::AddExitRestorer([this] { Release(); });
    }
    return highest;
}

void CallerTerminalLine::SendToCaller(const std::string& bytes) {
    unsent_ += bytes;
    if (unsent_.empty()) return;
    // A send comes back early when a key ends its wait for room: the rest
    // of the picture waits here, and the door serves the key first.
    const auto* data = reinterpret_cast<const uint8_t*>(unsent_.data());
    size_t at = 0;
    while (at < unsent_.size() && (status_ & kCarrierDetect) != 0) {
        at += inner_->SendRun(data + at, unsent_.size() - at, status_);
        if (at < unsent_.size() && inner_->SendCut()) {
            pictureCut_ = true;
            unsent_.erase(0, at);
            return;
        }
    }
    unsent_.clear();
}

void CallerTerminalLine::Paint() {
    if (!Utf8() || released_) return;
    unsigned columns = kDefaultColumns, rows = kDefaultRows;
    if (!inner_->WindowSize(columns, rows) || columns == 0 || rows == 0) {
        columns = kDefaultColumns;
        rows = kDefaultRows;
    }
    const bool take = !painter_.Valid() && !painter_.NoticeShown();
    std::string frame =
        painter_.Frame(screen_, static_cast<int>(std::min(rows, 1000u)), static_cast<int>(std::min(columns, 1000u)));
    if (take) frame.insert(0, kTakeTerminal);
    pending_ = 0;
    if (clock_ != nullptr) lastPaintMs_ = clock_->Milliseconds();
    SendToCaller(frame);
}

uint16_t CallerTerminalLine::Send(uint8_t byte) {
    if (!Utf8()) return inner_->Send(byte);
    uint16_t status = 0;
    SendRun(&byte, 1, status);
    return status;
}

size_t CallerTerminalLine::SendRun(const uint8_t* data, size_t size, uint16_t& status) {
    if (!Utf8()) return inner_->SendRun(data, size, status);
    pictureCut_ = false;
    if (size == 0) {
        status = status_;
        return 0;
    }
    // A line without a carrier takes one byte, as the driver's send does.
    if ((status_ & kCarrierDetect) == 0) size = 1;
    interpreter_.Feed(std::string_view(reinterpret_cast<const char*>(data), size));
    pending_ += size;
    if (pending_ >= kFrameBytes && (pending_ >= kMaxFrameBytes || FrameDue())) Paint();
    status = status_;
    return size;
}

bool CallerTerminalLine::FrameDue() const {
    return clock_ == nullptr || clock_->Milliseconds() - lastPaintMs_ >= kFrameIntervalMs;
}

uint16_t CallerTerminalLine::TakeKeys() {
    uint16_t status = inner_->Status();
    while (keysHead_ == keys_.size() && (status & kDataWaiting) != 0) {
        const int key = decoder_.Take(inner_->Receive());
        if (key >= 0) {
            if (keysHead_ == keys_.size()) keys_.clear(), keysHead_ = 0;
            keys_ += static_cast<char>(key);
        }
        status = inner_->Status();
    }
    return status;
}

uint8_t CallerTerminalLine::Receive() {
    if (!Utf8()) return inner_->Receive();
    if (keysHead_ == keys_.size()) TakeKeys();
    if (keysHead_ == keys_.size()) return 0;
    return static_cast<uint8_t>(keys_[keysHead_++]);
}

uint16_t CallerTerminalLine::Status() {
    if (!Utf8()) return inner_->Status();
    uint16_t status = TakeKeys();
    // The door looks at the line while it works: what it has drawn goes out
    // now and then, so the caller is never far behind.
    if (pending_ > 0 && FrameDue()) {
        Paint();
        // The line's state now, not the paint's remembered answer: the line
        // pushes out what it can of the picture on the way.
        status = static_cast<uint16_t>((status & ~kCarrierDetect) | (inner_->StatusNow() & kCarrierDetect));
    }
    status = static_cast<uint16_t>(status & ~kDataWaiting);
    if (keysHead_ < keys_.size()) status |= kDataWaiting;
    return status;
}

void CallerTerminalLine::Release() {
    if (!Utf8() || released_) return;
    Paint();
    SendToCaller(kGiveTerminalBack);
    released_ = true;
}

void CallerTerminalLine::Stop() {
    Release();
    inner_->Drain();
    inner_->Stop();
}

void CallerTerminalLine::SetDtr(bool raise) {
    // Lowering DTR hangs up: the caller sees the last picture first.
    if (!raise && Utf8()) {
        Paint();
        inner_->Drain();
    }
    inner_->SetDtr(raise);
}

void CallerTerminalLine::PurgeOutput() {
    inner_->PurgeOutput();
    if (!Utf8()) return;
    unsent_.clear();
    // Part of a picture may have been thrown away: the next one draws all.
    painter_.Invalidate();
    pending_ = std::max<size_t>(pending_, 1);
}

void CallerTerminalLine::Drain() {
    if (Utf8()) Paint();
    inner_->Drain();
}

void CallerTerminalLine::Push() {
    pictureCut_ = false;
    if (Utf8() && (pending_ > 0 || !unsent_.empty())) Paint();
    inner_->Push();
}

bool CallerTerminalLine::DrainUntil(std::span<const int> wake, int timeoutMs) {
    if (Utf8()) Paint();
    return inner_->DrainUntil(wake, timeoutMs);
}

std::unique_ptr<Line> WithCallerTerminal(std::unique_ptr<Line> line, bool lineUsesStdio, platform::Clock* clock,
                                         std::string* error) {
    const char* value = std::getenv("DOOR_TERMINAL");
    std::optional<TerminalSetting> setting = ParseTerminalSetting(value != nullptr ? value : "");
    if (!setting) {
        if (error != nullptr)
            *error = "DOOR_TERMINAL=" + platform::ConsoleSafeText(value) + ": not cp437, utf8 or auto; auto is used";
        setting = TerminalSetting::Auto;
    }
    if (*setting == TerminalSetting::Cp437) return line;
    TerminalFacts facts;
    facts.setting = *setting;
    facts.stdioLine = lineUsesStdio;
    facts.stdioIsTerminal = lineUsesStdio && isatty(STDOUT_FILENO) != 0;
    if (const char* term = std::getenv("TERM")) facts.term = term;
    facts.localeUtf8 = platform::LocaleIsUtf8();
    return std::make_unique<CallerTerminalLine>(std::move(line), std::move(facts), clock);
}

}  // namespace doorlayer
