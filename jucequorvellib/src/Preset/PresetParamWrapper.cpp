#include "jucequorvellib/src/Preset/PresetParamWrapper.h"

#include "basictools/Log.h"
#include "basictools/StlUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quorvel::WrapperLib
{

namespace
{
using JuceQuorvelLib::IsMultiPartKind;

constexpr uint32_t kProductInstrument = 106;
constexpr const char* kProductVersion = "1.0.0.6835";

const ParameterDescriptor& FallbackDescriptor()
{
    static const ParameterDescriptor descriptor;
    return descriptor;
}

// The first three numbers of a version text ("1.0.0.6835" reads as 1.0.0).
VersionNumber ParseThreeNumbers(const std::string& text)
{
    size_t end = text.size();
    int32_t dots = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '.' && ++dots == 3)
        {
            end = i;
            break;
        }
    }
    return ParseVersion(std::string_view(text).substr(0, end));
}

std::string PartVersion(const JuceQuorvelLib::PresetData& preset, uint32_t part)
{
    if (part == 0)
    {
        return preset.mId.mInstrumentVersion;
    }
    return part - 1 < preset.mPartIds.size() ? preset.mPartIds[part - 1].mInstrumentVersion : std::string();
}
} // namespace

bool PresetParamWrapper::Passes(const ParameterDescriptor& descriptor) const
{
    const uint64_t filter = mParamFilter & kFilterMask;
    return descriptor.HasFlag(ParamFlags::eResetOnLoad) || (filter != 0 && (descriptor.mFlags & filter) == filter);
}

const ParameterDescriptor& PresetParamWrapper::Describe(uint32_t id, uint32_t slotSet, bool log) const
{
    const uint32_t part = GetSlotOfParamId(id);
    if (mController == nullptr || part >= mController->GetPartCount())
    {
        if (log)
        {
            CLog::GetInstance()->LogValues("internal", CLog::eError, "out of range param id ", id,
                                           ". Deduced slot id :", part);
        }
        return FallbackDescriptor();
    }
    const ParameterDescriptors* descriptors =
        InstrumentParamDescArray::GetInstance()->FindInstrument(mController->GetPartInstrumentId(part, slotSet));
    if (descriptors == nullptr)
    {
        return FallbackDescriptor();
    }
    return descriptors->GetDescriptor(static_cast<int32_t>(id - part * kSlotIdStride));
}

std::vector<uint32_t> PresetParamWrapper::AllParts(uint32_t slotSet) const
{
    std::vector<uint32_t> parts;
    if (mController == nullptr)
    {
        return parts;
    }
    const uint32_t count = std::min<uint32_t>(mController->GetPartCount(), 3);
    for (uint32_t part = 0; part < count; ++part)
    {
        if (mController->GetPartInstrumentId(part, slotSet) != 0)
        {
            parts.push_back(part);
        }
    }
    return parts;
}

bool PresetParamWrapper::ApplyPresetToPart(PresetData& preset, uint32_t part, uint32_t slotSet)
{
    std::vector<uint32_t> parts;
    bool upgrade = false;
    uint32_t versionPart = 0;
    if ((IsMultiPartKind(preset.mId.mInstrumentId) && preset.mId.mMode == 0) || part == 0)
    {
        parts = AllParts(slotSet);
        upgrade = true;
    }
    else
    {
        parts = {part};
        versionPart = part;
        upgrade = part - 1 < preset.mPartIds.size() && !preset.mPartIds[part - 1].mName.empty() &&
                  !preset.mPartIds[part - 1].mBank.empty();
    }
    if (mController == nullptr)
    {
        return true;
    }
    auto* table = InstrumentParamDescArray::GetInstance();
    if (upgrade)
    {
        for (const uint32_t p : parts)
        {
            if (const ParameterDescriptors* set = table->FindInstrument(mController->GetPartInstrumentId(p, slotSet)))
            {
                for (const ParameterDescriptor* descriptor : set->GetVersionedParams())
                {
                    UpgradeStoredValue(preset, *descriptor, FormatIndexedName(p, descriptor->mName), p);
                }
            }
        }
        RunVersionConverter(preset, versionPart, slotSet);
        if (mPresetManager != nullptr)
        {
            mPresetManager->StampInstrumentVersions(*this, preset);
        }
    }
    if ((mParamFilter & kFilterMask) == 0)
    {
        return true;
    }
    for (const uint32_t p : parts)
    {
        const uint32_t instrument = mController->GetPartInstrumentId(p, slotSet);
        const ParameterDescriptors* set = table->FindInstrument(instrument);
        if (p >= mController->GetPartCount() || set == nullptr)
        {
            continue;
        }
        // Part 0's names are the plain names: no copy of each of the 108,000 names per load.
        const auto apply = [&](const ParameterDescriptor& descriptor, uint32_t id)
        {
            if (!Passes(descriptor))
            {
                return;
            }
            if (p == 0)
            {
                ApplyDescriptorValue(slotSet, descriptor.mName, descriptor, preset, id);
            }
            else
            {
                ApplyDescriptorValue(slotSet, FormatIndexedName(p, descriptor.mName), descriptor, preset, id);
            }
        };
        uint32_t index = 0;
        for (const ParameterDescriptor& descriptor : set->GetInternalDescriptors())
        {
            apply(descriptor, kInternalParamBit + p * kSlotIdStride + index++);
        }
        index = 0;
        for (const ParameterDescriptor& descriptor : set->GetVstDescriptors())
        {
            apply(descriptor, p * kSlotIdStride + index++);
        }
    }
    return true;
}

