#pragma once

#include <cstdint>
#include <vector>

namespace Quorvel::dsp
{

// One channel of an analog bucket-brigade delay simulated tick by tick. The clock advances by r stage ticks per
// sample (r = 1 / (stage period x sample rate)); at each tick the stage at the write index takes the input,
// interpolated linearly between the previous and the current input sample at the tick's instant, and the index moves
// on. The oldest stage (at the write index) is the line's output; Reconstruct reads it back band-limited, correcting
// the staircase of the last three ticks and the next three with the four-point cubic Lagrange kernel's running area.
//
// Allocate sizes the stages (set-up only); everything else is allocation-free.
struct BucketBrigadeLine
{
    void Allocate(uint32_t stages);
    // Fills every stage, the previous input and the last three outputs with `rest`; clock and index restart at 0.
    void Fill(float rest) noexcept;

    // Advances the clock by `ticksPerSample` for input sample `in`; `samplesPerTick` is its reciprocal.
    void Clock(float in, float ticksPerSample, float samplesPerTick) noexcept
    {
        mPhase += ticksPerSample;
        const auto n = static_cast<uint32_t>(mStages.size());
        while (mPhase >= 1.0f)
        {
            mH3 = mH2;
            mH2 = mH1;
            mH1 = mStages[mWrite];
            mStages[mWrite] = mPrevious + (in - mPrevious) * ((1.0f - mPhase) * samplesPerTick + 1.0f);
            mWrite = mWrite + 1 < n ? mWrite + 1 : 0;
            mPhase -= 1.0f;
        }
        mPrevious = in;
    }

    // The oldest stage minus the staircase correction around the current instant (see StepResidual).
    float Reconstruct(float samplesPerTick) const noexcept
    {
        const auto n = static_cast<uint32_t>(mStages.size());
        const float b0 = mStages[mWrite];
        const float b1 = mStages[(mWrite + 1) % n];
        const float b2 = mStages[(mWrite + 2) % n];
        const float b3 = mStages[(mWrite + 3) % n];
        const float q = samplesPerTick;
        const float t = mPhase * q;          // samples since the last tick
        const float u = (1.0f - mPhase) * q; // samples to the next tick
        const float correction = StepResidual(t) * (mH1 - b0) + StepResidual(t + q) * (mH2 - mH1) +
                                 StepResidual(t + 2.0f * q) * (mH3 - mH2) + StepResidual(u) * (b1 - b0) +
                                 StepResidual(u + q) * (b2 - b1) + StepResidual(u + 2.0f * q) * (b3 - b2);
        return b0 - correction;
    }

    // Running area of the cubic Lagrange kernel minus the ideal step, at distance x (in ticks) from a step.
    static float StepResidual(float x) noexcept
    {
        if (x < 1.0f)
        {
            return (((x / 8.0f - 1.0f / 3.0f) * x - 0.25f) * x + 1.0f) * x - 0.5f;
        }
        if (x < 2.0f)
        {
            return (((-x / 24.0f + 1.0f / 3.0f) * x - 11.0f / 12.0f) * x + 1.0f) * x - 1.0f / 3.0f;
        }
        return 0.0f;
    }

    std::vector<float> mStages;
    uint32_t mWrite = 0;
    float mPrevious = 0.0f;
    float mH1 = 0.0f;
    float mH2 = 0.0f;
    float mH3 = 0.0f;
    // Ticks accumulated since the last one, below 1 between samples.
    float mPhase = 0.0f;
};

inline void BucketBrigadeLine::Allocate(uint32_t stages)
{
    mStages.assign(stages > 0 ? stages : 1u, 0.0f);
    mWrite = 0;
}

inline void BucketBrigadeLine::Fill(float rest) noexcept
{
    for (float& stage : mStages)
    {
        stage = rest;
    }
    mPrevious = mH1 = mH2 = mH3 = rest;
    mPhase = 0.0f;
    mWrite = 0;
}

} // namespace Quorvel::dsp
