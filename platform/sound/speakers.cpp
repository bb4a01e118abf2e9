/*
 * Turns tone calls into samples in a WAV file or into events for the kernel's speaker device, as
 * DOOR_SPEAKER chooses. The WAV speaker works backwards in time: a call first writes the span
 * since the previous call with the tone that was on, then takes over the new tone. The PC speaker
 * sends each change at once. Both register an exit restorer, so the file is finished or the tone
 * silenced when the door ends early.
 */
#include "platform/sound/speakers.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/descriptors.h"
#include "platform/exit.h"
#include "platform/terminal/consoletext.h"

namespace platform {

namespace {

// 12 bytes of RIFF and WAVE, 24 of format chunk and 8 of data chunk heading; the samples follow
// directly.
constexpr size_t kHeaderBytes = 44;
// 8-bit WAV samples are unsigned, so rest is 128, and the wave swings 64 to either side of it.
constexpr uint8_t kSilent = 128, kHigh = 192, kLow = 64;

// WAV numbers are little-endian: 22050 (5622h) is stored as 22h 56h.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// pwrite may take only part of the data, so the rest is offered again further on. The explicit
// offset lets header and samples be written in turn without moving a file position.
bool WriteAllAt(int fd, const uint8_t* data, size_t size, off_t at) {
    while (size > 0) {
        ssize_t n = pwrite(fd, data, size, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

}  // namespace

// ---- WAV ----

std::unique_ptr<WavSpeaker> WavSpeaker::Create(const std::string& path, Clock& clock, std::string* error) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<WavSpeaker> speaker(new WavSpeaker(LiftDescriptor(fd), clock));
    // Makes the file a valid, empty recording even if no tone ever comes.
    speaker->FixHeader();
    return speaker;
}

WavSpeaker::WavSpeaker(int fd, Clock& clock) : fd_(fd), clock_(clock) {
    restorerId_ = AddExitRestorer([this] { Close(); });
}

WavSpeaker::~WavSpeaker() {
    Close();
    RemoveExitRestorer(restorerId_);
}

void WavSpeaker::FixHeader() {
    uint8_t h[kHeaderBytes] = {};
    // The size fields have 32 bits. The limit leaves room for the 36 added below, so the RIFF size
    // cannot wrap to a small number.
    uint32_t dataBytes = samples_ > 0xFFFFFF00u - kHeaderBytes ? 0xFFFFFF00u - kHeaderBytes : static_cast<uint32_t>(samples_);
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples. One second of
    // sound gives 22086.
    Put32(h + 4, static_cast<uint32_t>(36 + dataBytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);           // format chunk size
    Put16(h + 20, 1);            // PCM
    Put16(h + 22, 1);            // mono
    Put32(h + 24, kSampleRate);
    Put32(h + 28, kSampleRate);  // bytes a second
    Put16(h + 32, 1);            // bytes a sample
    Put16(h + 34, 8);            // bits a sample
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, dataBytes);
    if (!WriteAllAt(fd_, h, sizeof h, 0)) failed_ = true;
}

// Must run before hz_ changes, since it writes the past span with the tone still held there.
void WavSpeaker::CatchUp(uint64_t nowMs) {
    if (fd_ < 0 || failed_) return;
    // Until the first tone only the starting mark moves, so leading silence is not recorded.
    if (!started_) {
        lastMs_ = nowMs;
        return;
    }
    uint64_t ms = nowMs > lastMs_ ? nowMs - lastMs_ : 0;
    if (hz_ == 0 && ms > kMaxSilenceMs) ms = kMaxSilenceMs;
    // Samples are counted from the time written so far, so that rounding
    // never adds up over many short tones.
    uint64_t before = lastMs_ * kSampleRate / 1000;
    // One millisecond is 22.05 samples. Twenty tones of 1 ms, each rounded alone, would give 440
    // samples; the difference of positions gives the full 441.
    uint64_t after = (lastMs_ + ms) * kSampleRate / 1000;
    lastMs_ = nowMs;
    uint64_t count = after - before;
    // The span was 0 ms: two calls in the same millisecond, or a clock that did not advance.
    if (count == 0) return;
    std::vector<uint8_t> buf(static_cast<size_t>(count));
    for (uint8_t& s : buf) {
        if (hz_ == 0) {
            s = kSilent;
        } else {
            // Square wave: high in the first half of each period.
            uint64_t phase = toneSamples_ * 2 * hz_ / kSampleRate;
            // At 441 Hz a period is 50 samples: samples 0 to 24 give phase 0 (high), 25 to 49
            // phase 1 (low), and 50 starts the next period.
            s = (phase % 2 == 0) ? kHigh : kLow;
            ++toneSamples_;
        }
    }
    if (!WriteAllAt(fd_, buf.data(), buf.size(), static_cast<off_t>(kHeaderBytes + samples_))) {
        // samples_ is not advanced, so the header goes on counting only the spans written whole,
        // and CatchUp writes no more.
        failed_ = true;
        return;
    }
    samples_ += count;
    FixHeader();
}

void WavSpeaker::Sound(unsigned hz) {
    CatchUp(clock_.Milliseconds());
    started_ = true;
    // Repeating the same frequency keeps the phase, so the wave runs on without a jump; a new one
    // starts with its high half.
    if (hz != hz_) toneSamples_ = 0;
    hz_ = hz;
}

void WavSpeaker::NoSound() {
    CatchUp(clock_.Milliseconds());
    hz_ = 0;
}

void WavSpeaker::Close() {
    if (fd_ < 0) return;
    // Silence after the last tone is not written, so the recording ends with that tone.
    if (hz_ != 0) CatchUp(clock_.Milliseconds());
    hz_ = 0;
    FixHeader();
    close(fd_);
    // Marks the file closed: a second Close returns at once, and CatchUp no longer writes.
    fd_ = -1;
}

// ---- PC speaker ----

namespace {

int OpenPcSpeakerDevice() {
    glob_t g{};
    int fd = -1;
    if (glob("/dev/input/by-path/*pcspkr*", 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc && fd < 0; ++i) fd = open(g.gl_pathv[i], O_WRONLY | O_CLOEXEC);
    }
    globfree(&g);
    if (fd >= 0) return fd;
    // Else by name, among the event devices.
    if (glob("/dev/input/event*", 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc && fd < 0; ++i) {
            int candidate = open(g.gl_pathv[i], O_WRONLY | O_CLOEXEC);
            if (candidate < 0) continue;
            // Zeroed, and the ioctl is offered one byte less, so strstr finds an end even in a cut
            // name.
            char name[256] = {};
            if (ioctl(candidate, EVIOCGNAME(sizeof name - 1), name) >= 0 && std::strstr(name, "PC Speaker") != nullptr)
                fd = candidate;
            else
                close(candidate);
        }
    }
    globfree(&g);
    return fd;
}

// A frequency of 0 turns the tone off. Without that the kernel lets it sound on, whatever the door
// does next.
void Tone(int fd, unsigned hz) {
    input_event ev{};
    ev.type = EV_SND;
    ev.code = SND_TONE;
    ev.value = static_cast<int>(hz);
    ssize_t ignored = write(fd, &ev, sizeof ev);
    (void)ignored;
}

}  // namespace

std::unique_ptr<PcSpeaker> PcSpeaker::Open(std::string* error) {
    int fd = OpenPcSpeakerDevice();
    if (fd < 0) {
        if (error) *error = "no PC-speaker input device can be opened for writing";
        return nullptr;
    }
    return std::unique_ptr<PcSpeaker>(new PcSpeaker(LiftDescriptor(fd)));
}

PcSpeaker::PcSpeaker(int fd) : fd_(fd) {
    restorerId_ = AddExitRestorer([fd] { Tone(fd, 0); });
}

PcSpeaker::~PcSpeaker() {
    Tone(fd_, 0);
    // Taken off before the close, so that the restorer cannot write to a number that no longer
    // belongs to the speaker.
    RemoveExitRestorer(restorerId_);
    close(fd_);
}

void PcSpeaker::Sound(unsigned hz) { Tone(fd_, hz); }
void PcSpeaker::NoSound() { Tone(fd_, 0); }

// ---- DOOR_SPEAKER ----

std::unique_ptr<Speaker> MakeSpeaker(Clock& clock, std::string* error) {
    // Unset and empty both mean off, without a message. A bare "wav:" has no path and ends as a
    // problem.
    const char* setting = std::getenv("DOOR_SPEAKER");
    std::string value = setting ? setting : "";
    std::string problem;
    std::unique_ptr<Speaker> speaker;
    if (value.empty() || value == "off") {
        // nothing to open
    } else if (value.rfind("wav:", 0) == 0 && value.size() > 4) {
        speaker = WavSpeaker::Create(value.substr(4), clock, &problem);
    } else if (value == "pcspkr") {
        speaker = PcSpeaker::Open(&problem);
    } else {
        problem = "not off, wav:PATH or pcspkr";
    }
    if (!problem.empty()) {
        problem = "DOOR_SPEAKER=" + value + ": " + problem + "; the speaker is off";
        if (error)
            *error = problem;
        else
            std::fprintf(stderr, "%s\n", ConsoleSafeText(problem).c_str());
    }
    // Reached with nothing opened, by choice or by failure, so the caller gets a usable speaker in
    // every case.
    if (!speaker) speaker = std::make_unique<OffSpeaker>();
    return speaker;
}

}  // namespace platform
