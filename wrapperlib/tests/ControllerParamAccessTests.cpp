#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/ControllerParamAccess.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr uint32_t kTestInstrument = 7111;
constexpr uint32_t kCutoff = 0;                             // host 0
constexpr uint32_t kWave = 1;                               // host 1, four items
constexpr uint32_t kPresetLoading = 2;                      // host 2, well-known index 4
constexpr uint32_t kBrowsePreset = 3;                       // host 3, reserved host index 5
constexpr uint32_t kMidiController = kInternalParamBit + 0; // internal 0, reserved internal index 7

class Listener : public IParamListener
{
public:
    void OnParamChanged(uint32_t id, const ParamValue& value, int32_t source) override
    {
        mLastId = id;
        mLastValue = value.IsData() ? -1.0f : value.GetFloat();
        mLastSource = source;
        ++mCalls;
    }
    uint32_t mLastId = 0;
    float mLastValue = 0.0f;
    int32_t mLastSource = 0;
    int mCalls = 0;
};

class TestController : public BaseController
{
public:
    TestController()
    {
        mSlotStates[0].mInstrumentId = kTestInstrument;
        GetMainSlot(0).SetInstrument(kTestInstrument);
        InitPartParamIdCache(0, 0);
    }
};

class ControllerParamAccess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kTestInstrument);
        ParameterDescriptor cutoff;
        cutoff.mName = "Cutoff";
        set.AddVstDescriptor(cutoff);
        ParameterDescriptor wave;
        wave.mName = "Wave";
        wave.mIsList = true;
        ItemList* items = set.CreateItemList();
        items->mNames = {"Sine", "Triangle", "Saw", "Square"};
        wave.mItemList = items;
        wave.mDefaultValue = ParamValue(0.0f);
        set.AddVstDescriptor(wave);
        ParameterDescriptor loading;
        loading.mName = "PresetLoading";
        loading.mDefaultValue = ParamValue(0.0f);
        set.AddVstDescriptor(loading);
        ParameterDescriptor browse;
        browse.mName = "Browse Preset";
        set.AddVstDescriptor(browse);
        ParameterDescriptor midiController;
        midiController.mName = "MIDI Controller";
        midiController.mDefaultValue = ParamValue(0.75f);
        set.AddInternalDescriptor(midiController);
        mController = std::make_unique<TestController>();
    }
    void TearDown() override
    {
        mController.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kTestInstrument);
    }
    float Value(uint32_t id) { return mController->GetBaseParameter(id).GetValue().GetFloat(); }
    // The hardware maps live as long as the process: each use takes an id they have not seen.
    static uint32_t FreshHardwareId()
    {
        static uint32_t next = 4000;
        return next++;
    }

    testsupport::TempDir mData{"tessaro_paramaccess"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    std::unique_ptr<TestController> mController;
};
} // namespace

TEST_F(ControllerParamAccess, RegistrationNumbersAndSingleRegistration)
{
    Listener listener;
    const int32_t first = mController->RegisterController(kNoParamId, &listener);
    EXPECT_GE(first, 14);
    EXPECT_EQ(listener.GetRegistrationCount(), 0u);
    EXPECT_EQ(mController->RegisterController(kCutoff, &listener), first + 1);
    EXPECT_EQ(mController->RegisterController(kCutoff, &listener), first + 2);
    EXPECT_EQ(mController->GetListenerRegistry()->GetListenerCount(kCutoff, false), 1u);

    mController->OnEngineMessage(2, kCutoff, ParamValue(0.25f));
    EXPECT_EQ(listener.mCalls, 1);
    EXPECT_EQ(listener.mLastSource, 2);
    EXPECT_FLOAT_EQ(Value(kCutoff), 0.25f);

    mController->ChangeRegisteredController(&listener, kCutoff, kWave);
    EXPECT_EQ(mController->GetListenerRegistry()->GetListenerCount(kCutoff, false), 0u);
    EXPECT_EQ(mController->GetListenerRegistry()->GetListenerCount(kWave, false), 1u);
    mController->UnregisterController(static_cast<int32_t>(kWave), &listener);
    EXPECT_EQ(listener.GetRegistrationCount(), 0u);
}

