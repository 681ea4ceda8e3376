#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/effects/CompressorUpDown.h"
#include "tessaroprocessor/effects/MultibandSplitter.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// The three-band upward/downward compressor effect. The input (scaled by "Input" and the input compensation) is split
// into low, mid and high bands; each band runs through its own CompressorUpDown keyed by the whole gained input, and
// the bands are summed, scaled by "Output" and the inverse compensation. The own parameters drive the shared settings
// of the bands; each band's parameters stay addressable through their container ids (band k from 5 + 24 k).
//
// With "LowOnOff" and "HighOnOff" off the splitter leaves everything in the mid band and only the mid compressor runs.
//
// Inputs: 0, 1 audio; modulation of 2 "Amount", 3 "Attack", 4 "Release", 5 "Input", 6 "Output", 7, 8, 9 the
// "OutputGain" of the low, mid and high band. Outputs 0, 1.
class MultibandCompressor
    : public ModuleContainer<MultibandSplitter, CompressorUpDown, CompressorUpDown, CompressorUpDown>
{
public:
    using Base = ModuleContainer<MultibandSplitter, CompressorUpDown, CompressorUpDown, CompressorUpDown>;

    static constexpr uint32_t kSplitterFirstId = 0;
    static constexpr uint32_t kBandFirstId[3] = {5, 29, 53};
    static constexpr uint32_t kFirstOwnId = 77;

    // Own parameters (container id = kFirstOwnId + index).
    enum EOwnParam : uint32_t
    {
        eLowOnOff = 0,
        eHighOnOff,
        eRMS,
        eKneeWidth,
        eStereoLinked,
        eOutput,
        eTime,
        eAmount,
        eStereo,
        eAttack,
        eRelease,
        eInput,
        eMode,
        eConfInGainCompensated,
        eNumOwnParams
    };

    enum EInput : uint32_t
    {
        eInputLeft = 0,
        eInputRight,
        eInputAmountMod,
        eInputAttackMod,
        eInputReleaseMod,
        eInputInputMod,
        eInputOutputMod,
        eInputLowOutputGainMod,
        eInputMidOutputGainMod,
        eInputHighOutputGainMod,
        eNumInputs
    };

    explicit MultibandCompressor(std::string name);
    ~MultibandCompressor() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    MultibandSplitter& GetSplitter() noexcept { return GetChild<0>(); }
    // Band 0 low, 1 mid, 2 high.
    CompressorUpDown& GetBand(uint32_t band) noexcept;

    uint32_t GetChannelCount() const noexcept { return mNumChannels; }
    float GetInputCompensation() const noexcept { return mInCompensation; }

private:
    void ForEachBand(uint32_t localId, float value, bool normalized);
    bool RunBand(uint32_t band, const ModuleBlock& block, float* bandLeft, float* bandRight, float* outLeft,
                 float* outRight);

    std::vector<float, platform::AlignedAllocator<float>> mScratch;
    uint32_t mLaneSize = 0;
    float* mSplit[6] = {};
    float* mBandOut[6] = {};
    float* mOutGainBuf = nullptr;
    float* mInGainBuf = nullptr;
    float* mGained[2] = {};

    SmootherInterpLPF mOutputGain{static_cast<double>(0.05f)};
    SmootherInterpLPF mInputGain{static_cast<double>(0.05f)};
    uint32_t mNumChannels = 2;
    bool mLowOn = false;
    bool mHighOn = false;
    bool mStereo = true;
    float mInCompensation = 0.0f;
    float mInvInCompensation = 0.0f;
};

} // namespace Quorvel::dsp
