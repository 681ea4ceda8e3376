// The instrument's host state: what getState writes comes back through setState into a fresh controller; streams
// that do not hold a readable state are refused and change nothing.

#include "wrapperlib/src/VST3/BaseControllerPresetLink.h"
#include "wrapperlib/src/VST3/ControllerStateHandler.h"
#include "jucequorvellib/src/Preset/PresetArchive.h"
#include "jucequorvellib/src/Preset/PresetManager.h"
#include "jucequorvellib/tests/PresetTestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <gtest/gtest.h>
#include <public.sdk/source/common/memorystream.h>

#include <sstream>

using namespace presettest;
using Steinberg::MemoryStream;

namespace
{
class TestController : public BaseController
{
public:
    TestController()
    {
        mSlotStates[0].mInstrumentId = kInstrument;
        GetMainSlot(0).SetInstrument(kInstrument);
        InitPartParamIdCache(0, 0);
    }
    void SetInitialized(bool initialized) { mInitialized = initialized; }
};

// One controller with its preset manager and state handler.
struct SInstance
{
    SInstance()
    {
        mController = std::make_unique<TestController>();
        mLink = std::make_unique<BaseControllerPresetLink>(*mController);
        auto manager = std::make_unique<PresetManager>(mLink.get());
        mManager = manager.get();
        mManager->SetPresetBrowserController(std::make_unique<FakeBrowser>("/nonexistent/presets.db"));
        mController->SetPresetManager(std::move(manager));
        mController->SetStateHandler(std::make_unique<ControllerStateHandler>(*mController));
    }
    ~SInstance()
    {
        mController->SetStateHandler(nullptr);
        mController->SetPresetManager(nullptr);
        mController.reset();
    }
    float Value(uint32_t id) { return mController->GetBaseParameter(id).GetValue().GetFloat(); }

    std::unique_ptr<TestController> mController;
    std::unique_ptr<BaseControllerPresetLink> mLink;
    PresetManager* mManager = nullptr;
};

class ControllerStateTest : public ::testing::Test
{
protected:
    // The bytes getState writes.
    std::string SaveState(SInstance& instance)
    {
        auto* stream = new MemoryStream();
        EXPECT_EQ(instance.mController->getState(stream), Steinberg::kResultOk);
        std::string bytes(stream->getData(), static_cast<size_t>(stream->getSize()));
        stream->release();
        return bytes;
    }
    Steinberg::tresult LoadState(SInstance& instance, const std::string& bytes)
    {
        auto* stream = new MemoryStream(const_cast<char*>(bytes.data()), static_cast<Steinberg::TSize>(bytes.size()));
        const Steinberg::tresult result = instance.mController->setState(stream);
        stream->release();
        return result;
    }
    static std::string BigEndian(uint32_t value)
    {
        return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                static_cast<char>(value)};
    }
    // A state in the VST2-wrapper layout: "VstW" header, then an opaque program chunk.
    static std::string WrapVst2Program(const std::string& chunk)
    {
        std::string bytes = "VstW" + BigEndian(8) + BigEndian(1) + BigEndian(0);
        bytes += "CcnK" + BigEndian(static_cast<uint32_t>(52 + chunk.size())) + "FPCh" + BigEndian(1) + "TSRO" +
                 BigEndian(1) + BigEndian(0) + std::string(28, '\0') + BigEndian(static_cast<uint32_t>(chunk.size()));
        return bytes + chunk;
    }

    testsupport::TempDir mFolder{"tessaro_controllerstate"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mFolder.Path()};
    testsupport::ScopedEnv mHome{"HOME", mFolder.Path()};
    TestInstrument mInstrument;
};
} // namespace

TEST_F(ControllerStateTest, SavedStateRestoresValuesIntoAFreshController)
{
    std::string bytes;
    {
        SInstance source;
        source.mController->OnEngineMessage(2, kCutoff, ParamValue(0.3f));
        source.mController->OnEngineMessage(2, kStateOnly, ParamValue(0.7f));
        source.mManager->SetCurrentPresetModified(true);
        bytes = SaveState(source);
    }
    ASSERT_EQ(bytes.compare(0, kStateArchiveMagic.size(), kStateArchiveMagic), 0) << bytes.substr(0, 40);

    // The current preset had no name: the state is saved as "STATE"/"STATE", with the modified mark.
    PresetData written;
    std::istringstream text(bytes);
    PresetData::LoadFromStream(written, text);
    EXPECT_EQ(written.mId.mName, "STATE");
    EXPECT_EQ(written.mId.mBank, "STATE");
    EXPECT_EQ(written.mTexts.at(kStateReservedModified), "1");
    // The controller's current MIDI configuration travels with the state.
    ASSERT_EQ(written.mTexts.count(kStateReservedMidiConfig), 1u);
    EXPECT_NE(written.mTexts.at(kStateReservedMidiConfig).find("<rootnode"), std::string::npos);
    EXPECT_FLOAT_EQ(written.mValues.at("StateOnly"), 0.7f);

    SInstance target;
    target.mController->SetInitialized(true);
    EXPECT_EQ(LoadState(target, bytes), Steinberg::kResultOk);
    EXPECT_TRUE(target.mController->IsStateReceived());
    EXPECT_TRUE(target.mController->GetStateRecord().mId.mRestoredFromHostState);
    EXPECT_FLOAT_EQ(target.Value(kCutoff), 0.3f);
    EXPECT_FLOAT_EQ(target.Value(kStateOnly), 0.7f);
    EXPECT_TRUE(target.mManager->IsCurrentPresetModified());
    EXPECT_FALSE(target.mController->IsStateRestoreInProgress());
}

