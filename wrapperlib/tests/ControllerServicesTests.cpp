// The controller's small services: the browser mode and its controller lock mirror, the hardware controller change,
// the hidden-browser signal, the editor task queue with the missing-files popup, and the MIDI port failure popup.
#include "basictools/tests/TestSupport.h"
#include "jucequorvellib/src/Preset/PresetData.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr uint32_t kServicesInstrument = 7246;

class ServicesPresetManager : public IPresetManager
{
public:
    bool IsPresetLoading() const override { return false; }
    int32_t GetStoredInteger() const override { return 0; }
    Quorvel::JuceQuorvelLib::PresetData GetLivePresetData() override { return {}; }
};

class RecordingBrowser : public IServicesPresetBrowser
{
public:
    void SetMode(uint32_t mode) override { mCalls.push_back("mode " + std::to_string(mode)); }
    bool DropHardwareBrowseState() override
    {
        mCalls.push_back("drop");
        return true;
    }
    void SetHardwareControllerName(const std::string& name) override { mCalls.push_back("name " + name); }
    bool HasView() const override { return mHasView; }
    bool IsViewShowing() const override { return mShowing; }
    void SignalView() override { mCalls.push_back("signal"); }
    void DisplayMissingFilePopup() override { mCalls.push_back("missing"); }

    std::vector<std::string> mCalls;
    bool mHasView = true;
    bool mShowing = false;
};

class RecordingPopup : public IServicesMessagePopup
{
public:
    void SetKind(int32_t kind) override { mKind = kind; }
    void SetTitle(const std::string& title) override { mTitle = title; }
    void SetMessage(const std::string& message) override { mMessage = message; }
    void FitToMessageText() override { mFitted = true; }
    void SetButton(int32_t index, const std::string& text, std::function<void()> onClick, bool visible,
                   bool closeOnClick) override
    {
        EXPECT_TRUE(visible);
        EXPECT_TRUE(closeOnClick);
        mButtons[index] = {text, std::move(onClick)};
    }
    void Show() override { mShown = true; }

    int32_t mKind = 0;
    std::string mTitle;
    std::string mMessage;
    bool mFitted = false;
    bool mShown = false;
    std::map<int32_t, std::pair<std::string, std::function<void()>>> mButtons;
};

class RecordingPeripherals : public IControllerPeripherals
{
public:
    IServicesPresetBrowser* FindPresetBrowser() override { return mBrowserExists ? &mBrowser : nullptr; }
    IServicesMessagePopup* FindMessagePopup() override { return mPopupExists ? &mPopup : nullptr; }
    std::string GetCurrentMidiPortName() const override { return "Tactra Port"; }
    std::string FormatMidiPortFailure() const override { return "Formatted failure"; }
    bool BuildSysexBrowser(const std::string& name) override
    {
        mBrowser.mCalls.push_back("sysex " + name);
        return mSysexBuilt;
    }
    void RedrawHardwareDisplay() override { mBrowser.mCalls.push_back("redraw"); }

    std::optional<SSampleDescription> LoadInstrumentSampleDescription(uint32_t instrumentId) const override
    {
        if (instrumentId != kDataFileInstrument)
        {
            return std::nullopt;
        }
        SSampleDescription description;
        description.mText = "from data file";
        return description;
    }
    void WriteSampleReferences(const SSampleDescription& description, const Quorvel::JuceQuorvelLib::PresetData&,
                               std::string& output) override
    {
        output += description.mText;
    }
    void ConvertPresetForHardware(Quorvel::JuceQuorvelLib::PresetData& preset) override
    {
        preset.mId.mName += " (converted)";
    }
    std::string GetSoundStoreSampleRoot() const override { return "/store"; }
    int32_t GetStoreFolderIndex(const SamplesManager&) const override { return mFolders.empty() ? -1 : 0; }
    int32_t AddStoreFolder(SamplesManager&, const std::string& folder) override
    {
        mFolders.push_back(folder);
        return 0;
    }
    void ReplaceStoreFolder(SamplesManager&, int32_t index, const std::string& folder) override
    {
        mFolders.at(static_cast<size_t>(index)) = folder;
    }

