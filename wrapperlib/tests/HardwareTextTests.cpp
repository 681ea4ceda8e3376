#include "wrapperlib/src/Params/MidiControllerParamListener.h"

#include "basictools/tests/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

using namespace Quorvel::WrapperLib;
using ::testing::HasSubstr;

namespace
{

// The controller side: descriptors by id (the default descriptor for unknown ids) and a number printer that shows
// the precision it was asked for when that is automatic.
class FakeDescriber : public IParamDescriber
{
public:
    const ParameterDescriptor& DescribeParamForQueue(uint32_t id) const override
    {
        const auto it = mDescriptors.find(id);
        return it == mDescriptors.end() ? mDefault : it->second;
    }
    std::string FloatToString(int32_t precision, float value) const override
    {
        char buffer[64];
        if (precision < 0)
        {
            std::snprintf(buffer, sizeof(buffer), "auto(%g)", static_cast<double>(value));
        }
        else
        {
            std::snprintf(buffer, sizeof(buffer), "%.*f", precision, static_cast<double>(value));
        }
        return buffer;
    }

    std::map<uint32_t, ParameterDescriptor> mDescriptors;
    ParameterDescriptor mDefault;
};

// A display control that shows the value text of its parameter.
class TextControl : public IMidiControllerParamListener
{
public:
    using IMidiControllerParamListener::IMidiControllerParamListener;
    void OnParamChanged(uint32_t id, const ParamValue& value, int32_t /*source*/) override
    {
        mValueText = GetParamValueText(id, value, mShowUnit);
    }
    void ShowUnit() { mShowUnit = true; }
};

constexpr uint32_t kGain = 1000005;       // -60..0 dB, linear, one decimal
constexpr uint32_t kAmount = 0x80000006u; // 0..100 %, flipped, no decimals
constexpr uint32_t kWave = 7;             // four items
constexpr uint32_t kInterval = 8;         // three items with a unit
constexpr uint32_t kEmptyList = 9;        // an item list without names: no items
constexpr uint32_t kUnknown = 2000042;    // not described: the default descriptor

class HardwareTextTest : public ::testing::Test
{
protected:
    HardwareTextTest()
    {
        mWaves.mNames = {"Sine", "Saw", "Square", "Noise"};
        mIntervals.mNames = {"Fifth", "Octave", "Twelfth"};

        ParameterDescriptor& gain = mController.mDescriptors[kGain];
        gain.mValueMapping = ValueMapping(Quorvel::MappingTools::eMappingLinear, 1, -60.0f, 0.0f);
        gain.mUnit = "dB";

        ParameterDescriptor& amount = mController.mDescriptors[kAmount];
        amount.mValueMapping = ValueMapping(Quorvel::MappingTools::eMappingLinear, 0, 0.0f, 100.0f);
        amount.mValueMapping.SetFlipped(true);
        amount.mUnit = "%";

        ParameterDescriptor& wave = mController.mDescriptors[kWave];
        wave.mIsList = true;
        wave.mItemList = &mWaves;

        ParameterDescriptor& interval = mController.mDescriptors[kInterval];
        interval.mIsList = true;
        interval.mItemList = &mIntervals;
        interval.mUnit = "st";

        ParameterDescriptor& empty = mController.mDescriptors[kEmptyList];
        empty.mItemList = &mNoNames;
        empty.mValueMapping = ValueMapping(Quorvel::MappingTools::eMappingLinear, 2, 0.0f, 1.0f);
        empty.mUnit = "x";
    }

    ItemList mWaves;
    ItemList mIntervals;
    ItemList mNoNames;
    FakeDescriber mController;
};

} // namespace

