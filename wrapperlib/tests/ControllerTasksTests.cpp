// The controller tasks posted to the message thread, by message type: the host state, the preset-loaded stages and the
// mono/stereo default preset; and the names of hardware controller models saved in older host states.

#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/Macros/ParamMappingMgr.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/ControllerState.h"
#include "basictools/HostDetection.h"
#include "wrapperlib/src/VST3/MessageListener.h"

#include "wrapperlib/tests/TestDescriptors.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Quorvel::WrapperLib;
using Quorvel::JuceQuorvelLib::PresetData;

namespace
{
constexpr uint32_t kInstrument = 7177;
constexpr uint32_t kVariations = kInternalParamBit + 1;

// What the fakes were asked to do, in order.
using Journal = std::vector<std::string>;

class JournalStateHandler : public IControllerStateHandler
{
public:
    JournalStateHandler(Journal& journal, BaseController& controller) : mJournal(journal), mController(controller) {}
    bool HasPresetManager() const override { return true; }
    void BuildStateRecord(PresetData& /*record*/, bool /*standalone*/) override {}
    std::string SaveArchive(const PresetData& /*record*/) override { return {}; }
    void LoadArchive(const std::string& /*text*/, PresetData& /*record*/) override {}
    void SanitizeAfterLoad(PresetData& /*record*/) override {}
    int32_t ApplyStateRecord(PresetData& data, bool fromHostState, bool /*initialized*/) override
    {
        const bool restoring = mController.GetMacroMappingManager().mStateRestoring;
        mJournal.push_back(std::string("apply ") + (fromHostState ? "host " : "preset ") + data.mId.mName +
                           (restoring ? " (mappings restoring)" : ""));
        return 0;
    }
    void RestoreMidiConfig(const std::string& xml) override { mJournal.push_back("midi config " + xml); }
    void ReapplyCurrentMidiConfigName() override { mJournal.push_back("midi config again"); }
    void SetMidiControllerName(const std::string& name) override { mJournal.push_back("controller " + name); }
    bool LoadDefaultPreset(const std::string& bank, const std::string& /*productName*/, PresetData& record) override
    {
        mJournal.push_back("default " + bank);
        if (mBanks.count(bank) == 0)
        {
            return false;
        }
        record.mId.mBank = bank;
        record.mId.mName = "Init " + bank;
        return true;
    }
    std::set<std::string> mBanks{"Stereo", "Factory"};

private:
    Journal& mJournal;
    BaseController& mController;
};

class JournalPresetManager : public IPresetManager
{
public:
    explicit JournalPresetManager(Journal& journal) : mJournal(journal) {}
    bool IsPresetLoading() const override { return false; }
    int32_t GetStoredInteger() const override { return 0; }
    PresetData GetLivePresetData() override { return {}; }
    IHardwarePresetBrowser* GetHardwareBrowser() const override { return &mBrowser; }
    void SetPresetLoading(bool loading, uint32_t part) override
    {
        mJournal.push_back("loading " + std::to_string(loading) + " part " + std::to_string(part));
    }

private:
    Journal& mJournal;
    mutable IHardwarePresetBrowser mBrowser;
};

class TaskController : public BaseController
{
public:
    TaskController()
    {
        mSlotStates[0].mInstrumentId = kInstrument;
        GetMainSlot(0).SetInstrument(kInstrument);
        InitPartParamIdCache(0, 0);
        SetStateHandler(std::make_unique<JournalStateHandler>(mJournal, *this));
        SetPresetManager(std::make_unique<JournalPresetManager>(mJournal));
        mStateReceived = true;
        mStateRecord.mId.mName = "Saved";
    }
    JournalStateHandler& Handler() { return static_cast<JournalStateHandler&>(*GetStateHandler()); }
    void SetHost(int32_t kind) { mHostType = kind; }
    void SetWrapper(const std::string& name) { mWrapperName = name; }
    void SetRestoring(bool on) { mStateRestoreInProgress = on; }
    void SetMidiConfigInState(const std::string& xml) { mStateRecord.mTexts[kStateReservedMidiConfig] = xml; }
    Journal mJournal;
};

std::string SavedControllerName(const std::string& text)
{
    std::string bytes = text;
    bytes.resize(32, '\0');
    return bytes;
}

} // namespace

class ControllerTasks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kInstrument);
        set.AddVstDescriptor(wrappertest::MakeTestDescriptor(set, "Cutoff"));
        ParameterDescriptor name = wrappertest::MakeTestDescriptor(set, "MidiControllerName");
        const std::string saved = SavedControllerName("Tactra 61");
        name.mDefaultValue = ParamValue(saved.data(), saved.size());
        set.AddInternalDescriptor(name);
        set.AddInternalDescriptor(wrappertest::MakeTestDescriptor(set, "Variations"));
        mController = std::make_unique<TaskController>();
    }
    void TearDown() override
    {
        mController.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kInstrument);
    }
    Journal Post(int32_t type, int32_t arg, float value)
    {
        mController->mJournal.clear();
        mController->PostControllerMessage(type, arg, value);
        return mController->mJournal;
    }

    testsupport::TempDir mData{"tessaro_tasks"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    std::unique_ptr<TaskController> mController;
};

