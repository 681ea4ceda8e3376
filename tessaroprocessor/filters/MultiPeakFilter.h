#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/filters/FilterMath.h"
#include "tessaroprocessor/filters/MultiPeakCurveTables.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// One to five resonances ("FilterNb" + 1) placed symmetrically around "Cutoff" at distances set by "Spread", in one
// of seven modes: 0 a chain of deep notches (two notch sections per peak), 1 and 2 chains of bells of up to 9 and
// 18 dB, 3 and 4 sums of band-passes of 12 and 24 dB/oct, 5 and 6 a low-pass plus a high-pass of 12 and 24 dB/oct
// whose gap "Spread" widens. Both channels run together as lanes of one vector; "StereoSpread" detunes the left
// peaks up and the right ones down by up to half an octave. Bell widths and strengths and the output gains of modes
// 3 to 6 follow the curves of MultiPeakCurveTables.
//
// Inputs: 0, 1 audio (1 only with "Stereo" on; otherwise input 0 feeds both channels); 2 FM source (first sample of
// the block); 3 modulation of "Cutoff"; 4 of the four resonances; 5 of "FMAmount"; 6 of "Spread"; 7 of
// "StereoSpread". Outputs 0, 1.
class MultiPeakFilter : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eMode = 0,
        eFilterNb,
        eCutoff,
        eSpread,
        eResonance,
        eResonancePeak,
        eResonanceBP,
        eResonanceLPHP,
        eStereo,
        eStereoSpread,
        eFMAmount,
        eParamCount
    };

    enum EInput : uint32_t
    {
        eInputLeft = 0,
        eInputRight,
        eInputFM,
        eInputCutoffMod,
        eInputResonanceMod,
        eInputFMAmountMod,
        eInputSpreadMod,
        eInputStereoSpreadMod,
        eInputCount
    };

    enum EMode : uint32_t
    {
        eNotch = 0,
        eBell9,
        eBell18,
        eBandPass12,
        eBandPass24,
        eSplit12,
        eSplit24,
        eModeCount
    };

    static constexpr uint32_t kMaxPeaks = 5;
    static constexpr float kMinFreq = 20.0f;
    static constexpr float kMaxFreq = 20000.0f;

    explicit MultiPeakFilter(std::string name);
    ~MultiPeakFilter() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // Position of peak i of `peaks` (1..5) in units of the outermost distance (-1 .. 1).
    static float PeakPosition(uint32_t peaks, uint32_t index) noexcept;
    // Frequency of peak i for a cutoff and a spread, before clamping to 20..20000 Hz.
    static float PeakFrequency(float cutoff, float spread, uint32_t peaks, uint32_t index) noexcept;

    // State of the last update, for owners and tests.
    const MultiPeakCurveTables& GetCurveTables() const noexcept { return mTables; }
    uint32_t GetMode() const noexcept { return mMode; }
    uint32_t GetPeakCount() const noexcept { return mPeaks; }
    float GetSmoothedCutoff() const noexcept { return mCutoff; }
    float GetWidth() const noexcept { return mWidth; }
    // Left (lane 0) and right (lane 1) frequency of a peak in the notch or bell tables.
    float GetNotchFrequency(uint32_t peak, uint32_t lane) const noexcept { return mNotchFreq[peak][lane]; }
    float GetBellFrequency(uint32_t peak, uint32_t lane) const noexcept { return mBellFreq[peak][lane]; }
    float GetFadeGain(uint32_t peak) const noexcept { return static_cast<float>(mFade[peak].GetCurrent()); }

private:
    using Vec4 = filtermath::Vec4;

    // One zero-delay-feedback state-variable section on four lanes.
    struct SSection
    {
        Vec4 mG{};
        Vec4 mGK{};
        Vec4 mH{};
        Vec4 mS1{};
        Vec4 mS2{};

        // Sets g from the per-lane frequency and k = 1 / Q.
        void SetCoefficients(Vec4 freq, float piOverFs, float k) noexcept;
        // Recomputes g + k and h for a new k with g unchanged.
        void SetDamping(float k) noexcept
        {
            mGK = mG + k;
            mH = 1.0f / (1.0f + mG * mGK);
        }
        void Step(Vec4 x, Vec4& hp, Vec4& bp, Vec4& lp) noexcept
        {
            hp = (x - mGK * mS1 - mS2) * mH;
            const Vec4 w1 = mG * hp;
            bp = mS1 + w1;
            const Vec4 w2 = mG * bp;
            lp = mS2 + w2;
            mS1 = bp + w1;
            mS2 = lp + w2;
        }
        void Clear() noexcept
        {
            mS1 = Vec4{};
            mS2 = Vec4{};
        }
        void Flush() noexcept
        {
            mS1 = filtermath::FlushTiny(mS1);
            mS2 = filtermath::FlushTiny(mS2);
        }
    };

    // Storage order of the sections.
    static constexpr uint32_t kNotchA = 0;
    static constexpr uint32_t kNotchB = 5;
    static constexpr uint32_t kBell = 10;
    static constexpr uint32_t kBandPass1 = 15;
    static constexpr uint32_t kBandPass2 = 20;
    static constexpr uint32_t kSplitH1 = 25;
    static constexpr uint32_t kSplitL1 = 26;
    static constexpr uint32_t kSplitH2 = 27;
    static constexpr uint32_t kSplitL2 = 28;
    static constexpr uint32_t kSectionCount = 29;

    // The per-sample buffers, in storage order.
    enum EBuffer : uint32_t
    {
        eBufGain4 = 0,
        eBufGain3,
        eBufGain6,
        eBufGain5,
        eBufResonance,
        eBufResonancePeak,
        eBufBellGain,
        eBufCount
    };

    // Left and right frequency of a centre frequency under the stereo detune, both clamped.
    Vec4 Detune(float f) const noexcept;
    void UpdateModeGain(EBuffer buffer, float targetDb, bool jump, uint32_t frames) noexcept;
    float* Buffer(EBuffer buffer) noexcept { return mBuffers.get() + static_cast<size_t>(buffer) * mCapacity; }

    MultiPeakCurveTables mTables;
    std::array<SSection, kSectionCount> mSections{};

    bool mStereo = true;
    uint32_t mPeaks = 1;
    uint32_t mMode = eNotch;
    float mUp = 1.0f;
    float mDown = 1.0f;
    float mCutoff = kMinFreq;
    float mWidth = 0.0f;
    float mPiOverFs = 0.0f;

    std::array<Vec4, kMaxPeaks> mNotchFreq{};
    std::array<Vec4, kMaxPeaks> mBellFreq{};

    uint32_t mCapacity = 0;
    platform::AlignedArray<float> mBuffers;
    std::array<SmootherInterpLPF, eBufCount> mBufferSmoothers;
    SmootherLPF mCutoffSmoother{0.004, 1};
    std::array<SmootherLPF, kMaxPeaks> mFade;
};

} // namespace Quorvel::dsp
