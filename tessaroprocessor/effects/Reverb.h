#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/effects/DattorroCore.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// The reverb effect of the effects racks: band-limits the stereo input (first-order low-pass, then high-pass), sums
// it to mono for the plate core, narrows or keeps the stereo image of the wet result, crossfades dry and wet with an
// equal-power law (dry x cos, wet x 0.268 x sin of an angle 0..pi/2) and applies an output gain. The dry path is
// never filtered.
//
// Ids 0-12 are the core's parameters; own ids: 13 "LPBandWith" (100..20000 Hz), 14 "HPBandWith" (30..10000 Hz),
// 15 "Wet" (0..1), 16 "OutputGain" (-20..20 dB), 17 "MSMix" (0 mono wet .. 0.5 unchanged).
// Inputs: 0, 1 audio; 2 modulates "Wet", 3 "LPBandWith", 4 "HPBandWith"; 5-9 go to the core as its inputs 1-5;
// 10 modulates "MSMix". Outputs 0, 1.
//
// Audio thread only; UpdateParameters and Process never allocate.
class Reverb : public ModuleContainer<DattorroCore>
{
public:
    enum EOwnParam : uint32_t
    {
        eLowPassCutoff = 0,
        eHighPassCutoff,
        eWet,
        eOutputGain,
        eMsMix,
        eNumOwnParams
    };
    static constexpr uint32_t kFirstOwnId = DattorroCore::eNumParams;
    static constexpr uint32_t kLowPassCutoffId = kFirstOwnId + eLowPassCutoff;
    static constexpr uint32_t kHighPassCutoffId = kFirstOwnId + eHighPassCutoff;
    static constexpr uint32_t kWetId = kFirstOwnId + eWet;
    static constexpr uint32_t kOutputGainId = kFirstOwnId + eOutputGain;
    static constexpr uint32_t kMsMixId = kFirstOwnId + eMsMix;
    // Scale of the wet signal in the mix.
    static constexpr float kWetScale = 0.26801017f;
    static constexpr float kHalfPi = 1.5707964f;

    explicit Reverb(std::string name);
    ~Reverb() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    DattorroCore& GetCore() noexcept { return GetChild<0>(); }
    float GetLinearGain() const noexcept { return mGain; }
    float GetLowPassCutoff() const noexcept { return mLowPassCutoff; }
    float GetHighPassCutoff() const noexcept { return mHighPassCutoff; }

private:
    struct SFirstOrder
    {
        float mB0 = 1.0f;
        float mB1 = 0.0f;
        float mA1 = 0.0f;
    };
    void ComputeLowPass(float cutoff) noexcept;
    void ComputeHighPass(float cutoff) noexcept;

    float mSampleRate = DattorroCore::kReferenceRate;
    uint32_t mMaxBlock = 0;
    uint32_t mBufferLength = 0;
    SFirstOrder mLowPass;
    SFirstOrder mHighPass;
    // Low-pass left, right, high-pass left, right.
    float mStates[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float mLowPassCutoff = 0.0f;
    float mHighPassCutoff = 0.0f;
    bool mCutoffsSet = false;
    bool mLowPassModulated = false;
    bool mHighPassModulated = false;
    SmootherInterpLPF mAngleSmoother{0.002, 1};
    SmootherInterpLPF mWidthSmoother{0.002, 1};
    SmootherLPF mGainSmoother{0.002, 1};
    float mGain = 1.0f;
    platform::AlignedArray<float> mScratch;
    float* mAngle = nullptr;
    float* mMono = nullptr;
    float* mCoreLeft = nullptr;
    float* mCoreRight = nullptr;
    float* mWidth = nullptr;
};

} // namespace Quorvel::dsp