TEST_F(ControllerTasks, EachMessageTypeRunsItsTask)
{
    using Listener = BaseControllerMessageListener;
    struct SCase
    {
        int32_t mType;
        int32_t mArg;
        float mValue;
        Journal mExpected;
    };
    const SCase cases[] = {
        // The host state: applied while the mapping manager knows it, then the saved controller model under its
        // current name and the MIDI configuration in use applied again.
        {Listener::eApplyHostState,
         2,
         0.0f,
         {"apply host Saved (mappings restoring)", "controller Tactra", "midi config again"}},
        // Preset-loaded: only the last stage ends the preset manager's loading state.
        {Listener::ePresetLoaded, 1, 0.0f, {}},
        {Listener::ePresetLoaded, BaseController::kLastPresetLoadStage, 0.0f, {"loading 0 part 0"}},
        // A supported sample rate shows no notice.
        {Listener::eSampleRateUnsupported, 3, 0.0f, {}},
        // Mono/stereo default preset: each bank until one has a default preset.
        {Listener::eLoadMonoStereoDefaultPreset,
         0,
         1.0f,
         {"default Mono", "default Factory", "apply preset Init Factory"}},
        {Listener::eLoadMonoStereoDefaultPreset,
         0,
         0.5f,
         {"default MonoToStereo", "default Stereo", "apply preset Init Stereo"}},
        {Listener::eLoadMonoStereoDefaultPreset, 0, 0.0f, {}},
        {Listener::eLoadMonoStereoDefaultPreset, 0, 0.75f, {}},
        // Unknown types are ignored.
        {6, 0, 1.0f, {}},
        {-1, 0, 1.0f, {}},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(Post(c.mType, c.mArg, c.mValue), c.mExpected) << "type " << c.mType << ", value " << c.mValue;
    }
    EXPECT_FALSE(mController->GetMacroMappingManager().mStateRestoring);
    EXPECT_FALSE(mController->IsPresetNoticePending(0));
}

TEST_F(ControllerTasks, HostStateLogsTheSavedControllerAndPrefersTheStatesMidiConfiguration)
{
    const testsupport::LogCapture log("state notice\n");
    mController->SetMidiConfigInState("<rootnode/>");
    EXPECT_EQ(Post(BaseControllerMessageListener::eApplyHostState, 2, 0.0f),
              (Journal{"apply host Saved (mappings restoring)", "controller Tactra", "midi config <rootnode/>"}));
    EXPECT_EQ(log.CountContaining("Midi controller saved in state Tactra 61"), 1u);

    // The standalone application neither selects a controller model nor re-applies its configuration.
    mController->SetWrapper(BaseController::kStandaloneWrapperName);
    mController->SetMidiConfigInState("");
    mController->mJournal.clear();
    Journal expected{"apply host Saved (mappings restoring)", "midi config "};
    EXPECT_EQ(Post(BaseControllerMessageListener::eApplyHostState, 2, 0.0f), expected);
}

TEST_F(ControllerTasks, MonoStereoDefaultPresetByHostAndState)
{
    const testsupport::LogCapture log("preset warning\nstate info\n");
    // "Stereo" only in Bitwig.
    EXPECT_TRUE(Post(BaseControllerMessageListener::eLoadMonoStereoDefaultPreset, 0, 0.0f).empty());
    EXPECT_EQ(log.CountContaining("Unknown value sent to message eLoadMonoStereoDefaultPreset in BaseController, "
                                  "will not load a default preset."),
              1u);
    mController->SetHost(kHostBitwig);
    EXPECT_EQ(Post(BaseControllerMessageListener::eLoadMonoStereoDefaultPreset, 0, 0.0f),
              (Journal{"default Stereo", "apply preset Init Stereo"}));
    EXPECT_EQ(log.CountContaining("[loadMonoStereoDefault] Bank:Stereo Preset:Init Stereo"), 1u);
    // The instrument's variation follows the choice.
    Post(BaseControllerMessageListener::eLoadMonoStereoDefaultPreset, 0, 0.5f);
    EXPECT_FLOAT_EQ(mController->GetBaseParameter(kVariations).GetValue().GetFloat(), 0.5f);

    // While a host state is applied a valid request does nothing, silently.
    mController->SetRestoring(true);
    EXPECT_TRUE(Post(BaseControllerMessageListener::eLoadMonoStereoDefaultPreset, 0, 1.0f).empty());
    mController->SetRestoring(false);

    // No bank has a default preset: every bank is tried and the current sound stays.
    mController->Handler().mBanks.clear();
    EXPECT_EQ(Post(BaseControllerMessageListener::eLoadMonoStereoDefaultPreset, 0, 1.0f),
              (Journal{"default Mono", "default Factory"}));
    EXPECT_EQ(log.CountContaining("Unknown value sent"), 1u);
}

TEST(SavedControllerNames, OlderSpellingsBecomeTheCurrentModelNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Tactra 3", "Tactra mk3"},
        {"Tactra mk3", "Tactra mk3"},
        {"Tactra 25", "Tactra"},
        {"Tactra 88", "Tactra"},
        {"Tactra mkII 88", "Tactra mkII"},
        {"Mini tactra MKII", "Mini Tactra mkII"},
        {"Mini Tactra mkII", "Mini Tactra mkII"},
        {"Mini tactra", "Mini Tactra"},
        {"Mini Tactra", "Mini Tactra"},
        {"Mini tactra 3", "Mini Tactra 3"},
        {"", ""},
        {"Tactra 62", "Tactra 62"},
        {"tactra 61", "tactra 61"},
    };
    for (const auto& [saved, current] : cases)
    {
        EXPECT_EQ(ControllerState::NormalizeSavedControllerName(saved), current) << saved;
    }
}
