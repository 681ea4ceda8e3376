#include "tessaroprocessor/subprocessor/SubProcessor.h"

#include "basictools/Exception.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>

namespace Quorvel::Processor
{

namespace
{

dsp::PresetLoadSmoother::ReportFunction MakeSmootherReport(const SubProcessor::ValueCallback& callback)
{
    return [callback](uint32_t id, float value)
    {
        if (callback)
        {
            callback(id + SubProcessor::kSmootherStateId, value);
        }
    };
}

uint8_t PositionByte(float value) noexcept
{
    return static_cast<uint8_t>(255.0f * std::clamp(value, 0.0f, 1.0f));
}

} // namespace

std::vector<dsp::ModuleParam> SubProcessor::MakeOwnParameters()
{
    std::vector<dsp::ModuleParam> params;
    params.reserve(kNumOwnParameters);
    for (const char* name : {"Amount", "Drive", "Freq", "Width", "Color", "Brightness", "Space", "SPComputeFeedback",
                             "SPDestAssigned", "SPDestFeedbacks"})
    {
        params.emplace_back(name);
    }
    return params;
}

std::vector<dsp::ModuleParam> SubProcessor::CheckedOwnParameters(std::vector<dsp::ModuleParam> params)
{
    if (params.size() != kNumOwnParameters)
    {
        QUORVEL_THROW("SubProcessor: expected ten own parameters");
    }
    return params;
}

SubProcessor::SubProcessor(ValueCallback valueCallback, DataCallback dataCallback,
                           std::vector<dsp::ModuleParam> ownParams, std::vector<dsp::ModuleParam> busParams)
    : Container(std::string(), kNumInputs, 2, CheckedOwnParameters(std::move(ownParams)),
                std::make_tuple(std::string("SubProcessor"), std::move(busParams)),
                std::make_tuple(std::string("SPMods")),
                std::make_tuple(std::string("SubProcessorPresetLoadSmoother"), MakeSmootherReport(valueCallback))),
      mDataCallback(std::move(dataCallback)), mValueCallback(std::move(valueCallback))
{
    SubProcessorClass& rack = GetRack();
    rack.SetParameterValue(rack.GetOwnId(SubProcessorClass::kEnableIndex), 1.0f);
    for (uint32_t k = 0; k < SubProcessorClass::kNumBusGains; ++k)
    {
        rack.SetParameterValue(rack.GetOwnId(SubProcessorClass::BusGainIndex(k)), 0.0f);
    }
}

SubProcessor::~SubProcessor() = default;

void SubProcessor::DoInit(float, uint32_t)
{
    dsp::SPModulations& matrix = GetMatrix();
    float* rows = matrix.GetDestinationValues();
    const size_t stride = static_cast<size_t>(matrix.GetValuesPerSlot()) + 1;
    for (uint32_t k = 0; k < kSubFirstBusGainDestination; ++k)
    {
        mRackInputs[2 + k] = rows != nullptr ? rows + stride * k + 1 : nullptr;
    }
    SubProcessorClass& rack = GetRack();
    rack.SetModulationMatrix(&matrix);
    // The new preset starts from silent effect tails.
    GetPresetLoadSmoother().SetFadeInNotice([&rack]() { rack.Reset(false); });
}

void SubProcessor::DoReset(bool hard)
{
    GetRack().DoReset(hard);
}

bool SubProcessor::UpdateParameters(const dsp::ModuleBlock&)
{
    dsp::SPModulations& matrix = GetMatrix();
    for (uint32_t k = 0; k < kNumMacros; ++k)
    {
        if (IsOwnParameterChanged(k))
        {
            matrix.SetSourceValue(k, GetOwnParameter(k).GetPlainValue());
        }
    }
    return true;
}

bool SubProcessor::Process(const dsp::ModuleBlock& block)
{
    const dsp::ModuleBlock empty = block.ForChild(nullptr, 0, nullptr, 0);
    dsp::PresetLoadSmoother& smoother = GetPresetLoadSmoother();
    // The fade moves on every block it is not at rest: an unchanged gain means no fade ran.
    const float before = smoother.GetGain();
    dsp::RunModuleBlock(smoother, empty);
    const float after = smoother.GetGain();

    RunCore(block);

    const uint32_t frames = block.mNumFrames;
    if (block.mInputs == nullptr || block.mOutputs == nullptr || block.mNumInputs < 2 || block.mNumOutputs < 2)
    {
        return true;
    }
    if (before == after)
    {
        if (after != 1.0f)
        {
            // Muted: the dry signal passes.
            for (uint32_t c = 0; c < 2; ++c)
            {
                if (block.mInputs[c] != nullptr && block.mOutputs[c] != nullptr && frames > 0)
                {
                    dsp::platform::VectorCopy(block.mOutputs[c], block.mInputs[c], frames);
                }
            }
        }
        return true;
    }
    const float* gain = smoother.GetRamp();
    const uint32_t n4 = frames & ~3u;
    for (uint32_t c = 0; c < 2 && gain != nullptr; ++c)
    {
        const float* in = block.mInputs[c];
        float* out = block.mOutputs[c];
        if (in == nullptr || out == nullptr)
        {
            continue;
        }
        for (uint32_t i = 0; i < n4; ++i)
        {
            out[i] = in[i] * (1.0f - gain[i]) + out[i] * gain[i];
        }
    }
    return true;
}

void SubProcessor::RunCore(const dsp::ModuleBlock& block)
{
    dsp::SPModulations& matrix = GetMatrix();
    const float* sources = matrix.GetSourceValues();
    const uint32_t perSource = matrix.GetValuesPerSlot();
    for (uint32_t k = 0; k < kNumMacros; ++k)
    {
        float v = GetOwnParameter(k).GetNormalizedValue();
        if (const float* modulation = dsp::GetModulationInput(block, 2 + k); modulation != nullptr)
        {
            v = std::clamp(v + modulation[0], 0.0f, 1.0f);
        }
        if (sources != nullptr && v != sources[static_cast<size_t>(k) * perSource])
        {
            matrix.SetSourceValue(k, v);
        }
    }
    const dsp::ModuleBlock empty = block.ForChild(nullptr, 0, nullptr, 0);
    dsp::RunModuleBlock(matrix, empty);

    mRackInputs[0] = block.mInputs != nullptr && block.mNumInputs > 0 ? block.mInputs[0] : nullptr;
    mRackInputs[1] = block.mInputs != nullptr && block.mNumInputs > 1 ? block.mInputs[1] : nullptr;
    dsp::RunModuleBlock(GetRack(),
                        block.ForChild(mRackInputs.data(), kRackInputCount, block.mOutputs, block.mNumOutputs));

    if (GetOwnParameter(kComputeFeedbackOwnIndex).GetNormalizedValue() > 0.5f)
    {
        if (mFeedbackCounter == 0)
        {
            RunFeedback();
        }
        mFeedbackCounter = (mFeedbackCounter + 1) % kFeedbackInterval;
    }
}

void SubProcessor::RunFeedback()
{
    dsp::SPModulations& matrix = GetMatrix();
    bool changed = false;
    for (uint32_t d = 0; d < kSubDestinationCount; ++d)
    {
        const uint8_t m = matrix.IsDestinationModulated(d) ? 1 : 0;
        if (m != mDestModulated[d])
        {
            mDestModulated[d] = m;
            changed = true;
        }
    }
    const uint32_t firstOwn = GetNumChildParameters();
    if (changed && mDataCallback)
    {
        mDataCallback(firstOwn + kDestAssignedOwnIndex, std::span<const uint8_t>(mDestModulated));
    }
    SubProcessorClass& rack = GetRack();
    FeedbackPage& page = mFeedbackPages[mFeedbackPage];
    for (uint32_t d = 0; d < kSubFirstBusGainDestination; ++d)
    {
        page[d] = PositionByte(ReadDestinationBase(rack, d) + matrix.GetDestinationValue(d));
    }
    for (uint32_t k = 0; k < SubProcessorClass::kNumBusGains; ++k)
    {
        const float base = rack.GetOwnParameter(SubProcessorClass::BusGainIndex(k)).GetNormalizedValue();
        page[kSubFirstBusGainDestination + k] =
            PositionByte(base + matrix.GetDestinationValue(kSubFirstBusGainDestination + k));
    }
    if (mDataCallback)
    {
        mDataCallback(firstOwn + kDestFeedbacksOwnIndex, std::span<const uint8_t>(page));
    }
    mFeedbackPage = (mFeedbackPage + 1) % kFeedbackPageCount;
}

void SubProcessor::ReportParameterValue(uint32_t local, float value) const
{
    if (mValueCallback)
    {
        mValueCallback(local, value);
    }
}

void SubProcessor::ReportParameterData(uint32_t local, std::span<const uint8_t> data) const
{
    if (mDataCallback)
    {
        mDataCallback(local, data);
    }
}

} // namespace Quorvel::Processor
