#pragma once

#include "tessaroprocessor/core/DelayLineBase.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>

namespace Quorvel::dsp
{

// The engine's plate reverberator: a mono input through a pre-delay and four series input diffusers into a
// figure-eight tank of two cross-fed halves (modulated all-pass, delay, one-pole damping, all-pass, delay), with
// fourteen taps on the tank lines forming the stereo wet output. Every length is designed in samples at 29761 Hz and
// scaled by the running rate and by "E_Size", which may glide while sound plays (the lengths are then read with
// linear interpolation; once the size settles they snap back to whole samples). "Freeze" recirculates the tank with
// unity gain, no damping and silent input.
//
// No dry path, input filtering or output gain: Reverb does those.
//
// Parameters: 0 "Predelay" (0..0.2 s), 1 "E_Id1", 2 "E_Id2" (input diffusion), 3 "Decay" (0..0.925), 4 "E_Dd1",
// 5 "E_Dd2" (decay diffusion), 6 "Damping" (0..1), 7 "E_Excursion" (ms), 8 "E_MKFosc" (Hz), 9 "E_MDFosc",
// 10 "E_Size" (0.1..1.9), 11 "SmoothTimeDelay" (s), 12 "Freeze".
// Inputs: 0 mono audio; 1 modulates "Decay", 2 "E_Size", 3 "Predelay", 4 "Damping"; 5 a size offset (0.1 x its first
// sample in size units, when marked active). Outputs: 0 left wet, 1 right wet.
//
// Audio thread only; UpdateParameters and Process never allocate, and a reset is constant-time.
class DattorroCore : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        ePredelay = 0,
        eInputDiffusion1,
        eInputDiffusion2,
        eDecay,
        eDecayDiffusion1,
        eDecayDiffusion2,
        eDamping,
        eExcursion,
        eModRate,
        eModDetune,
        eSize,
        eSmoothTime,
        eFreeze,
        eNumParams
    };

    static constexpr float kReferenceRate = 29761.0f;
    // The single-precision reciprocal of the reference rate.
    static constexpr float kReferenceRatio = 3.360102e-5f;
    static constexpr uint32_t kNumDiffusers = 4;
    static constexpr uint32_t kNumTankAllpasses = 4;
    static constexpr uint32_t kNumTankDelays = 4;
    static constexpr uint32_t kNumTaps = 14;

    DattorroCore();
    ~DattorroCore() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    float GetEffectiveSampleRate() const noexcept { return mSampleRate; }
    float GetCurrentSize() const noexcept { return mSize; }
    bool IsFrozen() const noexcept { return mFreeze; }
    // Whole-sample part of the current length of diffuser 0..3, tank all-pass 0..3 (A1, A3, B1, B3) or tank delay
    // 0..3 (A2, A4, B2, B4).
    int32_t GetDiffuserLength(uint32_t index) const noexcept { return mDiffuserLength[index].mInt; }
    int32_t GetTankAllpassLength(uint32_t index) const noexcept { return mTankAllpassLength[index].mInt; }
    int32_t GetTankDelayLength(uint32_t index) const noexcept { return mTankDelayLength[index].mInt; }
    float GetDampingCoefficient() const noexcept { return mDamping; }

private:
    struct SLength
    {
        int32_t mInt = 1;
        float mFrac = 0.0f;
    };
    struct SAllpass
    {
        DelayLineBase<float> mLine;
        float mGain = 0.0f;
    };

    void UpdateLengths() noexcept;
    float DampingFor(float designed) const noexcept;
    // One all-pass step at the length in force.
    static float RunAllpass(SAllpass& ap, float in, float length) noexcept;
    static float TapF(const DelayLineBase<float>& line, float d) noexcept;

    float mSampleRate = kReferenceRate;
    float mRatio = 1.0f;
    uint32_t mMaxBlock = 0;
    uint32_t mBufferLength = 0;
    float mSizeMin = 0.1f;
    float mSizeMax = 1.9f;

    DelayLineBase<float> mPredelayLine;
    std::array<SAllpass, kNumDiffusers> mDiffusers;
    // A1, A3, B1, B3.
    std::array<SAllpass, kNumTankAllpasses> mTankAllpasses;
    // A2, A4, B2, B4.
    std::array<DelayLineBase<float>, kNumTankDelays> mTankDelays;

    std::array<SLength, kNumDiffusers> mDiffuserLength;
    std::array<SLength, kNumTankAllpasses> mTankAllpassLength;
    std::array<SLength, kNumTankDelays> mTankDelayLength;
    std::array<SLength, kNumTaps> mTapLength;

    float mDampA = 0.0f;
    float mDampB = 0.0f;
    float mDamping = 0.0f;
    float mInc1 = 0.0f;
    float mInc2 = 0.0f;
    float mPhase1 = 0.0f;
    float mPhase2 = 1.0f;
    float mExcursion = 0.0f;
    bool mExcursionSettled = false;
    float mSize = 1.0f;
    bool mFreeze = false;
    float mId1 = 0.75f;
    float mId2 = 0.625f;
    float mDd1 = 0.7f;
    float mDd2 = 0.5f;

    SmootherLPF mPredelaySmoother{0.5, 1};
    SmootherLPF mDecaySmoother{0.05, 1};
    SmootherInterpLPF mSizeSmoother{0.5, 1};
    SmootherInterpLPF mExcursionSmoother{0.05, 1};
    SmootherLPF mDampingSmoother{0.1, 1};

    platform::AlignedArray<float> mScratch;
    float* mDecayBuffer = nullptr;
    float* mPredelayBuffer = nullptr;
    float* mMod1 = nullptr;
    float* mMod2 = nullptr;
    float* mPhaseBuffer1 = nullptr;
    float* mPhaseBuffer2 = nullptr;
    float* mSilence = nullptr;
    float* mPredelayed = nullptr;
    float* mExcursionBuffer = nullptr;
};

} // namespace Quorvel::dsp