void PresetParamWrapper::ApplyParamValue(PresetData& preset, uint32_t id, uint32_t slotSet)
{
    const ParameterDescriptor& descriptor = Describe(id, slotSet, true);
    ApplyDescriptorValue(slotSet, FormatIndexedName(GetSlotOfParamId(id), descriptor.mName), descriptor, preset, id);
}

void PresetParamWrapper::ApplyDescriptorValue(uint32_t slotSet, const std::string& name,
                                              const ParameterDescriptor& descriptor, const PresetData& preset,
                                              uint32_t id)
{
    const bool resetOnLoad = descriptor.HasFlag(ParamFlags::eResetOnLoad);
    if (!descriptor.mDefaultValue.IsData())
    {
        if (resetOnLoad)
        {
            Apply(slotSet, id, ParamValue(descriptor.mResetValue));
            return;
        }
        const bool optimizeLoad = slotSet == 0 && descriptor.HasFlag(ParamFlags::eOptimizeLoad);
        const std::optional<ParamValue> current =
            optimizeLoad && mController != nullptr ? mController->GetParamValue(id, slotSet) : std::nullopt;
        if (const auto found = preset.mValues.find(name); found != preset.mValues.end())
        {
            if (current && current->EqualsFloat(found->second))
            {
                return;
            }
            Apply(slotSet, id, ParamValue(found->second));
            return;
        }
        if (current && *current == descriptor.mDefaultValue)
        {
            return;
        }
        Apply(slotSet, id, descriptor.mDefaultValue);
        return;
    }
    const auto found = preset.mTexts.find(name);
    if (resetOnLoad || found == preset.mTexts.end())
    {
        Apply(slotSet, id, descriptor.mDefaultValue);
        return;
    }
    const std::string& bytes = found->second;
    const size_t expected = descriptor.mDefaultValue.GetSize();
    if (bytes.empty())
    {
        Apply(slotSet, id, ParamValue(nullptr, expected));
        return;
    }
    if (bytes.size() == expected || descriptor.HasFlag(ParamFlags::eVariableSize))
    {
        Apply(slotSet, id, ParamValue(bytes.data(), bytes.size()));
        return;
    }
    const bool tooBig = expected < bytes.size();
    CLog::GetInstance()->LogValues("preset", tooBig ? CLog::eError : CLog::eWarning,
                                   tooBig ? "Data size too big for parameter " : "Unexpected data size for parameter ",
                                   name, " in preset: ", preset.mId.mName, ", in bank: ", preset.mId.mBank,
                                   ", expected:", expected, ", received: ", bytes.size());
    std::string fitted = bytes;
    fitted.resize(expected, '\0');
    Apply(slotSet, id, ParamValue(fitted.data(), fitted.size()));
}

void PresetParamWrapper::Apply(uint32_t slotSet, uint32_t id, const ParamValue& value)
{
    if (mController == nullptr)
    {
        return;
    }
    if (mApplyMode == kApplyAsMessages)
    {
        mController->OnEngineMessage(2, id, value);
    }
    else
    {
        mController->ApplyPresetParamValue(slotSet, id, value, mApplyMode);
    }
}

