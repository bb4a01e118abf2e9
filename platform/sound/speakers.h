// The speakers behind DOOR_SPEAKER: off, a WAV recording, the PC speaker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock/clock.h"
#include "platform/sound/speaker.h"

namespace platform {

class OffSpeaker : public Speaker {
public:
    void Sound(unsigned) override {}
    void NoSound() override {}
};

// Writes what the speaker would sound like to a mono 8-bit WAV file: a
// square wave at the tone's frequency while a tone is on, silence while it
// is off. Lengths come from the clock's Milliseconds(), so on a fake clock
// the file is as long as the fake time. The file starts with the first
// tone; a silence longer than kMaxSilenceMs is cut to that length. The
// header is kept right after every write, so the file is always complete.
class WavSpeaker : public Speaker {
public:
    static constexpr unsigned kSampleRate = 22050;
    static constexpr unsigned kMaxSilenceMs = 10000;

    // Null with a message in error when the file cannot be created.
    static std::unique_ptr<WavSpeaker> Create(const std::string& path, Clock& clock, std::string* error);
    ~WavSpeaker() override;
    WavSpeaker(const WavSpeaker&) = delete;
    WavSpeaker& operator=(const WavSpeaker&) = delete;

    void Sound(unsigned hz) override;
    void NoSound() override;
    // Writes a tone still on up to now and closes the file.
    void Close();

private:
    WavSpeaker(int fd, Clock& clock);
    void CatchUp(uint64_t nowMs);
    void FixHeader();

    int fd_;
    Clock& clock_;
    int restorerId_ = 0;
    bool started_ = false;
    unsigned hz_ = 0;        // the tone on now, 0 for silence
    uint64_t lastMs_ = 0;    // clock time written up to
    uint64_t samples_ = 0;   // samples in the file
    uint64_t toneSamples_ = 0;  // samples since the tone started, for its phase
    bool failed_ = false;
};

// The Linux PC-speaker input device (EV_SND, SND_TONE). Silenced on every
// exit path.
class PcSpeaker : public Speaker {
public:
    // Null with a message in error when there is no such device.
    static std::unique_ptr<PcSpeaker> Open(std::string* error);
    ~PcSpeaker() override;
    PcSpeaker(const PcSpeaker&) = delete;
    PcSpeaker& operator=(const PcSpeaker&) = delete;

    void Sound(unsigned hz) override;
    void NoSound() override;

private:
    explicit PcSpeaker(int fd);
    int fd_;
    int restorerId_ = 0;
};

// DOOR_SPEAKER: "off" (the default), "wav:PATH" or "pcspkr". What cannot be
// had falls back to off; the reason goes to error, or to standard error
// when error is null.
std::unique_ptr<Speaker> MakeSpeaker(Clock& clock, std::string* error = nullptr);

}  // namespace platform
