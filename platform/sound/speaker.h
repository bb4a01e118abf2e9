// The PC speaker: a tone starts with Sound and lasts until NoSound.
#pragma once

namespace platform {

class Speaker {
public:
    virtual ~Speaker() = default;
    virtual void Sound(unsigned hz) = 0;
    virtual void NoSound() = 0;
};

}  // namespace platform
