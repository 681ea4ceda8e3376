#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/effects/ScaleQuantizer.h"
#include "tessaroprocessor/oscillators/ModOsc.h"
#include "tessaroprocessor/oscillators/WavetableLoader.h"
#include "tessaroprocessor/platform/VectorOps.h"
#include "tessaroprocessor/sources/Unison.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// Wavetable oscillator: plays a band-limited wavetable with up to eight unison copies, morphs through its frames,
// warps the phase (phase distortion or one of six phase-transform curves), folds the output through one of three
// fold curves, and is frequency-, ratio-, ring- and phase-modulated by one modulation oscillator per unison copy,
// which can also hard-sync it. The core runs at twice the sample rate and is decimated by a fixed fourth-order
// filter.
//
// Parameter ids 0-7 are the Unison child's, 8-44 its own (ParamId). Inputs: 0-14 parameter modulation (see
// ParamId comments), 15-19 the Unison child's inputs, 20 an external modulator signal, 21 an exponential pitch
// modulation signal. Outputs: 0 left, 1 right (overwritten), 2 the modulation signal of copy 0 (with
// "ConfModOscOutOn").
//
// The owner provides the wavetable (SetWavetable), the phase-transform and fold curves, and the parameter values.
class WTOsc : public ModuleContainer<Unison>
{
public:
    enum ParamId : uint32_t
    {
        eParamFreq = 8,
        eParamCoarse, // input 0
        eParamQuantize,
        eParamScale,
        eParamFine,       // input 1
        eParamFrameIndex, // input 12
        eParamMorph,
        eParamModOscWf,
        eParamModOscTuningMode,
        eParamModOscCoarse,
        eParamModOscFreq, // input 2
        eParamModOscFine,
        eParamModOscRatio, // input 2
        eParamFreqCoeff,   // input 4
        eParamFMAmount,    // input 5
        eParamRMAmount,    // input 5
        eParamModType,
        eParamPhase,    // input 6
        eParamPMAmount, // input 7
        eParamPhaseTransform,
        eParamPhaseDist,  // input 8
        eParamPDAmount,   // input 9
        eParamFold,       // input 10
        eParamFoldAmount, // input 11
        eParamFoldSourceIndex,
        eParamSync,
        eParamMainVolume,   // input 13
        eParamModOscVolume, // input 14
        eParamMasterTuneFactor,
        eParamKeyTrack,
        eParamIsStereo,
        eParamCrossModConnected,
        eParamDoubleCrossModConnected,
        eParamConfModOscOutOn,
        eParamPitchARModAmount,
        eParamConfPitchARModOn,
        eParamRandomPhaseRange,
        eParamEnd
    };

    static constexpr uint32_t kFirstOwnId = eParamFreq;
    static constexpr uint32_t kNumInputs = 22;
    static constexpr uint32_t kNumOutputs = 3;
    static constexpr uint32_t kMaxVoices = 8;
    static constexpr uint32_t kCurvePoints = kWavetableCycleLength + 1;
    static constexpr uint32_t kNumPhaseTransformCurves = 6;
    static constexpr uint32_t kNumFoldCurves = 3;
    static constexpr float kDefaultPitch = 261.62558f;
    // Frequency ratios of the modulation oscillators in tuning mode 3.
    static const std::array<float, 50> kRatioTable;

    explicit WTOsc(std::string name);
    ~WTOsc() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // Hands over a table: `count` (1..256) pointers to the frames' level-0 samples (each followed by its 8 further
    // levels), and raises the table-changed flag.
    void SetWavetable(const float* const* framePointers, uint32_t count) noexcept;

    // The three fold curves as the owner fills them: 0 sine, 1 triangle, 2 sine with odd partials.
    static void MakeFoldCurve(uint32_t index, float* out) noexcept;

    // Curves in cycles (phase transform) and signal values (fold), 2049 points each; filled by the owner.
    std::array<std::array<float, kCurvePoints>, kNumPhaseTransformCurves> mPhaseTransformCurves{};
    std::array<std::array<float, kCurvePoints>, kNumFoldCurves> mFoldCurves{};

    // State readers.
    ModOsc& GetModOsc(uint32_t voice) noexcept { return mModOscs[voice]; }
    Unison& GetUnison() noexcept { return GetChild<0>(); }
    float GetPitchFrequency() const noexcept { return mPitchFrequency; }
    float GetBlockPitchFrequency() const noexcept { return mBlockPitchFrequency; }
    // The pitch base: "Freq" while key-tracking, else the default pitch (before "Coarse", "Fine" and master tune).
    float GetBaseFrequency() const noexcept { return mBase; }
    // Exponential pitch modulation from input 21: the switch, its amount (0 while off) and the first value of the
    // signal as the last processed block copied it (0 before any block ran with the modulation on).
    bool IsPitchModulationOn() const noexcept { return mPitchMod; }
    float GetPitchModulationAmount() const noexcept { return mPitchModAmount; }
    float GetFirstPitchModulationValue() const noexcept { return mPitchModBuf != nullptr ? mPitchModBuf[0] : 0.0f; }
    float GetVoicePhase(uint32_t voice) const noexcept { return mPhase[voice]; }
    // Frame position of the last processed frame.
    float GetFramePosition() const noexcept { return mLastFramePosition; }
    // Mip level of a voice in the last processed frame.
    int32_t GetMipLevel(uint32_t voice) const noexcept { return mLastMipLevel[voice]; }
    const ScaleQuantizer& GetScaleQuantizer() const noexcept { return mQuantizer; }