    static constexpr uint32_t kDataFileInstrument = 9001;
    std::vector<std::string> mFolders;

    RecordingBrowser mBrowser;
    RecordingPopup mPopup;
    bool mBrowserExists = true;
    bool mPopupExists = true;
    bool mSysexBuilt = true;
};

class ServicesController : public BaseController
{
public:
    ServicesController()
    {
        mSlotStates[0].mInstrumentId = kServicesInstrument;
        GetMainSlot(0).SetInstrument(kServicesInstrument);
        InitPartParamIdCache(0, 0);
    }
    void SetWrapper(const std::string& name) { mWrapperName = name; }
    void TryOpenMidiPort(const std::string& name) override { mOpened.push_back(name); }
    std::vector<std::string> mOpened;
};

class ControllerServicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kServicesInstrument);
        if (set.GetVstCount() == 0)
        {
            ParameterDescriptor lock;
            lock.mName = "MIDI Controller Lock";
            lock.mDefaultValue = ParamValue(0.5f);
            set.AddVstDescriptor(lock);
        }
        mController = std::make_unique<ServicesController>();
        mController->SetPeripherals(&mPeripherals);
    }
    float Lock() { return mController->GetBaseParameter(0).GetValue().GetFloat(); }

    testsupport::TempDir mData{"tessaro_services"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    RecordingPeripherals mPeripherals;
    std::unique_ptr<ServicesController> mController;
};
} // namespace

TEST_F(ControllerServicesTest, BrowserModeMirrorsTheControllerLock)
{
    mController->SetPresetBrowserMode(3); // no preset manager: no browser needed, lock unchanged
    EXPECT_FLOAT_EQ(Lock(), 0.5f);
    mController->SetPresetManager(std::make_unique<ServicesPresetManager>());
    mController->SetPresetBrowserMode(2);
    EXPECT_FLOAT_EQ(Lock(), 1.0f);
    mController->SetPresetBrowserMode(3);
    EXPECT_FLOAT_EQ(Lock(), 1.0f);
    mController->SetPresetBrowserMode(1);
    EXPECT_FLOAT_EQ(Lock(), 0.0f);
    EXPECT_EQ(mPeripherals.mBrowser.mCalls, (std::vector<std::string>{"mode 2", "mode 3", "mode 1"}));

    mPeripherals.mBrowserExists = false;
    for (const auto& call : std::vector<std::function<void()>>{[&] { mController->SetPresetBrowserMode(0); },
                                                               [&] { mController->OnMidiControllerChanged("X"); },
                                                               [&] { mController->SignalHiddenPresetBrowser(); }})
    {
        try
        {
            call();
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "The preset Browser Controller hasn't been created yet");
        }
    }
}

TEST_F(ControllerServicesTest, ControllerChangeReachesSlotBrowserAndDisplay)
{
    mController->SetPresetManager(std::make_unique<ServicesPresetManager>());
    mController->OnMidiControllerChanged("Mini Tactra 3");
    mPeripherals.mSysexBuilt = false;
    mController->OnMidiControllerChanged("Other");
    EXPECT_EQ(mPeripherals.mBrowser.mCalls,
              (std::vector<std::string>{"drop", "sysex Mini Tactra 3", "redraw", "name Mini Tactra 3", "drop",
                                        "sysex Other", "name Other"}));
}

