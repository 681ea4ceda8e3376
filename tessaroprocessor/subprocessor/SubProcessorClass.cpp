#include "tessaroprocessor/subprocessor/SubProcessorClass.h"

#include "basictools/Exception.h"

#include <algorithm>
#include <utility>

namespace Quorvel::Processor
{

namespace
{

constexpr const char* kBusGainNames[SubProcessorClass::kNumBusGains] = {
    "BusPreGainDB", "BusParallelAGainDB", "BusParallelBGainDB", "BusParallelCGainDB", "BusPostGainDB"};

std::vector<dsp::ModuleParam> CheckedBusParameters(std::vector<dsp::ModuleParam> params)
{
    if (params.size() != 1 + SubProcessorClass::kNumBusGains)
    {
        QUORVEL_THROW("SubProcessorClass: expected the routing switch and five bus gains");
    }
    return params;
}

} // namespace

std::vector<dsp::ModuleParam> SubProcessorClass::MakeBusParameters()
{
    std::vector<dsp::ModuleParam> params;
    params.reserve(1 + kNumBusGains);
    params.push_back(dsp::ModuleParam::ModuleParamDiscrete("Routing", 3, 0.0f, 1.0f));
    for (const char* name : kBusGainNames)
    {
        params.push_back(dsp::ModuleParam::ModuleParamMapped(name, 1, false, -80.0f, 24.0f, 0.0f, 0.5f));
    }
    return params;
}

SubProcessorClass::SubProcessorClass(std::string name, std::vector<dsp::ModuleParam> busParams)
    : SubFXRack(std::move(name), CheckedBusParameters(std::move(busParams)))
{
    for (uint32_t k = 0; k < kNumBusGains; ++k)
    {
        GetOwnParameter(BusGainIndex(k)).SetPlainValue(0.0f);
    }
}

SubProcessorClass::~SubProcessorClass() = default;

void SubProcessorClass::DoReset(bool hard)
{
    mBusGainRefresh = true;
    SubFXRack::DoReset(hard);
}

void SubProcessorClass::OnFXVariantChanged()
{
    mBusMode = static_cast<int32_t>(GetOwnParameter(kBusRoutingIndex).GetPlainValue());
    ClearRouting();
    for (uint32_t s = 0; s < kNumSlots; ++s)
    {
        SetParameterValue(GetOwnId(InternalTrimIndex(s)), 0.0f);
    }
    switch (mBusMode)
    {
    case 0:
        mBusPositions.fill(-1);
        mParallelBusCount = 0;
        ApplySerialRouting();
        break;
    case 1:
        ApplyBusRouting(2);
        mBusGainRefresh = true;
        break;
    case 2:
        ApplyBusRouting(3);
        mBusGainRefresh = true;
        break;
    default:
        mBusGainRefresh = true;
        break;
    }
    ApplyRouting();
}

bool SubProcessorClass::UpdateParameters(const dsp::ModuleBlock& block)
{
    SubFXRack::UpdateParameters(block);
    if (IsOwnParameterChanged(kBusRoutingIndex))
    {
        OnFXVariantChanged();
        if (mBusMode == 0)
        {
            return true;
        }
        mBusGainRefresh = true;
    }
    else if (mBusMode == 0)
    {
        return true;
    }

    bool gainsChanged = false;
    for (uint32_t k = 0; k < kNumBusGains; ++k)
    {
        gainsChanged = gainsChanged || IsOwnParameterChanged(BusGainIndex(k));
    }

    std::array<bool, kNumBusGains> modulated{};
    if (mModMatrix != nullptr)
    {
        for (uint32_t k = 0; k < kNumBusGains; ++k)
        {
            modulated[k] = mModMatrix->IsDestinationModulated(kFirstBusGainDestination + k);
        }
    }
    const bool modChanged = modulated != mBusModulated;
    const bool anyModulated = std::find(modulated.begin(), modulated.end(), true) != modulated.end();
    mBusModulated = modulated;

    if (!mBusGainRefresh && !gainsChanged && !anyModulated && !modChanged)
    {
        return true;
    }
    for (uint32_t s = 0; s < kNumSlots; ++s)
    {
        SetParameterValue(GetOwnId(InternalTrimIndex(s)), 0.0f);
    }
    auto apply = [&](uint32_t section)
    {
        const int32_t position = mBusPositions[section];
        if (position >= 0 && static_cast<uint32_t>(position) < kNumSlots)
        {
            const uint32_t s = mOrder[static_cast<uint32_t>(position)];
            if (s < kNumSlots)
            {
                SetParameterValue(GetOwnId(InternalTrimIndex(s)), BusGainDb(section));
            }
        }
    };
    apply(eBusPre);
    for (uint32_t b = 0; b < mParallelBusCount && b < 3; ++b)
    {
        apply(eBusA + b);
    }
    apply(eBusPost);
    ApplyRouting();
    mBusGainRefresh = false;
    return true;
}

const float* SubProcessorClass::DestinationRow(uint32_t d) noexcept
{
    const float* values = mModMatrix != nullptr ? mModMatrix->GetDestinationValues() : nullptr;
    return values != nullptr ? values + static_cast<size_t>(mModMatrix->GetValuesPerSlot() + 1) * d : nullptr;
}

float SubProcessorClass::BusGainDb(uint32_t k)
{
    dsp::ModuleParam& gain = GetOwnParameter(BusGainIndex(k));
    const float* row = mBusModulated[k] ? DestinationRow(kFirstBusGainDestination + k) : nullptr;
    if (row == nullptr)
    {
        return gain.GetPlainValue();
    }
    return gain.NormalizedToPlain(std::clamp(gain.GetNormalizedValue() + row[1], 0.0f, 1.0f));
}

bool SubProcessorClass::IsPositionNeutral(uint32_t position) const noexcept
{
    const uint32_t s = mOrder[position];
    return s >= kNumSlots || mSlotNeutral[s];
}

bool SubProcessorClass::IsPositionSend(uint32_t position)
{
    return !IsPositionNeutral(position) && IsSendSlot(mOrder[position]);
}

void SubProcessorClass::Connect(int32_t from, uint32_t to, float weight)
{
    if (from < 0)
    {
        SetMixerNormalized(InputLevelIndex(to), weight);
    }
    else
    {
        SetMixerNormalized(SendIndex(static_cast<uint32_t>(from), to), weight);
    }
}

void SubProcessorClass::ConnectToOutput(uint32_t position)
{
    SetMixerNormalized(ToOutputIndex(position), 1.0f);
}

int32_t SubProcessorClass::BuildChain(uint32_t first, uint32_t end, int32_t feed, int32_t sendTarget, float sendWeight)
{
    int32_t chainEnd = -1;
    int32_t firstNeutral = -1;
    for (uint32_t p = first; p < end; ++p)
    {
        if (IsPositionNeutral(p))
        {
            if (firstNeutral < 0)
            {
                firstNeutral = static_cast<int32_t>(p);
            }
            continue;
        }
        Connect(chainEnd >= 0 ? chainEnd : feed, p, 1.0f);
        if (IsPositionSend(p))
        {
            if (sendTarget < 0)
            {
                ConnectToOutput(p);
            }
            else
            {
                SetMixerNormalized(SendIndex(p, static_cast<uint32_t>(sendTarget)), sendWeight);
            }
        }
        else
        {
            chainEnd = static_cast<int32_t>(p);
        }
    }
    if (chainEnd < 0 && firstNeutral >= 0)
    {
        Connect(feed, static_cast<uint32_t>(firstNeutral), 1.0f);
        chainEnd = firstNeutral;
    }
    return chainEnd;
}

void SubProcessorClass::ApplyBusRouting(uint32_t buses)
{
    SetMixerNormalized(DryLevelIndex(), 0.0f);
    mParallelBusCount = buses;
    mBusPositions.fill(-1);

    const int32_t pre = BuildChain(0, kPreSectionEnd, -1, -1, 0.0f);
    mBusPositions[eBusPre] = pre;

    const float share = 1.0f / static_cast<float>(buses);
    const uint32_t length = (kBusSectionEnd - kPreSectionEnd) / buses;
    float inputWeight = 0.0f;
    float preWeight = 0.0f;
    for (uint32_t b = 0; b < buses; ++b)
    {
        const uint32_t first = kPreSectionEnd + b * length;
        const int32_t end = BuildChain(first, first + length, pre, static_cast<int32_t>(kPostSectionStart), share);
        if (end >= 0)
        {
            mBusPositions[eBusA + b] = end;
            SetMixerNormalized(SendIndex(static_cast<uint32_t>(end), kPostSectionStart), share);
        }
        else if (pre < 0)
        {
            inputWeight += share;
        }
        else
        {
            preWeight += share;
        }
    }
    if (inputWeight > 0.0f)
    {
        SetMixerNormalized(InputLevelIndex(kPostSectionStart), inputWeight);
    }
    if (preWeight > 0.0f)
    {
        SetMixerNormalized(SendIndex(static_cast<uint32_t>(pre), kPostSectionStart), preWeight);
    }

    // Post section: position 33 starts the chain whatever it holds; the buses feed it.
    int32_t chainEnd = static_cast<int32_t>(kPostSectionStart);
    if (IsPositionSend(kPostSectionStart))
    {
        ConnectToOutput(kPostSectionStart);
    }
    for (uint32_t p = kPostSectionStart + 1; p < kNumSlots; ++p)
    {
        if (IsPositionNeutral(p))
        {
            continue;
        }
        Connect(chainEnd, p, 1.0f);
        if (IsPositionSend(p))
        {
            ConnectToOutput(p);
        }
        else
        {
            chainEnd = static_cast<int32_t>(p);
        }
    }
    ConnectToOutput(static_cast<uint32_t>(chainEnd));
    mBusPositions[eBusPost] = chainEnd;
}

} // namespace Quorvel::Processor
