// A slot's preferences restored into its parameters, and its sound-edit definition handed to the slot's engine.

#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorsManager.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include "wrapperlib/tests/FakeHostEngine.h"
#include "wrapperlib/tests/TestDescriptors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr uint32_t kInstrument = 7181;
constexpr uint32_t kCutoff = 0;
constexpr uint32_t kResonance = 1;
constexpr uint32_t kDrive = 2;
constexpr uint32_t kSkin = kInternalParamBit + 0;

class PreferencesController : public BaseController
{
public:
    PreferencesController()
    {
        mSlotStates[0].mInstrumentId = kInstrument;
        GetMainSlot(0).SetInstrument(kInstrument);
    }
    ~PreferencesController() override { mProcessorsManager.reset(); }
    void SetProcessorHost(std::unique_ptr<ProcessorsManager> host) { mProcessorsManager = std::move(host); }
};

class CountingSoundEdit : public Quorvel::Processor::ISoundEditParameter
{
public:
    explicit CountingSoundEdit(int& destroyed) : mDestroyed(destroyed) {}
    ~CountingSoundEdit() override { ++mDestroyed; }
    void OnBindingsReady() override {}
    uint32_t GetParameterCount() override { return 0; }
    bool GetParameter(uint32_t /*index*/, Quorvel::Processor::SoundEditParamInfo* /*info*/) override { return false; }
    uint32_t GetPageCount() override { return 0; }
    bool GetPageName(uint32_t /*index*/, char* /*name*/) override { return false; }

private:
    int& mDestroyed;
};

} // namespace

class InstrumentSlotPreferences : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kInstrument);
        const auto add = [&](const std::string& name, bool preference)
        {
            ParameterDescriptor descriptor = wrappertest::MakeTestDescriptor(set, name);
            descriptor.SetFlag(ParamFlags::eSavedInPrefFile, preference);
            set.AddVstDescriptor(descriptor);
        };
        add("Cutoff", true);
        add("Resonance", false);
        add("Drive", true);
        ParameterDescriptor skin = wrappertest::MakeTestDescriptor(set, "Skin");
        skin.mDefaultValue = ParamValue("none", 4);
        skin.SetFlag(ParamFlags::eSavedInPrefFile, true);
        set.AddInternalDescriptor(skin);
        mController = std::make_unique<PreferencesController>();
    }
    void TearDown() override
    {
        mController.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kInstrument);
    }
    ISlot& Slot() { return mController->GetMainSlot(0); }
    ParamValue Value(uint32_t id) { return mController->GetBaseParameter(id).GetValue(); }

    testsupport::TempDir mData{"tessaro_slotprefs"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    std::unique_ptr<PreferencesController> mController;
};

TEST_F(InstrumentSlotPreferences, ApplyRestoresOnlyFlaggedParametersAndStopsAtAMissingOne)
{
    // Nothing stored: nothing to do, and that is a success.
    EXPECT_TRUE(Slot().ApplyPreferences());

    Slot().SetFloatPreference("Cutoff", 0.3f);
    Slot().SetFloatPreference("Resonance", 0.9f); // not a preference parameter: skipped
    Slot().SetFloatPreference("Unknown", 0.5f);   // not in the instrument: skipped
    Slot().SetDataPreference("Skin", "dark", 4);
    EXPECT_TRUE(Slot().ApplyPreferences());
    EXPECT_FLOAT_EQ(Value(kCutoff).GetFloat(), 0.3f);
    EXPECT_FLOAT_EQ(Value(kResonance).GetFloat(), 0.0f);
    EXPECT_EQ(Value(kSkin), ParamValue("dark", 4));

    // A flagged parameter the slot does not hold (the instrument gained it after the slot was built) stops the pass:
    // later float entries and every data entry stay as they were.
    ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->GetInstrumentDescriptors(kInstrument);
    ParameterDescriptor late = wrappertest::MakeTestDescriptor(set, "Late");
    late.SetFlag(ParamFlags::eSavedInPrefFile, true);
    set.AddVstDescriptor(late);
    Slot().SetFloatPreference("Late", 1.0f);
    Slot().SetFloatPreference("Drive", 0.7f);
    Slot().SetFloatPreference("Cutoff", 0.6f);
    Slot().SetDataPreference("Skin", "lite", 4);
    EXPECT_FALSE(Slot().ApplyPreferences());
    EXPECT_FLOAT_EQ(Value(kDrive).GetFloat(), 0.0f);
    EXPECT_EQ(Value(kSkin), ParamValue("dark", 4));
}

TEST_F(InstrumentSlotPreferences, SoundEditDefinitionGoesToTheSlotsEngineHandler)
{
    int destroyed = 0;
    auto& actions = mController->GetMainSlot(0).GetActions();
    actions.mSoundEditDefinition = std::make_unique<CountingSoundEdit>(destroyed);

    // No processor host yet: the definition stays with the slot.
    Slot().TransferSoundEditDefinition();
    ASSERT_NE(actions.mSoundEditDefinition, nullptr);

    // A host without slots: "invalid processor slot id", still kept.
    auto host = std::make_unique<ProcessorsManager>();
    ProcessorsManager& processors = *host;
    mController->SetProcessorHost(std::move(host));
    {
        const testsupport::LogCapture log("process error\n");
        Slot().TransferSoundEditDefinition();
        EXPECT_EQ(log.CountContaining("invalid processor slot id"), 1u);
    }
    ASSERT_NE(actions.mSoundEditDefinition, nullptr);

    // A slot entry without engine keeps it too; with an engine handler the handler takes it.
    processors.GetCurrentSlots().resize(1);
    Slot().TransferSoundEditDefinition();
    ASSERT_NE(actions.mSoundEditDefinition, nullptr);
    hosttest::FakeEngineFactory factory({"Cutoff"});
    processors.GetCurrentSlots()[0].handler = std::make_unique<ProcessorHandler>("main", 0, &factory, nullptr);
    const auto* definition = actions.mSoundEditDefinition.get();
    Slot().TransferSoundEditDefinition();
    EXPECT_EQ(actions.mSoundEditDefinition, nullptr);
    EXPECT_EQ(processors.GetCurrentSlots()[0].handler->GetSoundEditDefinition(), definition);

    // A second definition replaces the first, which is destroyed.
    actions.mSoundEditDefinition = std::make_unique<CountingSoundEdit>(destroyed);
    Slot().TransferSoundEditDefinition();
    EXPECT_EQ(destroyed, 1);
    processors.GetCurrentSlots()[0].handler.reset();
    EXPECT_EQ(destroyed, 2);
}