TEST_F(ControllerParamAccess, UnregisteringAMissingParameterLogsAndKeepsTheRegistration)
{
    const testsupport::LogCapture log("internal debug\n");
    constexpr uint32_t kMissing = 999;
    auto listener = std::make_unique<Listener>();
    mController->RegisterController(kMissing, listener.get());
    mController->UnregisterController(static_cast<int32_t>(kMissing), listener.get());
    EXPECT_EQ(log.CountContaining("InternalParamIds::GetParamIndex(inParamId) = 999"), 1u);
    EXPECT_EQ(listener->GetRegistrationCount(), 1u);
    listener.reset(); // the listener's destructor drops it
    EXPECT_EQ(mController->GetListenerRegistry()->GetListenerCount(kMissing, false), 0u);
}

TEST_F(ControllerParamAccess, ParameterLookupsThrowForMissingIds)
{
    const testsupport::LogCapture log("internal debug\n");
    try
    {
        mController->GetParamInterfaceByIndex(kNoParamId);
        FAIL() << "no exception";
    }
    catch (const std::out_of_range& error)
    {
        EXPECT_STREQ(error.what(), "ParamInterface 4294967295 not found");
    }
    EXPECT_EQ(log.CountContaining("InternalParamIds::IsInternalParam(inParamId) = 1"), 1u);
    Listener listener;
    EXPECT_THROW(mController->GetParamInterface(kInternalParamBit + 40, &listener), std::out_of_range);
    EXPECT_EQ(listener.GetRegistrationCount(), 0u);
    EXPECT_EQ(&mController->GetParamInterface(kMidiController, &listener),
              &mController->GetBaseParameter(kMidiController));
    EXPECT_EQ(listener.GetRegistrationCount(), 1u);
}

TEST_F(ControllerParamAccess, ReservedTables)
{
    EXPECT_EQ(mController->GetWellKnownParamId(eWellKnownPresetLoading, 0), kPresetLoading);
    EXPECT_EQ(mController->GetReservedVstParamId(5, 0), kBrowsePreset);
    EXPECT_EQ(mController->GetReservedInternalParamId(eReservedMidiController, 0), kMidiController);
    EXPECT_FALSE(mController->GetWellKnownParamId(68, 0));
    EXPECT_FALSE(mController->GetWellKnownParamId(eWellKnownPresetLoading, 3));
    EXPECT_FALSE(mController->GetWellKnownParamId(eWellKnownPresetMode, 0));
    EXPECT_EQ(mController->GetWellKnownParamInterface(eWellKnownPresetMode, 0), nullptr);
    EXPECT_EQ(mController->GetWellKnownBaseParameter(eWellKnownPresetLoading, 0),
              &mController->GetBaseParameter(kPresetLoading));
    EXPECT_TRUE(mController->HasReservedVstParam(5, 0));
    EXPECT_FALSE(mController->HasReservedInternalParam(eReservedGuiVisible, 0));
    try
    {
        mController->GetReservedInternalParamInterface(eReservedGuiVisible, 0);
        FAIL() << "no exception";
    }
    catch (const std::out_of_range& error)
    {
        EXPECT_STREQ(error.what(), "ParamInterface for reserved internal GUI Visible not found");
    }
    try
    {
        mController->GetReservedVstBaseParameter(6, 0);
        FAIL() << "no exception";
    }
    catch (const std::out_of_range& error)
    {
        EXPECT_STREQ(error.what(), "ParamInterface for reserved vst Validate Preset not found");
    }

    Listener listener;
    EXPECT_TRUE(mController->ListenReservedInternalParam(eReservedMidiController, 0, &listener));
    EXPECT_FALSE(mController->ListenWellKnownParam(eWellKnownPresetMode, 0, &listener));
    mController->ResetMidiControllerSelection();
    EXPECT_EQ(listener.mLastId, kMidiController);
    EXPECT_FLOAT_EQ(listener.mLastValue, 0.0f);
    EXPECT_TRUE(mController->UnlistenReservedInternalParam(eReservedMidiController, 0, &listener));
    EXPECT_EQ(listener.GetRegistrationCount(), 0u);
}

TEST_F(ControllerParamAccess, DisplayInfo)
{
    bool isList = true;
    uint64_t count = 9;
    std::string name;
    ASSERT_TRUE(mController->GetParamDisplayInfo(kCutoff, isList, count, name));
    EXPECT_FALSE(isList);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(name, "Cutoff");
    ASSERT_TRUE(mController->GetParamDisplayInfo(kWave, isList, count, name));
    EXPECT_TRUE(isList);
    EXPECT_EQ(count, 4u);
    name = "unchanged";
    EXPECT_FALSE(mController->GetParamDisplayInfo(kMidiController, isList, count, name));
    EXPECT_FALSE(mController->GetParamDisplayInfo(kNoParamId, isList, count, name));
    EXPECT_FALSE(mController->GetParamDisplayInfo(57, isList, count, name));
    EXPECT_EQ(name, "unchanged");
}

