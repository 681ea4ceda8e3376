#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/effects/BucketBrigadeLine.h"
#include "tessaroprocessor/effects/LfoContainer.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// Bucket-brigade flanger. Per channel the input is band-limited, bent by a mild second-order curve, biased and clocked
// into a line of 256 analog stages. The stage clock follows a control voltage made of the manual setting and the
// triangle LFO child through an exponential converter with a soft-saturating law (delay from about 0.31 ms to
// 11.2 ms); the line is read back band-limited, cleaned by a DC blocker and two third-order reconstruction low-passes,
// fed back to the line input through a band-shaping chain ("Regen") and mixed with the dry signal by an equal-power
// crossfade ("MixWet").
//
// LFO ids 0-24, own ids 25-33: "MixWet", "Regen", "AutoRateUnSync" (Hz), "AutoRateSync" (index into the synced
// rates), "AutoSync", "AutoDepth" and "ManualRange" (control-voltage units; a higher manual value gives a longer
// delay), "ReverseMod" (the right control voltage mirrors the left one), "Stereo Input Mix" (both channels take the
// mono sum, faded over 10 ms). Inputs: 0, 1 audio; modulation of 2 "MixWet", 3 "ManualRange", 5 "AutoDepth",
// 6 "Regen"; 4 the LFO's rate. Outputs 0, 1.
class FlangerBelLite : public LfoContainer
{
public:
    enum EOwnParam : uint32_t
    {
        eMixWet = kFirstOwnId,
        eRegen,
        eAutoRateUnSync,
        eAutoRateSync,
        eAutoSync,
        eAutoDepth,
        eManualRange,
        eReverseMod,
        eStereoInputMix,
        eNumParams
    };

    enum EInput : uint32_t
    {
        eInputMixWetMod = 2,
        eInputManualMod,
        eInputLfoRate,
        eInputDepthMod,
        eInputRegenMod,
        eNumInputs
    };

    static constexpr uint32_t kStages = 256;
    // Level of an empty stage and the offset the read-out adds back.
    static constexpr float kRestLevel = -7.24f;
    static constexpr float kReadOffset = 7.36f;
    // Control voltage of both controls at 0 (the shortest delay of the manual range).
    static constexpr float kMaxControlVoltage = 5.45f;

    explicit FlangerBelLite(std::string name);
    ~FlangerBelLite() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // The 28 synced LFO rates the constructor installs, in whole notes: v, 3v/4, 2v/3 for v = 8 .. 1/32, then 1/64.
    static std::vector<float> MakeSyncedRates();
    // Stage clock in ticks per second for a control voltage; the line delays by kStages / ClockRate seconds.
    static float ClockRate(float controlVoltage) noexcept;

    float GetFreeRate() const noexcept { return mFreeRate; }

private:
    // One-pole filter, transposed direct form II, one state per channel.
    struct SOnePole
    {
        float mB0 = 0.0f, mB1 = 0.0f, mA1 = 0.0f;
        float mState[2] = {0.0f, 0.0f};

        float Process(uint32_t c, float u) noexcept
        {
            const float y = mB0 * u + mState[c];
            mState[c] = mB1 * u - mA1 * y;
            return y;
        }
    };
    // Filter of order M, transposed direct form II: numerator mB[0..M], denominator 1, mA[1..M].
    template <uint32_t M>
    struct SFilter
    {
        float mB[M + 1] = {};
        float mA[M + 1] = {};
        float mState[2][M] = {};

        float Process(uint32_t c, float u) noexcept
        {
            float* s = mState[c];
            const float y = mB[0] * u + s[0];
            for (uint32_t k = 1; k < M; ++k)
            {
                s[k - 1] = mB[k] * u + s[k] - mA[k] * y;
            }
            s[M - 1] = mB[M] * u - mA[M] * y;
            return y;
        }
        void Clear() noexcept
        {
            for (auto& channel : mState)
            {
                for (float& s : channel)
                {
                    s = 0.0f;
                }
            }
        }
    };

    enum EScratch : uint32_t
    {
        eDryL = 0,
        eDryR,
        eLineInL,
        eLineInR,
        eWetL,
        eWetR,
        eLfoL,
        eLfoR,
        eCvL,
        eCvR,
        eClockL,
        eClockR,
        eInputMix,
        eMixedL,
        eMixedR,
        eDryGain,
        eWetGain,
        eNumScratch
    };

    static void DesignHighPass(SOnePole& filter, double k, double fs) noexcept;
    static void DesignLowPass(SOnePole& filter, double k, double fs) noexcept;
    static void DesignThirdOrder(SFilter<3>& filter, double g, double c1, double c2, double c3, double k) noexcept;
    void FlushStates() noexcept;
    float* Scratch(uint32_t index) noexcept { return mScratch.data() + static_cast<size_t>(index) * mScratchStride; }
    ModuleParam& Own(uint32_t id) noexcept { return GetOwnParameter(id - kFirstOwnId); }
    bool OwnChanged(uint32_t id) const noexcept { return IsOwnParameterChanged(id - kFirstOwnId); }

    float mSampleRate = 1.0f;
    uint32_t mMaxBlockSize = 0;
    float mFreeRate = 0.5f;
    float mDepth = 0.0f;
    float mManual = 0.0f;
    float mRegen = 0.0f;
    SFilter<2> mInputLowPass;
    SFilter<3> mReconstruction1;
    SFilter<3> mReconstruction2;
    SOnePole mOutputDcBlocker;
    SOnePole mWetDcBlocker;
    SOnePole mFeedbackHighPass1;
    SOnePole mFeedbackHighPass2;
    SOnePole mFeedbackLowPass;
    float mFeedback[2] = {0.0f, 0.0f};
    BucketBrigadeLine mLines[2];
    SmootherSRL mCvSmoothers[2] = {SmootherSRL(0.01f, 1, 1.0f), SmootherSRL(0.01f, 1, 1.0f)};
    SmootherSRL mInputMixSmoother{0.01f, 1, 1.0f};
    SmootherInterpLPF mWetSmoother{0.01};
    // False while the gain buffers hold a moving curve that must not be replayed in the next block.
    bool mGainsSettled = false;
    std::vector<float, platform::AlignedAllocator<float>> mScratch;
    uint32_t mScratchStride = 0;
};

} // namespace Quorvel::dsp
