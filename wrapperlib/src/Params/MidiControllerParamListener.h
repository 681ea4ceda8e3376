#pragma once

#include "basictools/params/BaseParameter.h"
#include "wrapperlib/src/Params/IParamDescriber.h"
#include "basictools/params/ParamValue.h"

#include <cstdint>
#include <string>

namespace Quorvel::WrapperLib
{

// Base of the hardware controller's display controls that follow one parameter: which parameter, how its value is
// shown, and the two helpers that turn a value into what the display shows. Derived controls implement
// OnParamChanged. Message thread only.
class IMidiControllerParamListener : public IParamListener
{
public:
    explicit IMidiControllerParamListener(IParamDescriber& controller, uint32_t paramId = 0)
        : mController(controller), mParamId(paramId)
    {
    }

    // The value text: for a parameter without items the mapped value (flipped and limited to 0..1 by its mapping)
    // printed with the mapping's precision; for a list parameter the name of the item the value selects. With
    // `showUnit` and a non-empty unit, " " + unit is appended. A data value counts as 0 (logged).
    std::string GetParamValueText(uint32_t id, const ParamValue& value, bool showUnit) const;
    // The index of the item the value selects: trunc(value * count) limited to 0..count-1. A parameter without items
    // logs a warning (category "parameters") and gives -1.
    int32_t GetDiscreteValueIndex(uint32_t id, const ParamValue& value) const;

    uint32_t GetParamId() const { return mParamId; }
    const std::string& GetValueText() const { return mValueText; }
    int32_t GetPlainValueDisplay() const { return mPlainValueDisplay; }
    bool GetShowUnit() const { return mShowUnit; }
    bool IsSwitch() const { return mIsSwitch; }

protected:
    IParamDescriber& mController;
    // The value text the control showed last.
    std::string mValueText;
    // 0 for a control that shows its value as a pan position.
    int32_t mPlainValueDisplay = 1;
    uint32_t mParamId = 0;
    // Appends the parameter's unit to the value text.
    bool mShowUnit = false;
    // Shows the parameter as on (value above 0.5) or off instead of a text.
    bool mIsSwitch = false;
};

} // namespace Quorvel::WrapperLib
