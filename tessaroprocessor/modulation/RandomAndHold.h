#pragma once

#include "tessaroprocessor/core/GeneratorRetrigNotifier.h"
#include "tessaroprocessor/modulation/RateGenerator.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// The random modulator of the modulator slots: a rate generator that picks a new random value in 0..1 at every
// cycle start, limits how far it may move ("Distance" below 1) or forces a minimum jump ("Distance" above 1), can
// delay the pick by a random fraction of a cycle ("Jitter") and glides to it with a raised-cosine ease ("Smooth", in
// cycles). The value is output as is (unipolar) or mapped to -1..1, times "Scale". The retriggered flag
// (GeneratorRetrigNotifier) is set for the block in which a new value was taken.
//
// Inputs: 0 rate, 1 "Scale", 2 "Smooth", 3 "Jitter", 4 "Distance" (modulation, one value per block). Output 0: the
// value. Created as a retriggered loop (Mode 1) at 1 Hz.
class RandomAndHold : public IGenerator, public GeneratorRetrigNotifier
{
public:
    enum EParam : uint32_t
    {
        eScale = eNumGeneratorParams, // output scale
        eSmooth,                      // glide length as a fraction of a cycle
        eUnipolar,                    // discrete: 1 output 0..1, 0 output -1..1
        eJitter,                      // random delay and glide variation, 0..0.99
        eDistance,                    // step limit below 1, minimum jump above 1 (0..2)
        eGateOut,                     // written: 1 in the first half of each cycle
        eNumRandomAndHoldParams
    };

    // A seed of 0 seeds the random values from the system clock.
    RandomAndHold(std::string name, uint32_t seed);
    ~RandomAndHold() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    void Restart() override;
    bool Generate(const ModuleBlock& block) override;

    // The next target from the present value c for a distance d and a uniform draw u in [0, 1) (u is not used when
    // the allowed set is empty).
    static float PickTarget(float c, float d, float u) noexcept;
    // Length of the set of allowed targets from c for a distance d (0 when a distance above 1 leaves none: the target
    // is then the far end).
    static float AllowedLength(float c, float d) noexcept;
    // (1 - cos(pi p)) / 2 by a rational approximation, for p in [0, 1].
    static float RaisedCosine(float p) noexcept;

    float GetCurrentValue() const noexcept { return mCurrent; }
    float GetTarget() const noexcept { return mTarget; }
    // The value taken by a reset (0 unless set).
    void SetResetValue(float value) noexcept { mResetValue = value; }

private:
    float DrawUnit() noexcept;
    static float Inverse(float value) noexcept { return value != 0.0f ? 1.0f / value : 0.0f; }

    float mScale = 1.0f;
    float mSmooth = 0.0f;
    float mJitter = 0.0f;
    float mDistance = 1.0f;
    float mInverseSmooth = 0.0f;
    float mInverseJitter = 0.0f;
    bool mUnipolar = false;
    float mPreviousRandom = 0.0f;
    float mCurrentRandom = 0.0f;
    float mJitterMultiplier = 1.0f;
    float mRandomDelta = 0.0f;
    bool mTriggerSeen = false;
    float mDelayPosition = 0.0f;
    bool mDelayRunning = false;
    bool mPickPending = false;
    float mRhSampleRate = 0.0f;
    float mInverseSampleRate = 0.0f;
    float mStepRate = 0.0f;
    float mInverseStepRate = 0.0f;
    float mFramesPerStep = 1.0f;
    float mTarget = 0.0f;
    float mStart = 0.0f;
    float mCurrent = 0.0f;
    float mResetValue = 0.0f;
    float mGlidePosition = 1.0f;
    bool mFirstTrigger = true;
    bool mJump = false;
    uint32_t mRandomState = 0;
};

} // namespace Quorvel::dsp
