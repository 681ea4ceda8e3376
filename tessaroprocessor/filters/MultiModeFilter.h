#pragma once

#include "tessaroprocessor/core/DelayLineBase.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/filters/FilterMath.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// The engine's general-purpose filter: one or two channels through one of 21 modes (first-order low/high/band-pass;
// 12, 24 and 36 dB/oct low/high/band-pass, all-pass and notch from one to three zero-delay-feedback state-variable
// sections; a bell; a feedback and a feed-forward comb). On top: cutoff FM from an audio input (per block or per
// sample), a resonance-following level compensation, a bass compensation (resonance-dependent input gain with
// saturating integrators), a pass-through while the filter is fully open and a fade-out/fade-in around mode changes.
//
// Every owner restricts the filter to its own list of mode ids with SetModeList right after construction and then
// selects a mode by its position in that list ("Mode"). Without a list the positions are the mode ids themselves.
//
// Inputs: 0, 1 audio; 2 FM source (audio rate); 3 modulation of "Freq" and "CombFreq"; 4 of "Q"; 5 of "Gain";
// 6 of "FMAmount". Outputs 0, 1 (channel 1 only with "Stereo" on).
class MultiModeFilter : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eStereo = 0,
        eMode,
        eFreq,
        eCombFreq,
        eQ,
        eGain,
        eFMAmount,
        eConfBypassOnOpen,
        eConfFadeOnModeChange,
        eConfGainCompensationOn,
        eBassComp,
        eConfFMAudioRate,
        eParamCount
    };

    enum EInput : uint32_t
    {
        eInputLeft = 0,
        eInputRight,
        eInputFM,
        eInputFreqMod,
        eInputQMod,
        eInputGainMod,
        eInputFMAmountMod,
        eInputCount
    };

    // Mode ids.
    enum EModeId : int32_t
    {
        eLowPass6 = 0,
        eLowPass12,
        eLowPass24,
        eLowPass36,
        eHighPass6,
        eHighPass12,
        eHighPass24,
        eHighPass36,
        eBandPass6,
        eBandPass12,
        eBandPass24,
        eBandPass36,
        eAllPass1,
        eAllPass2,
        eAllPass3,
        eNotch1,
        eNotch2,
        eNotch3,
        eBell,
        eCombFeedback,
        eCombFeedForward,
        eModeIdCount
    };

    enum EStructure : uint32_t
    {
        eFirstOrder = 0,
        eStateVariable,
        eComb
    };

    enum EFade : uint32_t
    {
        eFadeIdle = 0,
        eFadeOut,
        eFadeIn
    };

    // Blocks of one fade-out or fade-in.
    static constexpr uint32_t kFadeBlocks = 25;
    static constexpr float kMinCutoff = 20.0f;
    static constexpr float kMaxCutoff = 20000.0f;

    explicit MultiModeFilter(std::string name);
    ~MultiModeFilter() override;

    // Restricts the filter to `modes` (ids 0..20; others are ignored when run) and makes "Mode" a position into the
    // list, set to 0. Ignored once the filter is initialised.
    void SetModeList(const std::vector<int32_t>& modes);
    const std::vector<int32_t>& GetModeList() const noexcept { return mModeList; }
    // Position of a mode id in the list, or -1.
    float GetModePosition(int32_t modeId) const noexcept
    {
        return modeId >= 0 && modeId < eModeIdCount ? mPositionTable[static_cast<size_t>(modeId)] : -1.0f;
    }

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // State read-back, for owners and tests.
    int32_t GetActiveModeId() const noexcept { return mModeId; }
    EStructure GetStructure() const noexcept { return mStructure; }
    EFade GetFadeState() const noexcept { return mFadeState; }
    uint32_t GetFadeCounter() const noexcept { return mFadeCounter; }
    bool IsBypassedAsOpen() const noexcept { return mBypassedOpen; }
    bool IsBassCompensationActive() const noexcept { return mBassActive; }
    bool HasCombLines() const noexcept { return mComb[0].GetSize() > 0; }
    float GetCutoff() const noexcept { return mFc; }
    float GetCombFeedback() const noexcept { return mCombFeedback; }

    // The level compensation curve (linear factor) of a mode at a Q with the bass flag; for the feedback comb the
    // polynomial of its feedback. 1 for the modes without compensation.
    static float ComputeGainCompensation(int32_t modeId, float q, bool bassFlag, float combFeedback) noexcept;
    // The bass compensation input gain (linear factor) for a Q.
    static float ComputeBassGain(float q) noexcept;
    // The odd soft saturation of the bass-compensated integrators.
    static float Saturate(float x) noexcept;

