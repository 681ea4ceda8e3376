#pragma once

#include "tessaroprocessor/core/DelayLineBase.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/distortion/Waveshaper.h"

#include <array>
#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// A small stereo reverberator played as a resonant filter: per channel eight parallel damped feedback combs and four
// allpasses in series, all delay lengths scaled by 32 / "Cutoff", so that the network rings at pitches that follow
// the cutoff. "Resonance" is the comb feedback, "Damping" the comb low-pass, "Stereo Spread" lengthens every
// right-channel line by up to 23 samples (at 44.1 kHz). A low shelf at cutoff / 20 takes back the low-frequency gain
// of the feedback ("Comp Amount"), a fixed +6.5 dB follows and the embedded Waveshaper saturates the result in place.
//
// Inputs: 0, 1 audio; 2 modulation of "Cutoff"; 3 of "Resonance"; 4 of "FMAmount"; 5 of "Damping"; 6 FM source
// (first sample of the block, +-10 octaves at full depth); 7 the waveshaper's drive modulation. Outputs 0, 1.
// Parameter ids: the waveshaper's six, then the six own parameters.
class ReverbFilter : public ModuleContainer<Waveshaper>
{
public:
    enum EOwnParam : uint32_t
    {
        eCutoff = 0,
        eResonance,
        eDamping,
        eStereoSpread,
        eCompAmount,
        eFMAmount,
        eOwnParamCount
    };

    enum EInput : uint32_t
    {
        eInputLeft = 0,
        eInputRight,
        eInputCutoffMod,
        eInputResonanceMod,
        eInputFMAmountMod,
        eInputDampingMod,
        eInputFM,
        eInputDriveMod,
        eInputCount
    };

    static constexpr uint32_t kNumCombs = 8;
    static constexpr uint32_t kNumAllpasses = 4;

    // One channel of the network.
    class ResonatorChannel
    {
    public:
        // Sizes every line for delay scales up to `maxScale` at the sample rate (zero-filled, all unwritten).
        void Init(float sampleRate, float maxScale);
        // Every line reads 0 until written again (the memory is not cleared); comb low-pass states 0.
        void Reset() noexcept;
        // Delay lengths for a scale (32 / cutoff) and a spread (0..1, up to 23 samples at 44.1 kHz).
        void SetDelays(float scale, float spread) noexcept;
        void SetFeedback(float feedback, float damp) noexcept;
        float Process(float x) noexcept;

        // Comb length in samples (integer and fractional part), allpass delay, line sizes.
        float GetCombLength(uint32_t i) const noexcept
        {
            return static_cast<float>(mCombs[i].mDelay) + mCombs[i].mFraction;
        }
        int32_t GetAllpassDelay(uint32_t j) const noexcept { return mAllpasses[j].mDelay; }
        uint32_t GetCombLineSize() const noexcept { return mCombs[0].mLine.GetSize(); }
        uint32_t GetAllpassLineSize() const noexcept { return mAllpasses[0].mLine.GetSize(); }

    private:
        struct SComb
        {
            DelayLineBase<float> mLine;
            int32_t mDelay = 2;
            float mFraction = 0.0f;
            float mFeedback = 0.0f;
            float mDamp = 0.0f;
            float mUndamped = 1.0f;
            float mState = 0.0f;
        };
        struct SAllpass
        {
            DelayLineBase<float> mLine;
            int32_t mDelay = 1;
        };

        float mRateRatio = 1.0f;
        std::array<SComb, kNumCombs> mCombs{};
        std::array<SAllpass, kNumAllpasses> mAllpasses{};
    };

    explicit ReverbFilter(std::string name);
    ~ReverbFilter() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    Waveshaper& GetWaveshaper() noexcept { return GetChild<0>(); }
    const ResonatorChannel& GetChannel(uint32_t channel) const noexcept { return mChannels[channel & 1u]; }
    // The shelf's gain at 0 Hz (A^2) of the last refresh.
    float GetShelfDcGain() const noexcept { return mM2; }
    float GetSmoothedScale() const noexcept { return static_cast<float>(mScaleSmoother.GetCurrent()); }

private:
    void Refresh() noexcept;
    float Shelf(float y, float& s1, float& s2) const noexcept;

    float mSampleRate = 44100.0f;
    float mPiOverFs = 3.14159265f / 44100.0f;
    SmootherLPF mScaleSmoother{0.05, 1};
    SmootherLPF mResonanceSmoother{0.05, 1};
    SmootherLPF mDampingSmoother{0.05, 1};
    std::array<ResonatorChannel, 2> mChannels{};

    // Low shelf: shared coefficients, per-channel states.
    float mG = 0.0f;
    float mGK = 2.5f;
    float mA1 = 1.0f;
    float mM1 = 2.5f;
    float mM2 = 1.0f;
    std::array<float, 2> mShelfS1{};
    std::array<float, 2> mShelfS2{};

    // The waveshaper's inputs: both outputs, none, the drive modulation, none.
    std::array<float*, Waveshaper::kNumInputs> mShaperInputs{};
};

} // namespace Quorvel::dsp
