#include "tessaroprocessor/core/ModuleParam.h"

#include <cmath>
#include <cstring>

namespace Quorvel::dsp
{

namespace
{

// Limits to 0..1; NaN gives 0.
inline float Clamp01(float x) noexcept
{
    return x > 1.0f ? 1.0f : (x > 0.0f ? x : 0.0f);
}

} // namespace

ModuleParam::ModuleParam(std::string name) : mName(std::move(name)) {}

ModuleParam::ModuleParam(std::string name, uint32_t stepCount, float first, float step)
    : mName(std::move(name)), mMappingKind(eKindDiscrete), mStepCount(static_cast<float>(stepCount)), mStep(step)
{
    const float last = first + static_cast<float>(stepCount > 0 ? stepCount - 1 : 0) * step;
    mMin = step >= 0.0f ? first : last;
    mMax = step >= 0.0f ? last : first;
    mPlain = first;
}

ModuleParam::ModuleParam(std::string name, uint32_t kind, bool inverted, float min, float max, float curve1,
                         float curve2)
    : mMapping(static_cast<MappingTools::PotardMappingType>(kind), -1, min, max, curve1, curve2),
      mName(std::move(name)), mMappingKind(kind), mMin(min), mMax(max), mPlain(min)
{
    mMapping.SetInverted(inverted);
}

ModuleParam::ModuleParam(std::string name, const ValueMapping& mapping, bool inverted)
    : mMapping(mapping), mName(std::move(name)), mMappingKind(eKindCopiedMapping), mMin(mapping.GetMin()),
      mMax(mapping.GetMax()), mPlain(mapping.GetMin())
{
    mMapping.SetInverted(inverted);
}

ModuleParam::ModuleParam(const ModuleParam& other) = default;
ModuleParam& ModuleParam::operator=(const ModuleParam& other) = default;

ModuleParam::ModuleParam(ModuleParam&& other) noexcept
    : mMapping(std::move(other.mMapping)), mName(std::move(other.mName)), mMappingKind(other.mMappingKind),
      mStepCount(other.mStepCount), mStep(other.mStep), mMin(other.mMin), mMax(other.mMax),
      mNormalized(other.mNormalized), mPlain(other.mPlain), mState(other.mState)
{
    other.mName.clear();
}

ModuleParam& ModuleParam::operator=(ModuleParam&& other) noexcept
{
    if (this != &other)
    {
        mMapping = std::move(other.mMapping);
        mName = std::move(other.mName);
        other.mName.clear();
        CopyDescription(other);
        mNormalized = other.mNormalized;
        mPlain = other.mPlain;
        mState = other.mState;
    }
    return *this;
}

ModuleParam::~ModuleParam() = default;

float ModuleParam::GetNormalizedValue() noexcept
{
    if (mState == eStatePlainNewer)
    {
        mNormalized = PlainToNormalized(mPlain);
        mState = eStateCurrent;
    }
    return mNormalized;
}

float ModuleParam::GetPlainValue() noexcept
{
    if (mState == eStateNormalizedNewer)
    {
        mPlain = NormalizedToPlain(mNormalized);
        mState = eStateCurrent;
    }
    return mPlain;
}

float ModuleParam::GetModulatedValue(const ModuleBlock& block, uint32_t inputIndex) noexcept
{
    const float* modulation = GetModulationInput(block, inputIndex);
    if (modulation == nullptr)
    {
        return GetPlainValue();
    }
    return NormalizedToPlain(Clamp01(GetNormalizedValue() + modulation[0]));
}

void ModuleParam::GetModulatedValues(const ModuleBlock& block, uint32_t inputIndex, float* out) noexcept
{
    const uint32_t count = block.mNumFrames;
    const float* modulation = GetModulationInput(block, inputIndex);
    if (modulation == nullptr)
    {
        const float plain = GetPlainValue();
        for (uint32_t k = 0; k < count; ++k)
        {
            out[k] = plain;
        }
        return;
    }
    const float normalized = GetNormalizedValue();
    for (uint32_t k = 0; k < count; ++k)
    {
        out[k] = Clamp01(normalized + modulation[k]);
    }
    MapNormalizedBlock(out, out, count);
}

void ModuleParam::MapNormalizedBlock(float* out, const float* in, uint32_t count) const noexcept
{
    switch (mMappingKind)
    {
    case eKindIdentity:
        if (out != in && count > 0)
        {
            std::memmove(out, in, count * sizeof(float));
        }
        return;
    case eKindDiscrete:
        for (uint32_t k = 0; k < count; ++k)
        {
            out[k] = NormalizedToPlain(in[k]);
        }
        return;
    default:
        // The value mapping flips, limits to 0..1, maps through the curve's block form and scales into its range.
        if (out != in && count > 0)
        {
            std::memmove(out, in, count * sizeof(float));
        }
        mMapping.NormalizedToMappedBlock(out, count);
        return;
    }
}

float ModuleParam::NormalizedToPlain(float normalized) const noexcept
{
    switch (mMappingKind)
    {
    case eKindIdentity:
        return normalized;
    case eKindDiscrete:
    {
        // floor(1.0 x count) is one step past the last one: the limit to the range brings it back. Values below 0
        // (and NaN) give the first step.
        const float range = mMax - mMin;
        float offset = std::fabs(mStep) * std::floor(normalized * mStepCount);
        if (!(offset > 0.0f))
        {
            offset = 0.0f;
        }
        if (offset > range)
        {
            offset = range;
        }
        return mStep >= 0.0f ? mMin + offset : mMax - offset;
    }
    default:
        return mMapping.NormalizedToMapped(normalized);
    }
}

float ModuleParam::PlainToNormalized(float plain) const noexcept
{
    switch (mMappingKind)
    {
    case eKindIdentity:
        return plain;
    case eKindDiscrete:
    {
        const float range = mMax - mMin;
        // A single-step parameter has no range: its one value sits at 0.
        if (range == 0.0f)
        {
            return 0.0f;
        }
        return mStep >= 0.0f ? (plain - mMin) / range : (mMax - plain) / range;
    }
    default:
        return mMapping.MappedToNormalized(plain);
    }
}

void ModuleParam::CopyAssignMapping(const ValueMapping& mapping) noexcept
{
    if (&mapping != &mMapping)
    {
        mMapping = mapping;
    }
}

void ModuleParam::MoveAssignMapping(ValueMapping&& mapping) noexcept
{
    if (&mapping != &mMapping)
    {
        mMapping = std::move(mapping);
    }
}

void ModuleParam::CopyAssignMapping(const ModuleParam& source) noexcept
{
    if (&source != this)
    {
        mMapping = source.mMapping;
        CopyDescription(source);
    }
}

void ModuleParam::MoveAssignMapping(ModuleParam&& source) noexcept
{
    if (&source != this)
    {
        mMapping = std::move(source.mMapping);
        CopyDescription(source);
    }
}

void ModuleParam::SetMapping(uint32_t kind, bool inverted, float min, float max, float curve1, float curve2)
{
    mMapping.Init(static_cast<MappingTools::PotardMappingType>(kind), -1, min, max, curve1, curve2);
    mMapping.SetInverted(inverted);
    mMappingKind = kind;
    mStepCount = 2.0f;
    mStep = 1.0f;
    mMin = min;
    mMax = max;
    mNormalized = 0.0f;
    mPlain = min;
    mState = eStateCurrent;
}

void ModuleParam::CopyDescription(const ModuleParam& source) noexcept
{
    mMappingKind = source.mMappingKind;
    mStepCount = source.mStepCount;
    mStep = source.mStep;
    mMin = source.mMin;
    mMax = source.mMax;
}

} // namespace Quorvel::dsp