TEST_F(ControllerParamAccess, HardwareDecoding)
{
    // Absolute controller: compares with the last value of the id.
    const std::string absolute = "Generic MIDI Controller";
    const uint32_t knob = FreshHardwareId();
    std::vector<int32_t> steps;
    for (const float value : {0.2f, 0.3f, 0.3f, 0.7f, 0.7f})
    {
        steps.push_back(static_cast<int32_t>(DecodeHardwareStep(*mController, absolute, knob, value)));
    }
    EXPECT_EQ(steps, (std::vector<int32_t>{0, 1, -1, 1, 1}));

    // Relative controller: the centre and 0 do nothing; other values step and reset the parameter to the centre.
    const float centre = 64.0f / 127.0f;
    mController->OnEngineMessage(2, kCutoff, ParamValue(0.1f));
    EXPECT_EQ(DecodeHardwareStep(*mController, "", kCutoff, centre), 0u);
    EXPECT_EQ(DecodeHardwareStep(*mController, "", kCutoff, 0.0f), 0u);
    EXPECT_FLOAT_EQ(Value(kCutoff), 0.1f);
    EXPECT_EQ(DecodeHardwareStep(*mController, "", kCutoff, 65.0f / 127.0f), 1u);
    EXPECT_FLOAT_EQ(Value(kCutoff), centre);
    EXPECT_EQ(static_cast<int32_t>(DecodeHardwareStep(*mController, "", kCutoff, 62.0f / 127.0f)), -1);
    const uint64_t word = DecodeHardwareStep(*mController, "Any", kCutoff, 70.0f / 127.0f);
    EXPECT_EQ(word >> 32, 0u);

    // Accumulating encoder: five ticks per step; a change of direction restarts.
    const std::string mini = "Mini Tactra mkII";
    steps.clear();
    for (int i = 0; i < 5; ++i)
    {
        steps.push_back(EncoderStepFromDelta(*mController, mini, 3));
    }
    EXPECT_EQ(steps, (std::vector<int32_t>{0, 0, 0, 0, 1}));
    EXPECT_EQ(EncoderStepFromDelta(*mController, mini, 1), 0);
    EXPECT_EQ(EncoderStepFromDelta(*mController, mini, 1), 0);
    EXPECT_EQ(EncoderStepFromDelta(*mController, mini, -1), 0);
    EXPECT_FLOAT_EQ(mController->GetEncoderAccumulator(), -0.2f);
}

TEST_F(ControllerParamAccess, HardwareStepsAndToggles)
{
    mController->OnEngineMessage(2, kWave, ParamValue(0.25f));
    ApplyHardwareStep(*mController, kWave, SHardwareStep{1, 0.0f});
    EXPECT_FLOAT_EQ(Value(kWave), 0.5f);
    ApplyHardwareStep(*mController, kWave, SHardwareStep{0, 0.0f});
    EXPECT_FLOAT_EQ(Value(kWave), 0.25f);
    mController->OnEngineMessage(2, kWave, ParamValue(0.9f));
    ApplyHardwareStep(*mController, kWave, SHardwareStep{1, 0.0f});
    EXPECT_FLOAT_EQ(Value(kWave), 1.0f);
    mController->OnEngineMessage(2, kCutoff, ParamValue(0.5f));
    ApplyHardwareStep(*mController, kCutoff, SHardwareStep{2, 0.0f});
    EXPECT_NEAR(Value(kCutoff), 0.5f + 2.0f / 127.0f, 1e-6);

    const uint32_t button = FreshHardwareId();
    EXPECT_FLOAT_EQ(ToggleHardwareButton("Pocket Tactra", 10, button, 0.3f), 1.0f);
    EXPECT_FLOAT_EQ(ToggleHardwareButton("Pocket Tactra", 10, button, 0.3f), 0.0f);
    EXPECT_FLOAT_EQ(ToggleHardwareButton("Pocket Tactra", 10, button, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(ToggleHardwareButton("Pocket Tactra", 7, button, 0.3f), 0.3f);
    EXPECT_FLOAT_EQ(ToggleHardwareButton("Other", 10, button, 0.4f), 0.4f);
}