void PresetParamWrapper::StoreParamValue(PresetData& preset, uint32_t id, uint32_t slotSet)
{
    const ParameterDescriptor& descriptor = Describe(id, slotSet, true);
    const bool isData = descriptor.mDefaultValue.IsData();
    std::optional<ParamValue> current =
        mController != nullptr && id != 0xFFFFFFFFu ? mController->GetParamValue(id, slotSet) : std::nullopt;
    if (!current)
    {
        current = isData ? ParamValue(nullptr, 0) : ParamValue(0.0f);
    }
    const bool remove = (descriptor.HasFlag(ParamFlags::eOptimizeSave) && *current == descriptor.mDefaultValue) ||
                        descriptor.HasFlag(ParamFlags::eResetOnLoad) ||
                        (descriptor.HasFlag(ParamFlags::eSavedInPresetIfUserChangeMacro) &&
                         (mController == nullptr || !mController->HasUserChangedMacros()));
    // Most parameters of a state sit at their default and the record is collected fresh: nothing to write and no
    // older entry to remove, so the name is not even built.
    if (remove && (isData ? preset.mTexts.empty() : preset.mValues.empty()))
    {
        return;
    }
    const std::string name = FormatIndexedName(GetSlotOfParamId(id), descriptor.mName);
    if (isData)
    {
        if (remove)
        {
            preset.mTexts.erase(name);
        }
        else
        {
            preset.mTexts[name] =
                current->IsData() ? std::string(reinterpret_cast<const char*>(current->GetBytes()), current->GetSize())
                                  : std::string();
        }
        return;
    }
    if (remove)
    {
        preset.mValues.erase(name);
    }
    else
    {
        preset.mValues[name] = current->IsData() ? 0.0f : current->GetFloat();
    }
}

std::vector<uint32_t> PresetParamWrapper::GetParamIds(uint32_t part, uint32_t slotSet)
{
    std::vector<uint32_t> ids;
    if (mController == nullptr)
    {
        return ids;
    }
    std::vector<uint32_t> parts;
    if (part != 0)
    {
        if (mController->GetPartInstrumentId(part, slotSet) != 0)
        {
            parts.push_back(part);
        }
    }
    else
    {
        parts = AllParts(slotSet);
    }
    auto* table = InstrumentParamDescArray::GetInstance();
    size_t total = 0;
    for (const uint32_t p : parts)
    {
        const uint32_t instrument = mController->GetPartInstrumentId(p, slotSet);
        total += table->GetVstParamCount(instrument) + table->GetInternalParamCount(instrument);
    }
    ids.reserve(total);
    const bool filtered = (mParamFilter & kFilterMask) != 0;
    for (const uint32_t p : parts)
    {
        const ParameterDescriptors* set = table->FindInstrument(mController->GetPartInstrumentId(p, slotSet));
        if (p >= mController->GetPartCount() || set == nullptr)
        {
            continue;
        }
        uint32_t index = 0;
        for (const ParameterDescriptor& descriptor : set->GetInternalDescriptors())
        {
            const uint32_t id = kInternalParamBit + p * kSlotIdStride + index++;
            if (!filtered || Passes(descriptor))
            {
                ids.push_back(id);
            }
        }
        index = 0;
        for (const ParameterDescriptor& descriptor : set->GetVstDescriptors())
        {
            const uint32_t id = p * kSlotIdStride + index++;
            if (!filtered || Passes(descriptor))
            {
                ids.push_back(id);
            }
        }
    }
    return ids;
}

void PresetParamWrapper::StripUnfilteredValues(PresetData& preset, uint32_t part, uint32_t slotSet)
{
    const uint64_t filter = mParamFilter & kFilterMask;
    if (filter == 0 || mController == nullptr || part >= mController->GetPartCount())
    {
        return;
    }
    const ParameterDescriptors* set =
        InstrumentParamDescArray::GetInstance()->FindInstrument(mController->GetPartInstrumentId(part, slotSet));
    if (set == nullptr)
    {
        return;
    }
    auto strip = [&](const ParameterDescriptor& descriptor)
    {
        if ((descriptor.mFlags & filter) == filter)
        {
            return;
        }
        if (descriptor.mDefaultValue.IsData())
        {
            preset.mTexts.erase(descriptor.mName);
        }
        else
        {
            preset.mValues.erase(descriptor.mName);
        }
    };
    std::for_each(set->GetInternalDescriptors().begin(), set->GetInternalDescriptors().end(), strip);
    std::for_each(set->GetVstDescriptors().begin(), set->GetVstDescriptors().end(), strip);
}

