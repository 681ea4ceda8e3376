#pragma once

#include "tessaroprocessor/core/DelayLineBase.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/effects/EchoBiquad.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// A stereo delay whose echoes are pitch-shifted by a two-head delay-line shifter. The input plus the filtered output
// fed back goes into a main line of up to about 4 s; its read is copied into short grain lines, from which two heads
// per channel sweep through a window of delay at the rate that gives the wanted pitch ratio, each faded by a window
// so that one is heard while the other jumps back. A fixed clean tap replaces the heads (0.5 s cross-fade) when no
// shift is wanted. The heads' start positions can be randomised ("Spray"), the channels detuned against each other
// ("Detune", the right channel then using its own heads) and offset in time ("DelayOffset"). The output is the
// high-passed and low-passed wet signal only.
//
// Used as the voices of the octaver delay, which drives all its parameters. Inputs 0, 1; outputs 0, 1 (with "Stereo"
// off only channel 0 is computed and written).
class PitchShiftDelay : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eStereo = 0,
        eDelayTimeMs,
        eDelayTimeSynced,
        eFeedback,
        ePitchShift,
        eWindow,
        eSpray,
        eHPFreq,
        eLPFreq,
        eMidiSync,
        eRateSyncedType,
        eDelayOffset,
        eDetune,
        eModDelayConnected,
        eModOffsetConnected,
        eModPitchShiftConnected,
        eNumParams
    };

    explicit PitchShiftDelay(std::string name);
    ~PitchShiftDelay() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // Sets every smoothed quantity at once to what the parameters give, at the given tempo.
    void JumpToCurrentValues(float tempo);
    // Sets a channel's window lengths, cross-fade fraction and phase rate at once for a shift in semitones.
    void JumpPitchShift(uint32_t channel, float semitones);

    // Head window length in seconds for a shift of `semitones` (either sign).
    static float WindowSeconds(float semitones) noexcept;
    // Appends the voice parameters "DelayTimeMs" to "Detune" in order (shared with the octaver's own parameters).
    static void AppendVoiceParams(std::vector<ModuleParam>& params);

    float GetMinDelay() const noexcept { return mMinDelay; }
    float GetMaxDelay() const noexcept { return mMaxDelay; }
    double GetDelayTarget() const noexcept { return mDelayTarget; }
    float GetCleanTapMix() const noexcept { return mCleanTap.GetCurrent(); }
    float GetHeadSharing() const noexcept { return static_cast<float>(mHeadSharing.GetCurrent()); }
    float GetPhaseRate(uint32_t channel) const noexcept { return mRate[channel & 1]; }
    uint32_t GetChannelCount() const noexcept { return mChannels; }

private:
    float DelaySamples() noexcept;
    void ComputePitch(float semitones, float& rate, float& crossfade, float& window) const noexcept;
    float WindowValue(float x, float c) const noexcept;

    float mSampleRate = 1.0f;
    float mInvSampleRate = 1.0f;
    float mSamplesPerMs = 1.0f;
    float mMaxDelay = 0.0f;
    float mMinDelay = 0.0f;
    uint32_t mBlockSize = 0;
    uint32_t mChannels = 2;
    int32_t mWindowShape = 0;
    bool mSync = true;
    int32_t mSyncType = 0;
    float mTempo = 100.0f;
    DelayLineBase<float> mMainLine[2];
    DelayLineBase<float> mGrainLineA[2];
    DelayLineBase<float> mGrainLineB[2];
    float mPhase[2] = {0.4999f, 0.4999f};
    float mPrevPhaseA[2] = {0.00019997358f, 0.00019997358f};
    float mSprayA[2] = {0.0f, 0.0f};
    float mSprayB[2] = {0.0f, 0.0f};
    float mRate[2] = {0.0f, 0.0f};
    float mSprayAmount = 1.0f;
    float mFeedbackGain = 0.0f;
    float mHighPassFreq = 0.0f;
    float mLowPassFreq = 0.0f;
    double mDelayCurrent = 0.0;
    double mDelayTarget = 0.0;
    double mOffsetCurrent = 0.0;
    double mOffsetTarget = 0.0;
    double mGlideCoef = 0.0;
    double mDelayThreshold = 1e-15;
    bool mDelayMoving = false;
    SmootherLPF mSemitones[2] = {SmootherLPF(0.5), SmootherLPF(0.5)};
    SmootherLPF mWindowA[2] = {SmootherLPF(0.01), SmootherLPF(0.01)};
    SmootherLPF mWindowB[2] = {SmootherLPF(1.0), SmootherLPF(1.0)};
    SmootherLPF mCrossfade[2] = {SmootherLPF(0.01), SmootherLPF(0.01)};
    SmootherSRL mCleanTap{0.5f, 1, 1.0f};
    SmootherInterpLPF mHeadSharing{0.1};
    SmootherSRL mLowPassSmoother{0.004f};
    SmootherSRL mHighPassSmoother{0.004f};
    SEchoBiquad<2> mHighPass;
    SEchoBiquad<2> mLowPass;
    uint32_t mRandomState = 1;
    std::vector<float> mSyncedTimes;
    std::vector<float, platform::AlignedAllocator<float>> mScratch;
    uint32_t mScratchStride = 0;
};

} // namespace Quorvel::dsp
