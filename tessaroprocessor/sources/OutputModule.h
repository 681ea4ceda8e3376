#pragma once

// The synthesizer's output stage: an input gain, peak metering of both channels, then a compressor followed by a
// waveshaping distortion, crossfaded against the gain-adjusted input so that switching the stage never clicks.
// "Mode" selects off or one of two voicings that preset the compressor and the distortion together.
//
// Inputs: 0, 1 audio; 2 modulation of "InputGain" (may be absent). Outputs: 0, 1 audio. Feedback parameters for the
// editor, written every block: the left and right input peaks, the compressor's gain reduction and a held gain
// reduction (negated).
//
// Audio thread only; nothing is allocated after DoInit.

#include "tessaroprocessor/core/IOSubset.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/distortion/MultiDist.h"
#include "tessaroprocessor/effects/Compressor.h"
#include "tessaroprocessor/platform/VectorOps.h"
#include "tessaroprocessor/sources/PeakMeter.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// The compressor is held as it is (its block entry points cannot be wrapped); the stage hands it its two audio
// channels followed by absent entries up to its own input count, which is what a two-channel view of it would do.
class OutputModule : public ModuleContainer<engine::IOSubset<MultiDist, 2, 2>, Compressor, StereoPeakMeter>
{
public:
    using Base = ModuleContainer<engine::IOSubset<MultiDist, 2, 2>, Compressor, StereoPeakMeter>;

    enum EOwnParam : uint32_t
    {
        eBypass = 0,
        eMode,
        eInputGain,
        ePeakMeterLeft,
        ePeakMeterRight,
        eGainReduction,
        eGainReductionHold,
        eNumOwnParams
    };
    // Container ids.
    static constexpr uint32_t kMultiDistFirstId = 0;
    static constexpr uint32_t kCompressorFirstId = MultiDist::eNumParams;
    static constexpr uint32_t kMeterFirstId = kCompressorFirstId + Compressor::eNumParams;
    static constexpr uint32_t kFirstOwnId = kMeterFirstId + StereoPeakMeter::kParameterCount;
    static constexpr uint32_t kParameterCount = kFirstOwnId + eNumOwnParams;
    static constexpr uint32_t kInputGainModulation = 2;
    static constexpr float kMaxGainReduction = 48.0f;

    explicit OutputModule(std::string name);
    ~OutputModule() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    MultiDist& GetMultiDist() noexcept { return GetChild<0>(); }
    Compressor& GetCompressor() noexcept { return GetChild<1>(); }
    StereoPeakMeter& GetMeter() noexcept { return GetChild<2>(); }
    bool IsBypassed() const noexcept { return mBypassed; }
    int32_t GetMode() const noexcept { return mMode; }
    uint32_t GetHoldLength() const noexcept { return mHoldLength; }
    // The crossfade's current wet amount (0 dry .. 1 processed).
    float GetWetAmount() const noexcept { return static_cast<float>(mCrossfadeSmoother.GetCurrent()); }

private:
    // 10^(InputGain / 20) under modulation, or 1 while bypassed.
    float InputGainTarget(const ModuleBlock& block);
    void PresetChildren(int32_t mode);

    // The compressor's input table: the two wet channels, then absent entries.
    float* mCompressorInputs[Compressor::eNumInputs] = {};

    platform::AlignedArray<float> mWork;
    uint32_t mBufferLength = 0;
    float* mGained[2] = {nullptr, nullptr};
    float* mGainRamp = nullptr;
    float* mWet[2] = {nullptr, nullptr};
    float* mCrossfadeRamp = nullptr;

    bool mBypassed = false;
    int32_t mMode = 1;
    SmootherInterpLPF mInputGainSmoother{0.01};
    SmootherInterpLPF mCrossfadeSmoother{0.01};

    uint32_t mHoldLength = 0;
    float mHeldReduction = 0.0f;
    uint32_t mHoldCounter = 0;
};

} // namespace Quorvel::dsp

namespace Quorvel::Processor
{
using OutputModule = dsp::OutputModule;
} // namespace Quorvel::Processor
