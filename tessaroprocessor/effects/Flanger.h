#pragma once

#include "tessaroprocessor/effects/Chorus.h"
#include "tessaroprocessor/effects/LfoContainer.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// A flanger made of a Chorus child (ids 0-15) re-declared for flanging ranges ("Delay" 0..30 ms, "Depth" 0..10 ms,
// "Voices" 1..8, "Feedback" -1..1) and driven every block from two own parameters: "MinDelay" (id 16, the shortest
// delay of the sweep in ms) and "DepthFlanger" (id 17, the sweep width in ms). The child's delay then sweeps from
// MinDelay to MinDelay + 2 x DepthFlanger. Both own parameters are plain over 0..1 until the owner re-ranges them.
//
// Inputs 0-8 are the chorus's; 9 modulates "MinDelay", 10 "DepthFlanger". Outputs 0, 1.
class Flanger : public SingleChildContainer<Chorus>
{
public:
    static constexpr uint32_t kFirstOwnId = Chorus::eNumParams;
    enum EOwnParam : uint32_t
    {
        eMinDelay = kFirstOwnId,
        eDepthFlanger,
        eNumParams
    };
    enum EInput : uint32_t
    {
        eInputMinDelayMod = Chorus::eNumInputs,
        eInputDepthFlangerMod,
        eNumInputs
    };

    explicit Flanger(std::string name);
    ~Flanger() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    Chorus& GetChorus() noexcept { return GetChildModule(); }
};

} // namespace Quorvel::dsp
