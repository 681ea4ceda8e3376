// The joins of the controller: engine messages through the one change path, the edit history behind it, the VST3
// MIDI mapping answer and the host type codes.
#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Quorvel::WrapperLib;
using namespace Steinberg;

namespace
{
constexpr uint32_t kWiringInstrument = 7411;
constexpr uint32_t kCutoff = 0;
constexpr uint32_t kFirstHelper = 1;

class WiringController : public BaseController
{
public:
    WiringController()
    {
        mSlotStates[0].mInstrumentId = kWiringInstrument;
        GetMainSlot(0).SetInstrument(kWiringInstrument);
        InitPartParamIdCache(0, 0);
        mInitialized = true;
    }
};

void AddWiringInstrument()
{
    ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kWiringInstrument);
    if (set.GetVstCount() != 0)
    {
        return;
    }
    ParameterDescriptor cutoff;
    cutoff.mName = "Cutoff";
    cutoff.mDefaultValue = ParamValue(0.0f);
    set.AddVstDescriptor(cutoff);
    set.SetFirstMIDIHelper(static_cast<int32_t>(kFirstHelper));
    for (int channel = 0; channel < 16; ++channel)
    {
        for (int control = 0; control < 130; ++control)
        {
            ParameterDescriptor helper;
            helper.mName = "MidiCC" + std::to_string(channel) + "_" + std::to_string(control);
            helper.mDefaultValue = ParamValue(0.0f);
            helper.mVstFlags = VstFlags::eMidiCC;
            set.AddVstDescriptor(helper);
        }
    }
}

class ControllerWiring : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AddWiringInstrument();
        mController = std::make_unique<WiringController>();
    }
    float Value(uint32_t id) { return mController->GetBaseParameter(id).GetValue().GetFloat(); }

    testsupport::TempDir mData{"tessaro_wiring"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    std::unique_ptr<WiringController> mController;
};
} // namespace

TEST_F(ControllerWiring, EngineMessagesAreRecordedInTheEditHistoryAndUndone)
{
    Undo::UndoSystem& history = mController->GetUndoSystem();
    ASSERT_TRUE(history.IsEnabled());
    mController->OnEngineMessage(3, kCutoff, ParamValue(0.4f));
    EXPECT_FLOAT_EQ(Value(kCutoff), 0.4f);
    ASSERT_EQ(history.GetTransactionCount(), 1);

    history.Undo();
    EXPECT_FLOAT_EQ(Value(kCutoff), 0.0f);
    history.Redo();
    EXPECT_FLOAT_EQ(Value(kCutoff), 0.4f);

    // An unknown id is refused by the change path and records nothing.
    mController->OnEngineMessage(3, 999999, ParamValue(0.2f));
    EXPECT_EQ(history.GetTransactionCount(), 1);
}

TEST_F(ControllerWiring, MidiMappingAnswersThroughTheAssignmentResolver)
{
    Vst::ParamID id = 0;
    ASSERT_EQ(mController->getMidiControllerAssignment(0, 2, 7, id), kResultTrue);
    EXPECT_EQ(id, kFirstHelper + 2 * 130 + 7);
    EXPECT_EQ(mController->getMidiControllerAssignment(0, 16, 7, id), kResultFalse);
    EXPECT_EQ(mController->getMidiControllerAssignment(0, 0, 130, id), kResultFalse);
}

TEST(ControllerHostType, CodesOfHostKinds)
{
    const std::pair<int32_t, int32_t> rows[] = {{0, 0},  {1, 1},   {4, 1},   {7, 2},  {15, 3}, {22, 4},
                                                {27, 4}, {11, 5},  {12, 5},  {38, 6}, {13, 7}, {18, 8},
                                                {16, 9}, {21, 10}, {14, 11}, {5, 0},  {28, 0}, {47, 0}};
    for (const auto& [kind, code] : rows)
    {
        EXPECT_EQ(BaseController::GetHostTypeCode(kind), code) << kind;
    }
}