TEST_F(ControllerServicesTest, HiddenBrowserSignalAndMissingFilesTask)
{
    mController->SetPresetManager(std::make_unique<ServicesPresetManager>());
    mController->SignalHiddenPresetBrowser();
    mPeripherals.mBrowser.mShowing = true;
    mController->SignalHiddenPresetBrowser(); // showing: no signal
    EXPECT_EQ(mPeripherals.mBrowser.mCalls, (std::vector<std::string>{"signal"}));

    mController->DisplayMissingFilePopup();
    EXPECT_EQ(mController->GetGuiTaskCount(), 1u);
    EXPECT_EQ(mPeripherals.mBrowser.mCalls.size(), 1u); // only when the editor's loop runs the task
    // A failing task is logged and does not keep the next one from running.
    mController->PostGuiTask([] { throw std::runtime_error("task failure"); });
    int ran = 0;
    mController->PostGuiTask([&] { ++ran; });
    EXPECT_EQ(mController->RunGuiTasks(), 3u);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(mPeripherals.mBrowser.mCalls, (std::vector<std::string>{"signal", "missing"}));
    EXPECT_EQ(mController->GetGuiTaskCount(), 0u);

    mPeripherals.mBrowserExists = false;
    mController->DisplayMissingFilePopup();
    EXPECT_EQ(mController->RunGuiTasks(), 1u);
    EXPECT_EQ(mPeripherals.mBrowser.mCalls.size(), 2u);
}

TEST_F(ControllerServicesTest, MidiPortFailurePopup)
{
    RecordingPopup& popup = mPeripherals.mPopup;
    mController->SetWrapper("Standalone Quorvel");
    mController->ShowMidiPortFailurePopup("Asked Port");
    EXPECT_TRUE(popup.mShown);
    EXPECT_EQ(popup.mKind, 4);
    EXPECT_EQ(popup.mTitle, "Information");
    EXPECT_EQ(popup.mMessage, "Couldn't open port Tactra Port.");
    EXPECT_TRUE(popup.mFitted);
    ASSERT_EQ(popup.mButtons.size(), 2u);
    EXPECT_EQ(popup.mButtons[1].first, "Cancel");
    EXPECT_EQ(popup.mButtons[0].first, "Retry");
    popup.mButtons[0].second();
    EXPECT_EQ(mController->mOpened, (std::vector<std::string>{"Asked Port"}));

    mController->SetWrapper("VST2 Wrapper");
    mController->ShowMidiPortFailurePopup("Asked Port");
    EXPECT_EQ(popup.mMessage, "Formatted failure");

    mPeripherals.mPopupExists = false;
    popup.mShown = false;
    mController->ShowMidiPortFailurePopup("Asked Port");
    EXPECT_FALSE(popup.mShown);
}

TEST_F(ControllerServicesTest, SampleDescriptionsAndHardwareExport)
{
    Quorvel::JuceQuorvelLib::PresetData preset;
    preset.mId.mName = "Pad";
    preset.mId.mInstrumentId = RecordingPeripherals::kDataFileInstrument;
    std::string output;
    mController->PrepareToSendToHardware(preset, output, false);
    EXPECT_EQ(output, "from data file");
    EXPECT_EQ(preset.mId.mName, "Pad"); // no conversion asked

    output.clear();
    mController->PrepareToSendToHardware(preset, output, true);
    EXPECT_EQ(preset.mId.mName, "Pad (converted)");
    EXPECT_EQ(output, "from data file");

    // The slot plays this instrument but has no samples manager; an unknown instrument has no data file.
    for (const uint32_t instrument : {kServicesInstrument, 4242u, kProductInstrumentId})
    {
        output.clear();
        preset.mId.mInstrumentId = static_cast<int32_t>(instrument);
        mController->PrepareToSendToHardware(preset, output, false);
        EXPECT_TRUE(output.empty()) << instrument;
    }
}

TEST_F(ControllerServicesTest, SampleFolderIsAddedOnceThenReplaced)
{
    SamplesManager manager;
    mController->RegisterSampleFolders(&manager); // no sound store: nothing
    EXPECT_TRUE(mPeripherals.mFolders.empty());
    mController->SetSoundStoreAvailable(true);
    mController->RegisterSampleFolders(&manager);
    mController->RegisterSampleFolders(&manager);
    ASSERT_EQ(mPeripherals.mFolders.size(), 1u);
    EXPECT_EQ(mPeripherals.mFolders[0].rfind("/store/Samples/", 0), 0u);
    mController->RegisterSampleFolders(nullptr);
}
