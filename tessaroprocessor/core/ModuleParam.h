#pragma once

#include "basictools/math/mapping/ValueMapping.h"
#include "tessaroprocessor/core/ModuleBlock.h"

#include <cstdint>
#include <string>
#include <utility>

namespace Quorvel::dsp
{

// One parameter of an engine module. A parameter has two faces: the normalized value (0..1, what the plug-in,
// automation and modulation work with) and the plain value (hertz, seconds, decibels, steps: what the DSP code uses).
// Whichever face was written last is current and the other one is recomputed on its first read (mState), so a
// parameter written many times per block converts at most once.
//
// The record has value semantics: copies and moves carry every field, the mapping by its kind; a moved-from record
// keeps a usable default linear mapping and an empty name. None of the operations checks its arguments, allocates
// (except the constructors and copies, for the name) or throws (except the constructors and SetMapping for an unknown
// mapping kind).
//
// The fields are public: module constructors build parameters and then adjust their range, mapping or values in
// place.
class ModuleParam
{
public:
    using ValueMapping = MappingTools::ValueMapping;

    // mMappingKind values besides the mapping kinds 1..16 of the value mappings.
    enum : uint32_t
    {
        // Plain value = normalized value; the mapping is not used.
        eKindIdentity = 0,
        // Discrete steps: mStepCount steps of mStep from the first value.
        eKindDiscrete = 18,
        // A mapping copied from another value mapping.
        eKindCopiedMapping = 19,
    };

    enum State : uint32_t
    {
        eStateCurrent = 0,
        eStateNormalizedNewer = 1,
        eStatePlainNewer = 2,
    };

    // Identity parameter: linear mapping over 0..1, both values 0.
    explicit ModuleParam(std::string name);
    // Discrete parameter of `stepCount` steps: plain values first, first + step, ..., first + (stepCount - 1) x step
    // (step may be negative); plain value = first, normalized 0.
    ModuleParam(std::string name, uint32_t stepCount, float first, float step);
    // Mapped parameter: the mapping of kind `kind` (0..16) over min..max with the two curve arguments; plain value =
    // min, normalized 0. Throws CException "Potard Mapping not found." for an unknown kind.
    ModuleParam(std::string name, uint32_t kind, bool inverted, float min, float max, float curve1, float curve2);
    // Parameter with a copy of an existing mapping (kind 19): range = the mapping's range, plain value = its low
    // end, normalized 0.
    ModuleParam(std::string name, const ValueMapping& mapping, bool inverted);

    // The same forms by name.
    static ModuleParam ModuleParamDiscrete(std::string name, uint32_t stepCount, float first, float step)
    {
        return ModuleParam(std::move(name), stepCount, first, step);
    }
    static ModuleParam ModuleParamMapped(std::string name, uint32_t kind, bool inverted, float min, float max,
                                         float curve1, float curve2)
    {
        return ModuleParam(std::move(name), kind, inverted, min, max, curve1, curve2);
    }

    ModuleParam(const ModuleParam& other);
    ModuleParam& operator=(const ModuleParam& other);
    ModuleParam(ModuleParam&& other) noexcept;
    ModuleParam& operator=(ModuleParam&& other) noexcept;
    ~ModuleParam();

    // The normalized value; converts a newer plain value first (and stores it).
    float GetNormalizedValue() noexcept;
    // The plain value; converts a newer normalized value first (and stores it).
    float GetPlainValue() noexcept;

    // The plain value under the block's modulation: when input `inputIndex` of the block carries modulation, the
    // plain value of clamp(normalized + the channel's first sample, 0, 1), not stored; otherwise GetPlainValue.
    float GetModulatedValue(const ModuleBlock& block, uint32_t inputIndex) noexcept;
    // Per-sample form: with modulation, out[k] = plain value of clamp(normalized + channel[k], 0, 1) for the block's
    // frames; without, the plain value in every frame.
    void GetModulatedValues(const ModuleBlock& block, uint32_t inputIndex, float* out) noexcept;
    // Converts `count` normalized values to plain values (`out` may equal `in`).
    void MapNormalizedBlock(float* out, const float* in, uint32_t count) const noexcept;

    // The conversions themselves, without touching the stored values.
    float NormalizedToPlain(float normalized) const noexcept;
    float PlainToNormalized(float plain) const noexcept;

    // Stores a value as the newer face, without changed-flag bookkeeping (the module's setters do that).
    void SetNormalizedValue(float value) noexcept
    {
        mNormalized = value;
        mState = eStateNormalizedNewer;
    }
    void SetPlainValue(float value) noexcept
    {
        mPlain = value;
        mState = eStatePlainNewer;
    }

    // Replaces the mapping part (curve, range, the two integers and the inverted flag) by a copy of `mapping`;
    // nothing happens when it is this parameter's own mapping.
    void CopyAssignMapping(const ValueMapping& mapping) noexcept;
    // Moves the mapping part in; `mapping` is left holding the default linear mapping.
    void MoveAssignMapping(ValueMapping&& mapping) noexcept;
    // The same with another parameter as source, which also carries its kind, step description and range (mMin,
    // mMax); name and values stay. Nothing happens when `source` is this parameter.
    void CopyAssignMapping(const ModuleParam& source) noexcept;
    void MoveAssignMapping(ModuleParam&& source) noexcept;

    // Re-declares the parameter as mapped (as the mapped constructor does) keeping its name: kind, range, a new
    // mapping with the inverted flag, plain value = min, normalized 0, both current. Throws for an unknown kind and
    // leaves the parameter unchanged then. The owner marks the parameter changed.
    void SetMapping(uint32_t kind, bool inverted, float min, float max, float curve1, float curve2);

    const std::string& GetName() const noexcept { return mName; }
    bool IsInverted() const noexcept { return mMapping.IsInverted(); }

    ValueMapping mMapping;
    std::string mName;
    uint32_t mMappingKind = eKindIdentity;
    float mStepCount = 2.0f;
    float mStep = 1.0f;
    float mMin = 0.0f;
    float mMax = 1.0f;
    float mNormalized = 0.0f;
    float mPlain = 0.0f;
    uint32_t mState = eStateCurrent;

private:
    void CopyDescription(const ModuleParam& source) noexcept;
};

} // namespace Quorvel::dsp
