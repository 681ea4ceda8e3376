#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/effects/LfoContainer.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// The phaser effect of the effects racks: each channel runs through 2 to 12 first-order all-pass sections with
// feedback; the section frequency is swept by the LFO child (one value per channel per block, left and right offset
// by "Stereo" degrees) around "Freq" in the normalized domain, and the level-corrected all-pass output is mixed with
// the dry signal: out = (x + L x g x allpass) / (1 + g).
//
// Ids 0-24 are the LFO's (stereo, control rate, rate re-ranged to 0.1..10 Hz); own ids 25 "Gain" (0..1), 26 "Freq"
// (30..15000 Hz), 27 "NPoles" (2..12), 28 "Feedback" (0..0.99), 29 "LFOAmount" (0..1), 30 "Stereo" (0..180
// degrees), 31 "LFOWaveform" (0..5).
// Inputs: 0, 1 audio; 2 modulates "Gain"; 3 is the LFO's rate modulation; 4 modulates "Feedback"; 5 is an offset
// added to the normalized "Freq"; 6 modulates "LFOAmount", 7 "Stereo". Outputs 0, 1.
//
// Audio thread only; UpdateParameters and Process never allocate.
class Phaser : public LfoContainer
{
public:
    enum EOwnParam : uint32_t
    {
        eGain = 0,
        eFreq,
        eNumPoles,
        eFeedback,
        eLfoAmount,
        eStereo,
        eLfoWaveform,
        eNumOwnParams
    };
    static constexpr uint32_t kMaxPoles = 12;

    Phaser();
    ~Phaser() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    uint32_t GetNumPoles() const noexcept { return mNumPoles; }
    bool IsLfoInUse() const noexcept { return mLfoInUse; }
    // The section coefficient of a channel at the end of the last block.
    float GetCoefficient(uint32_t channel) const noexcept { return mCoefSmoothers[channel & 1].GetCurrent(); }
    float GetStaticCoefficient() const noexcept { return mStaticCoef; }

private:
    void ClearStates() noexcept;

    double mTwoSampleRate = 88200.0;
    float mStaticCoef = 0.0f;
    uint32_t mNumPoles = 2;
    float mDepth = 0.0f;
    bool mLfoInUse = false;
    float mInputMemory[2] = {0.0f, 0.0f};
    float mSectionMemory[kMaxPoles][2] = {};
    SmootherInterpLPF mGainSmoother{0.01, 1};
    SmootherInterpLPF mFeedbackSmoother{0.01, 1};
    SmootherSRL mCoefSmoothers[2] = {SmootherSRL(0.01f, 1, 1.0f), SmootherSRL(0.01f, 1, 1.0f)};
    uint32_t mBufferLength = 0;
    platform::AlignedArray<float> mScratch;
    float* mFeedback = nullptr;
    float* mCorrection = nullptr;
    float* mGain = nullptr;
    float* mNormalize = nullptr;
    float* mCoefs[2] = {nullptr, nullptr};
    float* mLfoOut[2] = {nullptr, nullptr};
};

} // namespace Quorvel::dsp