void PresetParamWrapper::UpgradeParamValue(PresetData& preset, uint32_t id, uint32_t slotSet)
{
    const ParameterDescriptor& descriptor = Describe(id, slotSet, true);
    if (descriptor.mVersionedVariants.empty())
    {
        return;
    }
    const uint32_t part = GetSlotOfParamId(id);
    UpgradeStoredValue(preset, descriptor, FormatIndexedName(part, descriptor.mName), part);
}

int32_t PresetParamWrapper::RunVersionConverter(PresetData& /*preset*/, uint32_t /*part*/, uint32_t /*slotSet*/)
{
    return 0;
}

void PresetParamWrapper::UpgradeStoredValue(PresetData& preset, const ParameterDescriptor& descriptor,
                                            const std::string& name, uint32_t part)
{
    const auto stored = preset.mValues.find(name);
    if (stored == preset.mValues.end() || descriptor.mVersionedVariants.empty())
    {
        return;
    }
    float& value = stored->second;
    if (descriptor.HasFlag(ParamFlags::eResetOnLoad))
    {
        value = descriptor.mResetValue;
    }
    const VersionNumber version = ParseThreeNumbers(PartVersion(preset, part));
    const SVersionedVariant* applying = nullptr;
    for (const SVersionedVariant& entry : descriptor.mVersionedVariants)
    {
        if (!(version < entry.mVersion))
        {
            applying = &entry;
        }
    }
    if (applying == nullptr)
    {
        CLog::GetInstance()->LogValues("preset", CLog::eError, "Preset [", preset.mId.mName,
                                       "] was saved with version '", version.mMajor, ".", version.mMinor, ".",
                                       version.mPatch, "', which is not found in versionned descriptor for param ",
                                       descriptor.mName);
        return;
    }
    const SVersionedVariant& newest = descriptor.mVersionedVariants.back();
    if (descriptor.mIsList)
    {
        const ItemList* oldList = applying->mItemList;
        std::string oldItem;
        if (oldList != nullptr && oldList->GetCount() > 0)
        {
            const auto count = static_cast<int64_t>(oldList->GetCount());
            const auto index = std::clamp<int64_t>(static_cast<int64_t>(std::floor(value * count)), 0, count - 1);
            oldItem = oldList->mNames[static_cast<size_t>(index)];
        }
        const ItemList* newList = newest.mItemList;
        const std::vector<std::string> empty;
        const std::vector<std::string>& names = newList != nullptr ? newList->mNames : empty;
        const auto found = std::find(names.begin(), names.end(), oldItem);
        if (found == names.end())
        {
            CLog::GetInstance()->LogValues("preset", CLog::eError, "This preset [", preset.mId.mName, "] Had value [",
                                           oldItem, "] for parameter [", descriptor.mName,
                                           "] which does not exist anymore.");
            value = descriptor.GetDefaultFloat();
            return;
        }
        const size_t currentCount = descriptor.GetItemList().GetCount();
        value =
            currentCount <= 1 ? 0.0f : static_cast<float>(found - names.begin()) / static_cast<float>(currentCount - 1);
        return;
    }
    float plain = applying->mValueMapping.NormalizedToMapped(value);
    const float a = newest.mValueMapping.GetMin();
    const float b = newest.mValueMapping.GetMax();
    plain = std::clamp(plain, std::min(a, b), std::max(a, b));
    value = newest.mValueMapping.MappedToNormalized(plain);
}

std::string PresetParamWrapper::GetParamDisplayName(uint32_t id)
{
    return Describe(id, 0, false).mDisplayName;
}

std::string PresetParamWrapper::GetParamName(uint32_t id)
{
    return Describe(id, 0, false).mName;
}

int32_t PresetParamWrapper::GetParamSingleId(uint32_t id)
{
    return Describe(id, 0, false).mSingleId;
}

std::string PresetParamWrapper::GetInstrumentVersion(int32_t instrumentId)
{
    if (instrumentId == static_cast<int32_t>(kProductInstrument))
    {
        return kProductVersion;
    }
    const ParameterDescriptors* set =
        InstrumentParamDescArray::GetInstance()->FindInstrument(static_cast<uint32_t>(instrumentId));
    return set != nullptr ? set->GetInstrumentVersionGenerated() : std::string();
}

} // namespace Quorvel::WrapperLib
