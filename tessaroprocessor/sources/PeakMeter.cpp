#include "tessaroprocessor/sources/PeakMeter.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinearMapping = 1;
constexpr float kMappingCurve1 = 1.0f;
constexpr float kMappingCurve2 = 0.5f;
// Range of the followers' re-mapped times.
constexpr float kTimeRangeMax = 1000.0f;

std::vector<ModuleParam> MakeMeterParams()
{
    std::vector<ModuleParam> params;
    params.reserve(4);
    params.emplace_back("Output Peak", kLinearMapping, false, -27.0f, 18.0f, kMappingCurve1, kMappingCurve2);
    params.emplace_back("Output Peak Hold", kLinearMapping, false, -100.0f, 24.0f, kMappingCurve1, kMappingCurve2);
    params.emplace_back("Output RMS", kLinearMapping, false, -27.0f, 18.0f, kMappingCurve1, kMappingCurve2);
    params.emplace_back("Offset", kLinearMapping, false, -100.0f, 24.0f, kMappingCurve1, kMappingCurve2);
    return params;
}

// Widens a follower parameter to a linear 0..1000 and sets its plain value.
void RemapTime(EnvFollower& follower, uint32_t id, float value)
{
    follower.SetParameterMapping(id, kLinearMapping, false, 0.0f, kTimeRangeMax, kMappingCurve1, kMappingCurve2);
    follower.SetParameterValue(id, value);
}

// Largest value of `count` samples, four lanes at a time.
float BlockMaximum(const float* x, uint32_t count) noexcept
{
    if (count == 0)
    {
        return 0.0f;
    }
    float lane[4] = {x[0], x[0], x[0], x[0]};
    const uint32_t whole = count & ~3u;
    for (uint32_t i = 0; i < whole; i += 4)
    {
        lane[0] = std::max(lane[0], x[i]);
        lane[1] = std::max(lane[1], x[i + 1]);
        lane[2] = std::max(lane[2], x[i + 2]);
        lane[3] = std::max(lane[3], x[i + 3]);
    }
    for (uint32_t i = whole; i < count; ++i)
    {
        lane[0] = std::max(lane[0], x[i]);
    }
    return std::max(std::max(lane[0], lane[2]), std::max(lane[1], lane[3]));
}

} // namespace

// ---- MonoPeakMeter --------------------------------------------------------------------------------------------------

template <uint32_t N>
MonoPeakMeter<N>::MonoPeakMeter(std::string name)
    : ModuleContainer<EnvFollower, EnvFollower>(std::move(name), 1, 0, MakeMeterParams(),
                                                std::make_tuple(std::string("Peak"), 0u),
                                                std::make_tuple(std::string("RMS"), 0u))
{
    EnvFollower& peak = GetChild<0>();
    RemapTime(peak, EnvFollower::eAttack, 0.0f);
    RemapTime(peak, EnvFollower::eRelease, kPeakReleaseSeconds);
    peak.SetParameterNormalized(EnvFollower::eRmsWindowDurationMs, 0.0f);
    peak.SetParameterNormalized(EnvFollower::eStereoInput, 0.0f);
    peak.SetParameterValue(EnvFollower::eFixedLinearGain, 1.0f);

    EnvFollower& rms = GetChild<1>();
    RemapTime(rms, EnvFollower::eAttack, 0.0f);
    RemapTime(rms, EnvFollower::eRelease, 0.0f);
    RemapTime(rms, EnvFollower::eRmsWindowDurationMs, kRmsWindowMs);
    rms.SetParameterNormalized(EnvFollower::eStereoInput, 0.0f);
    rms.SetParameterValue(EnvFollower::eFixedLinearGain, kRmsScale);

    this->SetParameterValue(kOffsetId, 0.0f);
}

template <uint32_t N>
MonoPeakMeter<N>::~MonoPeakMeter() = default;

template <uint32_t N>
void MonoPeakMeter<N>::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    const uint32_t blockSize = std::max<uint32_t>(maxBlockSize, 1);
    mEnvelopeLength = ((blockSize + 3) / 4) * 4;
    mEnvelopeBuffer = platform::MakeAlignedArray<float>(mEnvelopeLength);
    std::fill(mEnvelopeBuffer.get(), mEnvelopeBuffer.get() + mEnvelopeLength, 0.0f);
    mHoldBlocks = sampleRate > 0.0f ? static_cast<uint32_t>(sampleRate / static_cast<float>(blockSize)) : 0;
}

