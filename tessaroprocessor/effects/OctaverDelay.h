#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/effects/PitchShiftDelay.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// Two pitch-shift delays with a dry/wet mix. "Mode" 0: a single pitch-shifting delay (voice 1). Modes 1 and 2: voice
// 2 is fed with voice 1's output and voice 1 with voice 2's, "Feedback" scaling both transfers; voice 2 is shifted by
// the complement of voice 1's shift to an octave up (1) or down (2), so that each pass through both voices moves the
// echo by one octave. The cross path adds one block of delay.
//
// Ids 0-15 are voice 1's ("PitchShiftDelay1"), 16-31 voice 2's ("PitchShiftDelay2", its "PitchShift" widened to
// -36..36), own ids from 32: "Mode", "Stereo" (linked to both voices), "DryWet", "DelayTimeMs", "DelayTimeSynced",
// "Feedback", "PitchShift", "Window", "Spray", "HPFreq", "LPFreq", "MidiSync" and "RateSyncedType" (both linked),
// "DelayOffset", "Detune" (voice 2 gets its negative).
// Inputs: 0, 1 audio; modulation of 2 "DryWet", 3 the delay time, 4 "Feedback", 5 "HPFreq", 6 "LPFreq",
// 7 "PitchShift", 8 "Spray", 9 "DelayOffset", 10 "Detune". Outputs 0, 1. With "Stereo" off the voices compute their
// left channel only and the right output repeats the left one.
class OctaverDelay : public ModuleContainer<PitchShiftDelay, PitchShiftDelay>
{
public:
    enum EOwnParam : uint32_t
    {
        eMode = 0,
        eStereo,
        eDryWet,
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
        eNumOwnParams
    };

    enum EInput : uint32_t
    {
        eInputDryWetMod = 2,
        eInputTimeMod,
        eInputFeedbackMod,
        eInputHPFreqMod,
        eInputLPFreqMod,
        eInputPitchShiftMod,
        eInputSprayMod,
        eInputOffsetMod,
        eInputDetuneMod,
        eNumInputs
    };

    static constexpr uint32_t kFirstOwnId = 2 * PitchShiftDelay::eNumParams;

    explicit OctaverDelay(std::string name);
    ~OctaverDelay() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    PitchShiftDelay& GetVoice(uint32_t index) noexcept { return index == 0 ? GetChild<0>() : GetChild<1>(); }
    int32_t GetMode() const noexcept { return mMode; }

private:
    enum EScratch : uint32_t
    {
        eWetGain = 0,
        eDryGain,
        eCrossGain,
        eVoice1InL,
        eVoice1InR,
        eVoice1OutL,
        eVoice1OutR,
        eVoice2InL,
        eVoice2InR,
        eVoice2OutL,
        eVoice2OutR,
        eNumScratch
    };

    float* Scratch(uint32_t index) noexcept { return mScratch.data() + static_cast<size_t>(index) * mScratchStride; }
    float Modulated(uint32_t own, const ModuleBlock& block, uint32_t input) noexcept
    {
        return mParams[own].GetModulatedValue(block, input);
    }

    int32_t mMode = 0;
    uint32_t mChannels = 2;
    SmootherInterpLPF mDryWetSmoother{0.01};
    SmootherInterpLPF mCrossGainSmoother{0.05};
    uint32_t mBlockSize = 0;
    std::vector<float, platform::AlignedAllocator<float>> mScratch;
    uint32_t mScratchStride = 0;
};

} // namespace Quorvel::dsp
