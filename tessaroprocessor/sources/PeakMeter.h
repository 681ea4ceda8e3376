#pragma once

#include "tessaroprocessor/core/EnvelopeFollower.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// Measures one audio channel block by block and publishes three readings in dB as its own parameters, for the
// editor: the block's peak level, a held peak level and an RMS level. Two envelope followers do the measuring:
//
// - "Peak" (ids 0-11): instant attack, 2.25 s release (the reading falls by 5 nepers, about 43.4 dB, in 2.25 s);
// - "RMS" (ids 12-23): the root mean square over the last second times sqrt(2), no smoothing, so a steady sine reads
//   its peak amplitude on both.
//
// Own parameters (ids 24-27, linear, in dB): "Output Peak" (-27..18), "Output Peak Hold" (-100..24), "Output RMS"
// (-27..18) are written by Process; "Offset" (-100..24, 0) is added to every reading. Each reading is clamped to its
// parameter's current range, so an owner may re-map them (SetParameterMapping) to the range its editor shows.
//
// The held reading stays for about one second of blocks (sample rate / maximum block size) after the block that set
// it, then takes the current peak; a reading at or above the held value replaces it at once.
//
// One input (the channel to measure), no outputs. Audio thread only; Process does not allocate.
template <uint32_t N>
class MonoPeakMeter : public ModuleContainer<EnvFollower, EnvFollower>
{
    static_assert(N == 1, "a mono peak meter measures one channel");

public:
    enum EOwnParam : uint32_t
    {
        eOutputPeak = 0,
        eOutputPeakHold,
        eOutputRms,
        eOffset,
        eNumOwnParams
    };
    // Container ids.
    static constexpr uint32_t kFirstOwnId = 2 * EnvFollower::eNumEnvFollowerParams;
    static constexpr uint32_t kOutputPeakId = kFirstOwnId + eOutputPeak;
    static constexpr uint32_t kOutputPeakHoldId = kFirstOwnId + eOutputPeakHold;
    static constexpr uint32_t kOutputRmsId = kFirstOwnId + eOutputRms;
    static constexpr uint32_t kOffsetId = kFirstOwnId + eOffset;
    static constexpr uint32_t kParameterCount = kFirstOwnId + eNumOwnParams;

    // The reading of a silent block before clamping: the lowest float.
    static constexpr float kSilentReading = -3.4028234663852886e38f;
    // Release time of the peak follower and window of the RMS follower.
    static constexpr float kPeakReleaseSeconds = 2.25f;
    static constexpr float kRmsWindowMs = 1000.0f;
    // The float nearest sqrt(2): makes the RMS of a sine read its amplitude.
    static constexpr float kRmsScale = 1.4142135f;

    explicit MonoPeakMeter(std::string name);
    ~MonoPeakMeter() override;

    // Sizes the envelope buffer and the hold length.
    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    // Clears the held peak.
    void DoReset(bool hard) override;
    // Takes over "Offset"; always true.
    bool UpdateParameters(const ModuleBlock& block) override;
    // Runs the followers on input 0 and writes the readings; always true.
    bool Process(const ModuleBlock& block) override;

    // Whether the RMS follower runs and "Output RMS" is written (on after construction). While off, "Output RMS"
    // keeps its last value.
    void SetRmsEnabled(bool enabled) noexcept { mRmsEnabled = enabled; }
    bool IsRmsEnabled() const noexcept { return mRmsEnabled; }
    uint32_t GetHoldBlocks() const noexcept { return mHoldBlocks; }
    float GetPeakHold() const noexcept { return mPeakHold; }

private:
    // Runs one follower into the envelope buffer and returns the block's reading in dB (unclamped), or nothing when
    // the follower did not run.
    bool MeasureWith(EnvFollower& follower, const ModuleBlock& block, float& reading);
    // Writes a reading clamped to the own parameter's current range.
    void WriteReading(uint32_t ownIndex, float reading);

    platform::AlignedArray<float> mEnvelopeBuffer;
    uint32_t mEnvelopeLength = 0;
    uint32_t mHoldBlocks = 0;
    float mPeakHold = kSilentReading;
    uint32_t mHoldCounter = 0;
    float mOffsetDb = 0.0f;
    bool mRmsEnabled = true;
};

extern template class MonoPeakMeter<1>;

// Two mono meters, "Left" (ids 0-27, input 0) and "Right" (ids 28-55, input 1), and one own parameter, id 56
// "Offset" (0..1, normalized), linked to both meters' "Offset" (a normalized value u gives -100 + 124 u dB). Two
// inputs, no outputs.
class StereoPeakMeter : public ModuleContainer<MonoPeakMeter<1>, MonoPeakMeter<1>>
{
public:
    static constexpr uint32_t kMeterParameterCount = MonoPeakMeter<1>::kParameterCount;
    static constexpr uint32_t kOffsetId = 2 * kMeterParameterCount;
    static constexpr uint32_t kParameterCount = kOffsetId + 1;

    explicit StereoPeakMeter(std::string name);
    ~StereoPeakMeter() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    // Runs "Left" on input 0 and "Right" on input 1; true only when both ran.
    bool Process(const ModuleBlock& block) override;

    // Both meters' RMS switch.
    void SetRmsEnabled(bool enabled) noexcept;
};

} // namespace Quorvel::dsp

namespace Quorvel::engine
{
template <uint32_t N>
using MonoPeakMeter = dsp::MonoPeakMeter<N>;
using StereoPeakMeter = dsp::StereoPeakMeter;
} // namespace Quorvel::engine
