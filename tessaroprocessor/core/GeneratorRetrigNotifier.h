#pragma once

namespace Quorvel::dsp
{

// Second base of the modulation generators (envelopes, random-and-hold, function generators, the envelope follower
// with scale): the flag through which a generator tells its modulator slot that it restarted in the block just run,
// so that the slot can retrigger its other generators. Each generator clears it at the start of its block and sets
// it when it restarts; the slot reads it after running the generator.
class GeneratorRetrigNotifier
{
public:
    GeneratorRetrigNotifier() = default;
    GeneratorRetrigNotifier(const GeneratorRetrigNotifier&) = default;
    GeneratorRetrigNotifier& operator=(const GeneratorRetrigNotifier&) = default;
    virtual ~GeneratorRetrigNotifier() = default;

    bool IsRetriggered() const noexcept { return mRetriggered; }
    void SetRetriggered(bool retriggered) noexcept { mRetriggered = retriggered; }

protected:
    // True for the block in which the generator restarted.
    bool mRetriggered = false;
};

} // namespace Quorvel::dsp
