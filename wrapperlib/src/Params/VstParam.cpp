#include "wrapperlib/src/Params/VstParam.h"
#include "basictools/params/ParameterDescriptors.h"

#include <base/source/fstring.h>

#include <utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace Quorvel::WrapperLib
{

namespace
{
constexpr size_t kString128 = 128;

std::string HostUnit(const std::string& unit)
{
    if (unit.rfind("s-ms", 0) == 0)
    {
        return "s";
    }
    if (unit.rfind("ms-s", 0) == 0)
    {
        return "ms";
    }
    return unit;
}
} // namespace

void CopyUtf8ToUtf16(const std::string& text, Steinberg::Vst::TChar* buffer, size_t capacity)
{
    if (buffer == nullptr || capacity == 0)
    {
        return;
    }
    std::u16string converted;
    try
    {
        const std::string valid = utf8::replace_invalid(text);
        utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(converted));
    }
    catch (const std::exception&)
    {
        converted.clear();
    }
    const size_t count = std::min(converted.size(), capacity - 1);
    for (size_t i = 0; i < count; ++i)
    {
        buffer[i] = static_cast<Steinberg::Vst::TChar>(converted[i]);
    }
    buffer[count] = 0;
}

VstParam::VstParam(int32_t id, bool isList, const std::string& title, const std::string& unit, int32_t vstFlags,
                   float defaultNormalized, const ItemList* itemList, int32_t unitId,
                   const MappingTools::ValueMapping& valueMapping, ParamListenerRegistry* registry)
    : Steinberg::Vst::Parameter(), BaseParameter(id, title, isList, itemList, unit, defaultNormalized, registry),
      mValueMapping(valueMapping)
{
    std::memset(&info, 0, sizeof(info));
    info.id = static_cast<Steinberg::Vst::ParamID>(id);
    CopyUtf8ToUtf16(title, info.title, kString128);
    const size_t items = itemList != nullptr ? itemList->GetCount() : 0;
    info.stepCount = items >= 2 ? static_cast<Steinberg::int32>(items - 1) : 0;
    CopyUtf8ToUtf16(HostUnit(unit), info.units, kString128);
    CopyUtf8ToUtf16(title, info.shortTitle, kString128);
    // The plug-in keeps the default as given (a MIDI helper's -1 means "no value yet"); hosts see it within 0..1.
    info.defaultNormalizedValue = std::clamp(static_cast<double>(defaultNormalized), 0.0, 1.0);
    valueNormalized = defaultNormalized;
    info.flags = HostFlagsOf(vstFlags);
    info.unitId = unitId;
    precision = 4;
    setNormalized(defaultNormalized);
    mValue.SetFloat(static_cast<float>(valueNormalized));
    PublishHostValue(valueNormalized);
}

Steinberg::int32 VstParam::HostFlagsOf(int32_t vstFlags)
{
    using Info = Steinberg::Vst::ParameterInfo;
    constexpr int32_t kVst3Flags = Info::kCanAutomate | Info::kIsReadOnly | Info::kIsWrapAround | Info::kIsList |
                                   Info::kIsHidden | Info::kIsProgramChange | Info::kIsBypass;
    int32_t flags = vstFlags & kVst3Flags;
    if ((vstFlags & VstFlags::eMidiCC) != 0)
    {
        flags = (flags & ~Info::kCanAutomate) | Info::kIsHidden | Info::kIsReadOnly;
    }
    return flags;
}

void VstParam::PublishHostValue(double value)
{
    mHostValue.store(value > 1.0 ? 1.0 : value >= 0.0 ? value : 0.0, std::memory_order_release);
}

VstParam::~VstParam() = default;

bool VstParam::setNormalized(Steinberg::Vst::ParamValue value)
{
    if (value > 1.0)
    {
        value = 1.0;
    }
    else if (!(value >= 0.0))
    {
        value = 0.0;
    }
    if (value != valueNormalized)
    {
        valueNormalized = value;
        if (!mHostEditInProgress)
        {
            PublishHostValue(value);
        }
        changed();
        return true;
    }
    return false;
}

void VstParam::SetNormalizedQuietly(double value)
{
    setNormalized(value);
    mValue.SetFloat(static_cast<float>(valueNormalized));
}