template <uint32_t N>
void MonoPeakMeter<N>::DoReset(bool /*hard*/)
{
    mPeakHold = kSilentReading;
    mHoldCounter = mHoldBlocks;
}

template <uint32_t N>
bool MonoPeakMeter<N>::UpdateParameters(const ModuleBlock& /*block*/)
{
    if (this->IsOwnParameterChanged(eOffset))
    {
        mOffsetDb = this->GetOwnParameter(eOffset).GetPlainValue();
    }
    return true;
}

template <uint32_t N>
bool MonoPeakMeter<N>::MeasureWith(EnvFollower& follower, const ModuleBlock& block, float& reading)
{
    float* outputs[1] = {mEnvelopeBuffer.get()};
    const ModuleBlock childBlock = block.ForChild(block.mInputs, block.mNumInputs, outputs, 1);
    if (!RunModuleBlock(follower, childBlock))
    {
        return false;
    }
    const float m = BlockMaximum(mEnvelopeBuffer.get(), std::min(block.mNumFrames, mEnvelopeLength));
    reading = m > 0.0f ? 20.0f * std::log10(m) + mOffsetDb : kSilentReading;
    return true;
}

template <uint32_t N>
void MonoPeakMeter<N>::WriteReading(uint32_t ownIndex, float reading)
{
    const ModuleParam& param = this->GetOwnParameter(ownIndex);
    const float low = std::min(param.mMin, param.mMax);
    const float high = std::max(param.mMin, param.mMax);
    this->SetParameterValue(kFirstOwnId + ownIndex, std::clamp(reading, low, high));
}

template <uint32_t N>
bool MonoPeakMeter<N>::Process(const ModuleBlock& block)
{
    if (!mEnvelopeBuffer)
    {
        return true;
    }
    float peak = kSilentReading;
    if (MeasureWith(this->template GetChild<0>(), block, peak))
    {
        WriteReading(eOutputPeak, peak);

        // The hold compares unclamped levels.
        float shown = peak;
        if (peak >= mPeakHold)
        {
            mPeakHold = peak;
            mHoldCounter = 0;
        }
        else if (mHoldCounter < mHoldBlocks)
        {
            ++mHoldCounter;
            shown = mPeakHold;
        }
        else
        {
            mPeakHold = peak;
            mHoldCounter = 0;
        }
        WriteReading(eOutputPeakHold, shown);
    }

    if (mRmsEnabled)
    {
        float rms = kSilentReading;
        if (MeasureWith(this->template GetChild<1>(), block, rms))
        {
            WriteReading(eOutputRms, rms);
        }
    }
    return true;
}

template class MonoPeakMeter<1>;

// ---- StereoPeakMeter ------------------------------------------------------------------------------------------------

StereoPeakMeter::StereoPeakMeter(std::string name)
    : ModuleContainer<MonoPeakMeter<1>, MonoPeakMeter<1>>(std::move(name), 2, 0, {ModuleParam("Offset")},
                                                          std::make_tuple(std::string("Left")),
                                                          std::make_tuple(std::string("Right")))
{
    LinkParameters(0, {MonoPeakMeter<1>::kOffsetId, kMeterParameterCount + MonoPeakMeter<1>::kOffsetId});
}

StereoPeakMeter::~StereoPeakMeter() = default;

void StereoPeakMeter::DoInit(float /*sampleRate*/, uint32_t /*maxBlockSize*/) {}

void StereoPeakMeter::DoReset(bool /*hard*/) {}

bool StereoPeakMeter::UpdateParameters(const ModuleBlock& /*block*/)
{
    return true;
}

bool StereoPeakMeter::Process(const ModuleBlock& block)
{
    bool ran = true;
    uint32_t channel = 0;
    ForEachChild(
        [&](MonoPeakMeter<1>& meter)
        {
            // A channel the block does not carry is metered as silence.
            const bool present = block.mInputs != nullptr && channel < block.mNumInputs;
            const ModuleBlock child =
                block.ForChild(present ? block.mInputs + channel : nullptr, present ? 1 : 0, nullptr, 0);
            ran = RunModuleBlock(meter, child) && ran;
            ++channel;
        });
    return ran;
}

void StereoPeakMeter::SetRmsEnabled(bool enabled) noexcept
{
    GetChild<0>().SetRmsEnabled(enabled);
    GetChild<1>().SetRmsEnabled(enabled);
}

} // namespace Quorvel::dsp
