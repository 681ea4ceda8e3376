#pragma once

#include "tessaroprocessor/core/UnitModule.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// A digital peak meter of N channels (N <= 4): N inputs, no outputs, one parameter per channel ("Level1", ...).
//
// Per frame and channel, with x the rectified sample: a level below x jumps to x (instant attack); otherwise it
// decays as level x e + k x x, with k = ln(10) / 1.7 / sample rate and e = exp(-k), so silence lowers the level by
// 20 dB every 1.7 s. After each block the levels, limited to 0..1, are written straight into the parameters as their
// normalized values (no changed flag: the owner copies them out right after Process). The internal levels are not
// limited. The owner runs the meter last in its block on its final output channels.
template <uint32_t N>
class DigitalPPMN : public UnitModule
{
    static_assert(N >= 1 && N <= 4, "the meter works on one four-lane vector");

public:
    static constexpr float kReleaseRate = 1.3544618f;

    explicit DigitalPPMN(std::string name = "DigitalPPM") : UnitModule(std::move(name), N, 0, {})
    {
        for (uint32_t c = 0; c < N; ++c)
        {
            AddParameter(ModuleParam("Level" + std::to_string(c + 1)));
        }
    }

    void DoInit(float sampleRate, uint32_t) override
    {
        const float k = sampleRate > 0.0f ? kReleaseRate / sampleRate : 0.0f;
        mInputGain.fill(k);
        mRelease.fill(std::exp(-k));
    }

    void DoReset(bool) override { mLevel.fill(0.0f); }

    bool UpdateParameters(const ModuleBlock&) override { return true; }

    bool Process(const ModuleBlock& block) override
    {
        std::array<const float*, 4> inputs{};
        for (uint32_t c = 0; c < N; ++c)
        {
            inputs[c] = block.mInputs != nullptr && c < block.mNumInputs ? block.mInputs[c] : nullptr;
        }
        for (uint32_t i = 0; i < block.mNumFrames; ++i)
        {
            for (uint32_t lane = 0; lane < 4; ++lane)
            {
                const float x = inputs[lane] != nullptr ? std::fabs(inputs[lane][i]) : 0.0f;
                const float decayed = mLevel[lane] * mRelease[lane] + mInputGain[lane] * x;
                mLevel[lane] = mLevel[lane] < x ? x : decayed;
            }
        }
        for (uint32_t c = 0; c < N; ++c)
        {
            mParams[c].SetNormalizedValue(std::clamp(mLevel[c], 0.0f, 1.0f));
        }
        return true;
    }

    // The internal (unlimited) level of channel c.
    float GetLevel(uint32_t c) const noexcept { return c < 4 ? mLevel[c] : 0.0f; }

private:
    alignas(16) std::array<float, 4> mInputGain{};
    alignas(16) std::array<float, 4> mRelease{};
    alignas(16) std::array<float, 4> mLevel{};
};

} // namespace Quorvel::dsp
