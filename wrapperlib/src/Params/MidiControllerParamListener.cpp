#include "wrapperlib/src/Params/MidiControllerParamListener.h"

#include "basictools/Log.h"

#include <cmath>

namespace Quorvel::WrapperLib
{

namespace
{

// trunc(x * count) limited to 0..count-1 (count > 0); NaN gives 0.
int32_t ItemIndex(float x, size_t count)
{
    const float scaled = x * static_cast<float>(count);
    if (!(scaled >= 1.0f)) // below 1, negative or NaN
    {
        return 0;
    }
    if (scaled >= static_cast<float>(count))
    {
        return static_cast<int32_t>(count - 1);
    }
    return static_cast<int32_t>(std::trunc(scaled));
}

} // namespace

std::string IMidiControllerParamListener::GetParamValueText(uint32_t id, const ParamValue& value, bool showUnit) const
{
    const ParameterDescriptor& descriptor = mController.DescribeParamForQueue(id);
    const bool withUnit = showUnit && !descriptor.mUnit.empty();
    const ItemList& items = descriptor.GetItemList();
    std::string text;
    if (items.GetCount() == 0)
    {
        const ValueMapping& mapping = descriptor.mValueMapping;
        text = mController.FloatToString(mapping.GetPrecision(), mapping.NormalizedToMapped(value.GetFloat()));
    }
    else
    {
        text = items.mNames[static_cast<size_t>(ItemIndex(value.GetFloat(), items.GetCount()))];
    }
    if (withUnit)
    {
        text += ' ';
        text += descriptor.mUnit;
    }
    return text;
}

int32_t IMidiControllerParamListener::GetDiscreteValueIndex(uint32_t id, const ParamValue& value) const
{
    const ItemList& items = mController.DescribeParamForQueue(id).GetItemList();
    if (items.GetCount() == 0)
    {
        QLOG_WARNING("parameters", "IMidiControllerParamListener Param ", id, " is not discrete");
        return -1;
    }
    return ItemIndex(value.GetFloat(), items.GetCount());
}

} // namespace Quorvel::WrapperLib