    // The mip level for x table samples per half-sample: 0 for x <= 1, else ceil(log2 x) at most 8.
    static int32_t MipLevelFor(float x) noexcept;

private:
    float OwnPlain(uint32_t id) { return GetOwnParameter(id - kFirstOwnId).GetPlainValue(); }
    float OwnNormalized(uint32_t id) { return GetOwnParameter(id - kFirstOwnId).GetNormalizedValue(); }
    bool OwnChanged(uint32_t id) const noexcept { return IsOwnParameterChanged(id - kFirstOwnId); }
    float Modulated(uint32_t id, const ModuleBlock& block, uint32_t input)
    {
        return GetOwnParameter(id - kFirstOwnId).GetModulatedValue(block, input);
    }
    float NormalizedPlusInput(uint32_t id, const ModuleBlock& block, uint32_t input);
    float FramePositionFor(float v) const noexcept;
    void ApplyModOscSettings();
    void RunModulationOscillators(const ModuleBlock& block, uint32_t n, uint32_t voices);
    void ComputeIncrements(const ModuleBlock& block, uint32_t n, uint32_t voices);
    void RenderVoice(uint32_t v, uint32_t n);
    void Decimate(const float* in, float* out, const float* gain, float* state, uint32_t n) noexcept;
    uint32_t NextRandom() noexcept;

    std::array<ModOsc, kMaxVoices> mModOscs;

    SmootherInterpLPF mMainGainSmoother{0.01};
    SmootherInterpLPF mModOscGainSmoother{0.01};
    SmootherLPF mPhaseSmoother{0.12};
    SmootherInterpLPF mPMSmoother{0.005};
    SmootherSRL mPhaseDistSmoother{0.005f};
    SmootherSRL mPDAmountSmoother{0.05f};
    SmootherInterpLPF mFoldSmoother{0.005};
    SmootherInterpLPF mFoldAmountSmoother{0.01};
    SmootherInterpLPF mFramePositionSmoother{0.02};
    SmootherInterpLPF mRingSmoother{0.001};

    // Per voice.
    std::array<float, kMaxVoices> mPhase{};
    std::array<float, kMaxVoices> mTablePosition{};
    std::array<float, kMaxVoices> mPhaseOffset{};
    std::array<float, kMaxVoices> mMasterPhase{};
    std::array<uint8_t, kMaxVoices> mMasterWrapped{};
    std::array<int32_t, kMaxVoices> mLastMipLevel{};

    // Wavetable.
    std::array<const float*, kWavetableMaxFrames> mFrames{};
    uint32_t mFrameCount = 0;
    bool mTableChanged = false;

    float mSampleRate = 44100.0f;
    float mHalfPeriod = 0.5f / 44100.0f;
    float mBase = kDefaultPitch;
    float mMasterTune = 1.0f;
    float mPitchFrequency = 0.0f;
    float mBlockPitchFrequency = 0.0f;
    float mPlayingFrequency = 0.0f;
    float mBaseIncrement = 0.0f;
    float mFoldUpper = 1.0f;
    float mMainSilentLevel = 1.0f;
    float mModOscSilentLevel = 1.0f;
    float mLastFramePosition = 0.0f;
    float mPitchModAmount = 0.0f;
    int32_t mModType = 0;
    int32_t mTuningMode = 0;
    int32_t mSync = 0;
    int32_t mFoldCurve = 0;
    int32_t mPhaseTransform = 0;
    int32_t mTransformCurve = 0;
    bool mKeyTrack = false;
    bool mQuantize = false;
    bool mMorph = false;
    bool mPitchMod = false;
    bool mCrossMod = false;
    bool mDoubleCrossMod = false;
    bool mModOscOut = false;
    bool mFmPath = false;
    uint32_t mRandomState = 1;
    ScaleQuantizer mQuantizer;
    std::array<float, 16> mDecimationState{};

    uint32_t mStride = 0;
    uint32_t mStride2 = 0;
    std::vector<float, platform::AlignedAllocator<float>> mWork;
    std::vector<float, platform::AlignedAllocator<float>> mWork2;
    std::vector<int32_t, platform::AlignedAllocator<int32_t>> mLevels;
    std::array<float*, kMaxVoices> mInc{};
    std::array<int32_t*, kMaxVoices> mLevel{};
    float* mFramePos = nullptr;
    float* mMainGain = nullptr;
    float* mModOscGain = nullptr;
    std::array<float*, kMaxVoices> mModSignal{};
    std::array<float*, kMaxVoices> mSyncFlag{};
    std::array<float*, kMaxVoices> mSyncTime{};
    float* mRatioFactor = nullptr;
    std::array<float*, kMaxVoices> mPhaseBuf{};
    float* mPMDepth = nullptr;
    std::array<float*, kMaxVoices> mPDAmount{};
    float* mPDDepth = nullptr;
    std::array<float*, kMaxVoices> mFoldAmount{};
    float* mFoldDepth = nullptr;
    float* mRingDepth = nullptr;
    float* mPitchModBuf = nullptr;
    float* mLeft2 = nullptr;
    float* mRight2 = nullptr;
    float* mPositions = nullptr;
    float* mHalfSamples = nullptr;
};

} // namespace Quorvel::dsp