Steinberg::Vst::ParamValue VstParam::toPlain(Steinberg::Vst::ParamValue normalized) const
{
    if (mIsList)
    {
        const size_t count = GetListCount();
        if (count < 1)
        {
            return 0.0;
        }
        double index = std::trunc(static_cast<double>(count) * normalized);
        if (!(index >= 0.0))
        {
            index = 0.0;
        }
        return std::min(index, static_cast<double>(count - 1));
    }
    return mValueMapping.NormalizedToMapped(static_cast<float>(normalized));
}

Steinberg::Vst::ParamValue VstParam::toNormalized(Steinberg::Vst::ParamValue plain) const
{
    if (mIsList)
    {
        const size_t count = GetListCount();
        if (count <= 1)
        {
            return 0.0;
        }
        return std::trunc(plain) / static_cast<double>(count - 1);
    }
    return mValueMapping.MappedToNormalized(static_cast<float>(plain));
}

void VstParam::toString(Steinberg::Vst::ParamValue normalized, Steinberg::Vst::String128 text) const
{
    if (text == nullptr)
    {
        return;
    }
    std::memset(text, 0, sizeof(Steinberg::Vst::String128));
    const double plain = toPlain(normalized);
    if (mIsList)
    {
        const auto index = static_cast<size_t>(plain);
        if (mItemList != nullptr && index < mItemList->GetCount())
        {
            CopyUtf8ToUtf16(mItemList->mNames[index], text, kString128);
        }
        return;
    }
    const double magnitude = std::fabs(plain);
    const int decimals = magnitude >= 100.0 ? 0 : magnitude >= 10.0 ? 1 : magnitude >= 1.0 ? 2 : 3;
    char buffer[kString128 * 4];
    std::snprintf(buffer, sizeof(buffer), "%.*lf", decimals, plain);
    const size_t length = std::min(std::strlen(buffer), kString128 - 1);
    for (size_t i = 0; i < length; ++i)
    {
        text[i] = static_cast<Steinberg::Vst::TChar>(static_cast<unsigned char>(buffer[i]));
    }
    text[kString128 - 1] = 0;
}

bool VstParam::fromString(const Steinberg::Vst::TChar* text, Steinberg::Vst::ParamValue& normalized) const
{
    if (text == nullptr)
    {
        return false;
    }
    if (!mIsList)
    {
        double plain = 0.0;
        if (!Steinberg::ConstString(text).scanFloat(plain))
        {
            return false;
        }
        normalized = toNormalized(plain);
        return true;
    }
    if (text[0] == 0)
    {
        return false;
    }
    const auto stepCount = static_cast<size_t>(info.stepCount);
    if (mItemList != nullptr)
    {
        for (size_t i = 0; i <= stepCount && i < mItemList->GetCount(); ++i)
        {
            const std::string& name = mItemList->mNames[i];
            size_t k = 0;
            while (k < name.size() && text[k] != 0 &&
                   text[k] == static_cast<Steinberg::Vst::TChar>(static_cast<unsigned char>(name[k])))
            {
                ++k;
            }
            if (k == name.size() && text[k] == 0)
            {
                normalized = toNormalized(static_cast<double>(i));
                return true;
            }
        }
    }
    // No item matches: read the text as an item index.
    std::string ascii;
    for (size_t i = 0; i < kString128 && text[i] != 0; ++i)
    {
        ascii.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    }
    const long long index = std::strtoll(ascii.c_str(), nullptr, 10);
    if (index < 0 || static_cast<unsigned long long>(index) > stepCount)
    {
        return false;
    }
    normalized = toNormalized(static_cast<double>(index));
    return true;
}

void VstParam::SetName(const std::string& name)
{
    const std::string title = name.empty() ? std::string("Undefined") : name;
    mName = title;
    CopyUtf8ToUtf16(title, info.title, kString128);
    CopyUtf8ToUtf16(title, info.shortTitle, kString128);
}

void VstParam::OnValueSet(const Quorvel::WrapperLib::ParamValue& value, int32_t source)
{
    const float normalized = value.GetFloat();
    if (static_cast<uint32_t>(source) <= 1u)
    {
        valueNormalized = normalized;
        if (!mHostEditInProgress)
        {
            PublishHostValue(normalized);
        }
    }
    else
    {
        setNormalized(normalized);
    }
}

} // namespace Quorvel::WrapperLib