TEST_F(ControllerStateTest, ArchiveIsFoundBehindForeignBytesAndInsideTheVst2Layout)
{
    std::string bytes;
    std::string other;
    {
        SInstance source;
        source.mController->OnEngineMessage(2, kCutoff, ParamValue(0.25f));
        bytes = SaveState(source);
        source.mController->OnEngineMessage(2, kCutoff, ParamValue(0.75f));
        other = SaveState(source);
    }
    struct SCase
    {
        const char* mName;
        std::string mBytes;
        float mCutoff;
    };
    const SCase cases[] = {
        {"foreign bytes, one archive", "JUNK\x01\x02" + bytes, 0.25f},
        {"foreign bytes, two archives: the second", "JUNK" + bytes + other, 0.75f},
        {"starts with an archive, whatever follows", bytes + "TRAILING", 0.25f},
        {"VST2 wrapper layout", WrapVst2Program(other), 0.75f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        SInstance target;
        EXPECT_EQ(LoadState(target, c.mBytes), Steinberg::kResultOk);
        EXPECT_TRUE(target.mController->IsStateReceived());
        EXPECT_FLOAT_EQ(target.Value(kCutoff), c.mCutoff);
    }
}

TEST_F(ControllerStateTest, UnreadableStreamsAreRefusedWithoutChange)
{
    std::string bytes;
    {
        SInstance source;
        source.mController->OnEngineMessage(2, kCutoff, ParamValue(0.1f));
        bytes = SaveState(source);
    }
    struct SCase
    {
        const char* mName;
        std::string mBytes;
        Steinberg::tresult mResult;
    };
    const SCase cases[] = {
        {"empty stream", "", Steinberg::kResultOk},
        {"garbage", "not a state at all", Steinberg::kResultFalse},
        {"truncated archive", bytes.substr(0, bytes.size() / 2), Steinberg::kResultFalse},
        {"archive header only", std::string(kStateArchiveMagic) + " 10 0 0 7", Steinberg::kResultFalse},
        {"foreign bytes, truncated archive", "JUNK" + bytes.substr(0, bytes.size() - 20), Steinberg::kResultFalse},
        {"VST2 layout with an empty chunk", WrapVst2Program(""), Steinberg::kResultFalse},
        {"VST2 layout cut short", WrapVst2Program(bytes).substr(0, 60), Steinberg::kResultFalse},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        SInstance target;
        target.mController->OnEngineMessage(2, kCutoff, ParamValue(0.6f));
        const testsupport::LogCapture log("state warning\npreset error\n");
        EXPECT_EQ(LoadState(target, c.mBytes), c.mResult);
        if (c.mResult != Steinberg::kResultOk)
        {
            EXPECT_NE(log.Text().find("Condition failed  => false"), std::string::npos);
            EXPECT_NE(log.Text().find("setState error1"), std::string::npos);
        }
        EXPECT_FALSE(target.mController->IsStateReceived());
        EXPECT_TRUE(target.mController->GetStateRecord().mValues.empty());
        EXPECT_FLOAT_EQ(target.Value(kCutoff), 0.6f);
    }
    SInstance target;
    EXPECT_EQ(target.mController->setState(nullptr), Steinberg::kResultOk);
    EXPECT_EQ(target.mController->readState(nullptr, const_cast<PresetData&>(target.mController->GetStateRecord())),
              kReadStateEmpty);
}

TEST_F(ControllerStateTest, ModifiedMarkOnlyFromAHostStateOfAnInitialisedController)
{
    SInstance instance;
    PresetData record;
    record.mId.mName = "Default";
    record.mId.mBank = "Factory";
    record.mTexts[kStateReservedModified] = "1";
    record.mTexts[kStateReservedLiked] = "1";

    // The mono/stereo default preset is not a host state: the mark stays in the record.
    PresetData defaultPreset = record;
    instance.mController->SetInitialized(true);
    instance.mController->SetStateFromPresetData(defaultPreset, false);
    EXPECT_EQ(defaultPreset.mTexts.count(kStateReservedModified), 1u);
    EXPECT_EQ(defaultPreset.mTexts.count(kStateReservedLiked), 0u);
    EXPECT_FALSE(instance.mManager->IsCurrentPresetModified());

    PresetData hostState = record;
    instance.mController->SetInitialized(false);
    instance.mController->SetStateFromPresetData(hostState, true);
    EXPECT_FALSE(instance.mManager->IsCurrentPresetModified());

    instance.mController->SetInitialized(true);
    instance.mController->SetStateFromPresetData(hostState, true);
    EXPECT_EQ(hostState.mTexts.count(kStateReservedModified), 0u);
    EXPECT_TRUE(instance.mManager->IsCurrentPresetModified());
}

TEST_F(ControllerStateTest, WithoutPresetManagerStateIsNeitherWrittenNorApplied)
{
    TestController controller;
    auto* stream = new MemoryStream();
    const testsupport::LogCapture log("state error\n");
    EXPECT_EQ(controller.getState(stream), Steinberg::kResultFalse);
    EXPECT_EQ(stream->getSize(), 0);
    stream->release();
    PresetData record;
    EXPECT_EQ(controller.SetStateFromPresetData(record, true), 0);
}

TEST(ControllerStateNames, MidiControllerNameLosesItsKeyCount)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Tactra 49 mkII", "TACTRA MKII"},
        {"Tactra 20 mkII", "TACTRA 20 MKII"},
        {"Tactra 490 mkII", "TACTRA 490 MKII"},
        {"Tactra 49", "TACTRA 49"},
        {"Generic MIDI Controller", "GENERIC MIDI CONTROLLER"},
    };
    for (const auto& [name, expected] : cases)
    {
        EXPECT_EQ(ControllerState::NormalizeMidiControllerName(name), expected) << name;
    }
}