private:
    using Vec4 = filtermath::Vec4;

    int32_t ModeIdAtPosition(float position) const noexcept;
    bool ModeListHolds(int32_t modeId) const noexcept;
    void SwitchMode(const ModuleBlock& block);
    void ComputeCoefficients() noexcept;
    void ComputeStateVariableCoefficients() noexcept;
    void ClearMemory() noexcept;
    void SnapStateVariableRamps() noexcept;
    float CurrentGainCompensation() const noexcept;
    void ProcessFirstOrder(const float* in, float* out, uint32_t channel, uint32_t frames) noexcept;
    void ProcessStateVariable(const float* in0, const float* in1, float* out0, float* out1, uint32_t frames) noexcept;
    void ProcessComb(const float* in, float* out, uint32_t channel, uint32_t frames) noexcept;
    void ApplyFade(float* out0, float* out1, uint32_t frames) noexcept;

    std::vector<int32_t> mModeList;
    std::array<float, eModeIdCount> mPositionTable{};
    bool mInitialised = false;

    // Active mode.
    int32_t mModeId = eLowPass12;
    EStructure mStructure = eStateVariable;
    uint32_t mSections = 1;
    float mBoost = 1.0f;
    bool mBassActive = false;
    bool mBassFlag = false;

    // Working values.
    float mFc = kMaxCutoff;
    float mQ = 0.70710677f;
    float mK = 1.41421354f;
    float mQn = 0.0f;
    float mA = 1.0f;
    float mFMAmount = 0.0f;
    bool mStereo = false;
    bool mBypassOnOpen = false;
    bool mFadeOnModeChange = false;
    bool mGainCompensationOn = true;
    bool mFMAudioRate = false;
    bool mBypassedOpen = false;
    bool mFMPerSample = false;

    // Fade around mode changes.
    EFade mFadeState = eFadeIdle;
    uint32_t mFadeCounter = 0;
    float mFadeStep = 0.0f;

    float mSampleRate = 44100.0f;
    float mInvSampleRate = 1.0f / 44100.0f;
    uint32_t mMaxBlockSize = 0;
    uint32_t mCapacity = 0;
    float mInvMaxBlockSize = 1.0f;
    float mFreqMin = kMinCutoff;
    float mFreqMax = kMaxCutoff;

    // First-order stages: the first stage (b0, b1, a1) and the second band-pass stage (c0, c1, c2).
    float mB0 = 0.0f;
    float mB1 = 0.0f;
    float mA1 = 0.0f;
    float mC0 = 0.0f;
    float mC1 = 0.0f;
    float mC2 = 0.0f;
    std::array<float, 2> mFirstState{};
    std::array<float, 2> mSecondState{};

    // State-variable sections: targets, running values and their per-sample increments; the mix.
    Vec4 mTargetA1{};
    Vec4 mTargetA2{};
    Vec4 mTargetA3{};
    Vec4 mTargetM1{};
    Vec4 mRunA1{};
    Vec4 mRunA2{};
    Vec4 mRunA3{};
    Vec4 mRunM1{};
    Vec4 mIncA1{};
    Vec4 mIncA2{};
    Vec4 mIncA3{};
    Vec4 mIncM1{};
    Vec4 mM0{};
    Vec4 mM2{};
    std::array<Vec4, 3> mIc1{};
    std::array<Vec4, 3> mIc2{};

    // Combs.
    float mCombFeedback = 0.0f;
    std::array<DelayLineBase<float>, 2> mComb;

    // Smoothers.
    SmootherLPF mCutoffSmoother{0.004, 1};
    SmootherInterpLPF mCutoffInterp{0.004, 1};
    SmootherLPF mGainSmoother{0.004, 1};
    SmootherLPF mQSmoother{0.1, 1};
    SmootherSRL mCombDelaySmoother{0.03f, 1, 1.0f};
    SmootherInterpLPF mGainCompSmoother{0.01, 1};
    SmootherInterpLPF mBassSmoother{0.01, 1};

    // Scratch: comb delay, gain compensation, bass gain, FM cutoff and smoothed cutoff per sample.
    platform::AlignedArray<float> mScratch;
    float* mCombDelayBuffer = nullptr;
    float* mGainCompBuffer = nullptr;
    float* mBassGainBuffer = nullptr;
    float* mFMCutoffBuffer = nullptr;
    float* mSmoothedCutoffBuffer = nullptr;
};

} // namespace Quorvel::dsp