TEST_F(HardwareTextTest, ValueTextAndItemIndexFollowTheDescriptor)
{
    struct SCase
    {
        uint32_t mId;
        std::optional<float> mValue; // none: a data value
        bool mShowUnit;
        const char* mText;
        int32_t mIndex;
    };
    const SCase cases[] = {
        {kGain, 0.5f, true, "-30.0 dB", -1},
        {kGain, 0.5f, false, "-30.0", -1},
        {kGain, 1.5f, true, "0.0 dB", -1}, // limited to 0..1 before mapping
        {kGain, -0.25f, false, "-60.0", -1},
        {kAmount, 0.25f, true, "75 %", -1}, // flipped: the mapped value of 1 - x
        {kAmount, std::nullopt, false, "100", -1},
        {kEmptyList, 0.5f, true, "0.50 x", -1},
        {kUnknown, 0.5f, true, "auto(0.5)", -1}, // automatic precision passed on; an empty unit adds no blank
        {kWave, 1.0f, true, "Noise", 3},         // never one past the last item; empty unit
        {kWave, 0.99f, false, "Noise", 3},
        {kWave, 0.26f, false, "Saw", 1},
        {kWave, -0.2f, false, "Sine", 0},
        {kWave, 7.0f, false, "Noise", 3},
        {kWave, NAN, false, "Sine", 0},
        {kWave, std::nullopt, false, "Sine", 0}, // a data value counts as 0
        {kInterval, 0.5f, true, "Octave st", 1},
        {kInterval, 0.5f, false, "Octave", 1},
        {kInterval, 0.3333f, false, "Fifth", 0},
    };
    testsupport::LogCapture capture("internal error\nparameters warning\n");
    const TextControl control(mController);
    const std::string bytes = "data";
    for (const SCase& c : cases)
    {
        const ParamValue value = c.mValue ? ParamValue(*c.mValue) : ParamValue(bytes.data(), bytes.size());
        SCOPED_TRACE(std::to_string(c.mId) + " " + (c.mValue ? std::to_string(*c.mValue) : std::string("data")));
        EXPECT_EQ(control.GetParamValueText(c.mId, value, c.mShowUnit), c.mText);
        EXPECT_EQ(control.GetDiscreteValueIndex(c.mId, value), c.mIndex);
    }
    // Read by both helpers for the list, by the text alone for the continuous parameter.
    EXPECT_EQ(capture.CountContaining("GetFloat called on a ParamValue containing data."), 3u);
}

TEST_F(HardwareTextTest, IndexOfAParameterWithoutItemsIsLoggedAsNotDiscrete)
{
    testsupport::LogCapture capture("parameters warning\n");
    const TextControl control(mController);
    EXPECT_EQ(control.GetDiscreteValueIndex(kGain, ParamValue(0.5f)), -1);
    EXPECT_EQ(control.GetDiscreteValueIndex(kAmount, ParamValue(0.5f)), -1);
    EXPECT_EQ(capture.CountContaining("IMidiControllerParamListener Param 1000005 is not discrete"), 1u);
    EXPECT_EQ(capture.CountContaining("IMidiControllerParamListener Param 2147483654 is not discrete"), 1u);
}

TEST_F(HardwareTextTest, ControlStartsPlainWithoutUnitAndShowsItsParameter)
{
    TextControl control(mController, kGain);
    EXPECT_EQ(control.GetParamId(), kGain);
    EXPECT_EQ(control.GetPlainValueDisplay(), 1);
    EXPECT_FALSE(control.GetShowUnit());
    EXPECT_FALSE(control.IsSwitch());
    EXPECT_TRUE(control.GetValueText().empty());

    // Registered with a registry, the control follows its parameter's changes.
    ParamListenerRegistry registry;
    registry.AddListener(kGain, &control);
    registry.NotifyListeners(kGain, ParamValue(0.25f), 0);
    EXPECT_EQ(control.GetValueText(), "-45.0");
    control.ShowUnit();
    registry.NotifyListeners(kGain, ParamValue(1.0f), 0);
    EXPECT_EQ(control.GetValueText(), "0.0 dB");
}
