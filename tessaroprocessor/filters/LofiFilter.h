#pragma once

#include "tessaroprocessor/core/DelayLineBase.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/filters/FilterMath.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// Sample-rate reducer: a sample-and-hold clock at "DownSampleFreq" (44 Hz .. 44.1 kHz), jittered randomly once per
// block ("Jitter", in octaves) and frequency-modulated by input 7 ("FMAmout"). The held staircase is produced on an
// internal clock at an even multiple of the hold rate (at least twice the sample rate), low-passed there at 20 kHz
// and read back at the sample rate with cubic interpolation, so the hold rate need not divide the sample rate.
// Optional 8th-order low-passes before the hold ("PreFilterOn", anti-alias) and after it ("PostFilterOn",
// smoothing) track half the hold rate, shifted by up to 4 octaves.
//
// Inputs: 0, 1 audio; 2..6 modulation of "DownSampleFreq", "Jitter", "PreFilterFreqShift", "PostFilterFreqShift",
// "FMAmout"; 7 FM source (first sample of the block). Outputs 0, 1 the result (1 only with "Stereo" on); 2, 3 when
// present, the input after the pre-filter.
class LofiFilter : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eDownSampleFreq = 0,
        eJitter,
        ePreFilterOn,
        ePreFilterFreqShift,
        ePostFilterOn,
        ePostFilterFreqShift,
        eStereo,
        eFMAmout,
        eParamCount
    };

    static constexpr float kMinRate = 44.0f;
    static constexpr float kMaxRate = 44100.0f;

    explicit LofiFilter(std::string name);
    ~LofiFilter() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // Replaces the random state (the constructor seeds it from the clock).
    void SetRandomSeed(uint32_t seed) noexcept { mRandom = seed != 0 ? seed : 0x9E3779B9u; }

    // Clock and filter values of the last update, for owners and tests.
    float GetHoldRate() const noexcept { return mRate; }
    float GetInternalRatio() const noexcept { return mRatio; }
    float GetHoldLength() const noexcept { return mHoldLength; }
    float GetPreFilterCutoff() const noexcept { return mPreCutoff; }
    float GetPostFilterCutoff() const noexcept { return mPostCutoff; }

private:
    using Vec4 = filtermath::Vec4;

    // One zero-delay-feedback low-pass section on four lanes.
    struct SSection
    {
        float mG = 0.0f;
        float mGK = 0.0f;
        float mH = 1.0f;
        float mInvQ = 1.0f;
        float mPiOverFs = 0.0f;
        Vec4 mS1{};
        Vec4 mS2{};

        void SetCutoff(float fc) noexcept;
        Vec4 Step(Vec4 x) noexcept
        {
            const Vec4 w1 = mH * mG * (x - mGK * mS1 - mS2);
            const Vec4 bp = mS1 + w1;
            const Vec4 w2 = mG * bp;
            const Vec4 lp = mS2 + w2;
            mS1 = bp + w1;
            mS2 = lp + w2;
            return lp;
        }
    };

    template <size_t N>
    static void RunSections(std::array<SSection, N>& sections, Vec4* data, uint32_t frames) noexcept;
    float NextRandom() noexcept;
    void RecomputeClock(const ModuleBlock& block, float fm, float jitter);

    uint32_t mBlockSize = 0;
    float mSampleRate = 44100.0f;

    // Clock.
    float mRate = 44100.0f;
    float mHalfRate = 22050.0f;
    float mRatio = 1.0f;
    float mStep = 0.0f;
    float mHoldLength = 1.0f;
    float mPhase = 0.0f;
    float mCounter = 0.0f;
    Vec4 mHeld{};

    DelayLineBase<Vec4> mInputLine;
    DelayLineBase<Vec4> mInternalLine;
    std::vector<Vec4> mWork;
    std::vector<Vec4> mResult;

    std::array<SSection, 4> mPreFilter{};
    std::array<SSection, 4> mPostFilter{};
    std::array<SSection, 3> mAntiImage{};

    uint32_t mRandom = 1;
    SmootherLPF mPreShiftSmoother{0.05, 1};
    SmootherLPF mPostShiftSmoother{0.05, 1};
    SmootherLPF mRateSmoother{0.05, 1};

    float mPreCutoff = 0.0f;
    float mPostCutoff = 0.0f;

    // The previous block's conditions.
    bool mPrevJitter = false;
    bool mPrevRateMod = false;
    bool mPrevPreMod = false;
    bool mPrevPostMod = false;
};

} // namespace Quorvel::dsp
