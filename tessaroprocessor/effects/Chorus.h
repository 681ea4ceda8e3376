#pragma once

#include "tessaroprocessor/core/DelayLineBase.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/modulation/Lfo.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// A one-to-three-voice chorus: each voice is a delay line read at a position that a voice LFO sweeps (sine or
// triangle, free or tempo-synced), with first-order all-pass interpolation, feedback of either polarity, an optional
// one-pole low-pass and high-pass on the wet signal, and an equal-power dry/wet mix (the wet sum is divided by
// sqrt(voices)). The voice LFOs run once per block and are glided per sample; their phases are spread evenly
// (0, 120, 240 degrees for three voices) and each voice sits 5 ms further back than the previous one.
//
// Mono mode feeds the average of both inputs to one channel and copies it to both outputs; stereo mode runs two
// channels whose LFO outputs are 90 degrees apart.
//
// Inputs: 0, 1 audio; modulation of 2 "DryWet", 3 the LFO rate, 4 "Feedback", 5 "Delay", 6 "Depth", 7 "LPFfc",
// 8 "HPFfc". Outputs 0, 1.
class Chorus : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eDryWet = 0,
        eDelay,
        eDepth,
        eFreq,
        eFeedback,
        eFBPolarity,
        eStereoMode,
        eVoices,
        eLFOShape,
        eMidiSync,
        eRateSyncedType,
        eRateSynced,
        eLPFfc,
        eHPFfc,
        eLPFOn,
        eHPFOn,
        eNumParams
    };

    enum EInput : uint32_t
    {
        eInputDryWetMod = 2,
        eInputRateMod,
        eInputFeedbackMod,
        eInputDelayMod,
        eInputDepthMod,
        eInputLPFfcMod,
        eInputHPFfcMod,
        eNumInputs
    };

    static constexpr uint32_t kMaxVoices = 3;

    explicit Chorus(std::string name);
    ~Chorus() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    LFO& GetVoiceLfo(uint32_t v) noexcept { return mLfos[v]; }
    uint32_t GetVoiceCount() const noexcept { return mVoices; }
    uint32_t GetChannelCount() const noexcept { return mChannels; }
    uint32_t GetDelayLineLength(uint32_t voice) const noexcept { return mLines[0][voice].GetSize(); }
    // Smoothed delay and depth in samples (targets of the per-sample curves).
    double GetDelayTarget() const noexcept { return mDelaySmoother.mTarget; }
    double GetDepthTarget() const noexcept { return mDepthSmoother.mTarget; }
    float GetLowPassCutoff() const noexcept { return mLowPassCutoff; }

private:
    enum EScratch : uint32_t
    {
        eLfoLeft = 0,
        eLfoRight = 3,
        eDryWetCurve = 6,
        eDelayCurve,
        eDepthCurve,
        eDryGain,
        eWetGain,
        eFeedbackCurve,
        eNumScratch
    };

    float* Scratch(uint32_t index) noexcept { return mScratch.data() + static_cast<size_t>(index) * mScratchStride; }
    void MakeLowPass(float fc) noexcept;
    void MakeHighPass(float fc) noexcept;
    void WriteVoiceRates(bool restart);

    std::vector<float, platform::AlignedAllocator<float>> mScratch;
    uint32_t mScratchStride = 0;
    LFO mLfos[kMaxVoices] = {LFO("LFO", 0), LFO("LFO", 0), LFO("LFO", 0)};
    DelayLineBase<float> mLines[2][kMaxVoices];
    SmootherInterpLPF mDryWetSmoother{0.01};
    SmootherLPF mDelaySmoother{0.2};
    SmootherLPF mDepthSmoother{0.2};
    SmootherSRL mHighPassSlew{0.1f};
    SmootherSRL mLowPassSlew{0.1f};
    SmootherLPF mFeedbackSmoother{0.01};
    float mDelayMax = 20.0f;
    float mDepthMax = 10.0f;
    float mFreqMin = 0.1f;
    float mFreqMax = 5.0f;
    float mLpB0 = 1.0f, mLpB1 = 0.0f, mLpA1 = 0.0f;
    float mHpH0 = 1.0f, mHpH1 = 0.0f, mHpH2 = 0.0f;
    float mLowPassCutoff = 0.0f;
    float mHighPassCutoff = 0.0f;
    bool mLowPassOn = false;
    bool mHighPassOn = false;
    float mLowPassState[2][kMaxVoices] = {};
    float mHighPassState[2][kMaxVoices] = {};
    float mLfoFrequency = 0.99f;
    uint32_t mChannels = 2;
    uint32_t mVoices = 1;
    float mDryShare = 1.0f;
    int32_t mVoiceOffsets[kMaxVoices] = {0, 0, 0};
    float mFeedbackSign = 1.0f;
    float mWetShare = 1.0f;
    float mSampleRate = 44100.0f;
    float mInvSampleRate = 1.0f / 44100.0f;
    bool mStereo = true;
    bool mGainsValid = false;
    SmootherInterpLPF mLfoSmoothers[2][kMaxVoices] = {
        {SmootherInterpLPF(0.01), SmootherInterpLPF(0.01), SmootherInterpLPF(0.01)},
        {SmootherInterpLPF(0.01), SmootherInterpLPF(0.01), SmootherInterpLPF(0.01)}};
};

} // namespace Quorvel::dsp
