// Round trips of every parameter of the product (data parameters included) through a preset file saved and loaded by
// the preset manager and through the controller's host state; the preset identity and the reserved state entries
// through the host state of two instances of the bundle; a preset file of an older instrument version upgraded on load.
#include "basictools/MultiThreadLoader.h"
#include "basictools/tests/TestSupport.h"
#include "jucequorvellib/src/Preset/PresetManager.h"
#include "tessaro/src/TessaroController.h"
#include "tessaro/tests/BundleTestSupport.h"
#include "wrapperlib/src/Params/ContentLoader.h"
#include "wrapperlib/src/VST3/ControllerState.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>


#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvel::WrapperLib;
using Quorvel::JuceQuorvelLib::PresetData;
using Quorvel::JuceQuorvelLib::PresetDataId;

namespace
{
// The controller as it is after `initialize`, without the engine host: preset loads reach the live parameters.
class InitialisedController : public Tessaro::TessaroController
{
public:
    InitialisedController() { mInitialized = true; }
};

// The product's parameter file, as generated from the engine.
std::string ReadProductParameterFile()
{
    // An absolute path: CTest runs the tests from another folder than the build's, where __FILE__ is relative.
    return testsupport::ReadFile(TESSARO_PARAMETER_FILE);
}

// Parameters whose storage flags keep them out of presets or change what a load gives them, added to the product's
// parameters so that one round trip covers every rule.
constexpr const char* kExtraHostParameters = R"X(
    <param name="RoundTripWave" defaultvalnorm="0">
      <item text="Sine"/><item text="Saw"/><item text="Square"/><item text="Noise"/>
    </param>
)X";
constexpr const char* kExtraInternalParameters = R"X(
    <param name="RoundTripBlob" datasize="8"/>
    <param name="RoundTripVariableBlob" datasize="4" variablesize="1" transmittedtoprocessor="0"/>
    <param name="RoundTripStateOnly" defaultvalnorm="0.2" savedinpreset="0"/>
    <param name="RoundTripUnsaved" defaultvalnorm="0.3" notsetmodified="1"/>
    <param name="RoundTripResetOnLoad" defaultvalnorm="0.1" resetvalnorm="0.7" resetonload="1"/>
    <param name="RoundTripMacroOnly" defaultvalnorm="0.4" savedinpresetifuserchangemacro="1"/>
    <param name="RoundTripOptimized" defaultvalnorm="0.6" optimizesave="1" optimizeload="1"/>
)X";

// Inserts before the first occurrence of the marker.
std::string InsertBefore(std::string text, const std::string& marker, const std::string& insertion)
{
    const size_t at = text.find(marker);
    if (at != std::string::npos)
    {
        text.insert(at, insertion);
    }
    return text;
}

bool PumpUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 4000 && !condition(); ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return condition();
}

// Every parameter of the instrument: its local id and descriptor.
std::vector<std::pair<uint32_t, const ParameterDescriptor*>> AllParameters()
{
    std::vector<std::pair<uint32_t, const ParameterDescriptor*>> all;
    const ParameterDescriptors& descriptors =
        InstrumentParamDescArray::GetInstance()->GetInstrumentDescriptors(kProductInstrumentId);
    uint32_t index = 0;
    for (const ParameterDescriptor& d : descriptors.GetVstDescriptors())
    {
        all.emplace_back(index++, &d);
    }
    index = 0;
    for (const ParameterDescriptor& d : descriptors.GetInternalDescriptors())
    {
        all.emplace_back(kInternalParamBit | index++, &d);
    }
    return all;
}

// A value inside the parameter's range and step that differs from its default, from a seeded pattern. Data values get
// a block of their own size (a variable-size one a different size) with bytes that differ from the default's.
ParamValue PatternValue(const ParameterDescriptor& d, uint32_t& seed)
{
    seed = seed * 1664525u + 1013904223u;
    if (d.mDefaultValue.IsData())
    {
        size_t size = d.mDefaultValue.GetSize();
        if (d.HasFlag(ParamFlags::eVariableSize))
        {
            size += 3;
        }
        std::vector<uint8_t> bytes(size);
        const uint8_t* defaults = d.mDefaultValue.GetBytes();
        for (size_t i = 0; i < size; ++i)
        {
            auto byte = static_cast<uint8_t>((seed >> 8) + i * 37u + 1u);
            if (i < d.mDefaultValue.GetSize() && byte == defaults[i])
            {
                ++byte;
            }
            bytes[i] = byte;
        }
        return ParamValue(bytes.data(), bytes.size());
    }
    const float fallback = d.GetDefaultFloat();
    const size_t items = d.GetItemList().GetCount();
    if (items > 1)
    {
        auto index = static_cast<size_t>((seed >> 8) % items);
        float value = static_cast<float>(index) / static_cast<float>(items - 1);
        if (value == fallback)
        {
            index = (index + 1) % items;
            value = static_cast<float>(index) / static_cast<float>(items - 1);
        }
        return ParamValue(value);
    }
    float value = 0.05f + 0.9f * static_cast<float>((seed >> 8) & 0xFFFF) / 65535.0f;
    if (std::fabs(value - fallback) < 0.01f)
    {
        value = fallback < 0.5f ? fallback + 0.25f : fallback - 0.25f;
    }
    return ParamValue(value);
}

// What a preset load or a state restore gives a parameter whose value was saved from another instance.
enum class EExpected
{
    eSaved,   // the value it was saved with
    eOwn,     // this kind of storage does not carry it: the loading instance keeps its own value
    eReset,   // "reset on load": its reset value (data: its default)
    eDefault, // not collected (macro-conditional, no macro changed): the default is applied
};

// `storage` is the flag of the kind of storage: "savedinpreset" for preset files, "savedinstate" for host states.
EExpected ExpectedAfterLoad(const ParameterDescriptor& d, uint64_t storage)
{
    if (d.HasFlag(ParamFlags::eResetOnLoad))
    {
        return EExpected::eReset;
    }
    if (!d.HasFlag(storage))
    {
        return EExpected::eOwn;
    }
    if (d.HasFlag(ParamFlags::eSavedInPresetIfUserChangeMacro))
    {
        return EExpected::eDefault;
    }
    return EExpected::eSaved;
}

// A float as the preset archive carries it: eight significant digits, read back as a float.
ParamValue AsArchived(const ParamValue& value)
{
    if (value.IsData())
    {
        return value;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.8g", static_cast<double>(value.GetFloat()));
    return ParamValue(std::strtof(text, nullptr));
}

std::string Describe(const ParamValue& value)
{
    if (!value.IsData())
    {
        std::ostringstream text;
        text.precision(9);
        text << value.GetFloat();
        return text.str();
    }
    return "data of " + std::to_string(value.GetSize()) + " bytes";
}

class PresetRoundTrip : public ::testing::Test
{
protected:
    void SetUp() override { juce::MessageManager::getInstance(); }
    void TearDown() override
    {
        mControllers.clear();
        // Other fixtures build their own small descriptor sets for the product's instrument.
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kProductInstrumentId);
        ProcessorDescriptors::GetInstance().Clear();
        juce::MessageManager::deleteInstance();
    }

    // Reads a parameter file into the product's instrument, replacing whatever descriptors it had.
    void LoadModel(const std::string& text)
    {
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kProductInstrumentId);
        ProcessorDescriptors::GetInstance().Clear();
        const std::string path = mData.Write("model/Tessaro.xml", text);
        const testsupport::LogCapture log("description error\n");
        ContentLoader loader(kProductInstrumentId, true, {});
        ASSERT_EQ(Quorvel::MultiThreadLoader::LoadOnce(loader, path), Quorvel::MultiThreadLoader::eLoaded)
            << log.Text();
    }

    InitialisedController& NewController()
    {
        auto* controller = new InitialisedController();
        mControllers.emplace_back(controller, [](InitialisedController* c) { c->release(); });
        controller->GetSlot(0, 0).second->mInstrumentId = kProductInstrumentId;
        EXPECT_TRUE(controller->GetMainSlot(0).SetInstrument(kProductInstrumentId));
        controller->CreatePresetServices();
        return *controller;
    }
    static PresetManager& Manager(InitialisedController& controller)
    {
        auto* manager = dynamic_cast<PresetManager*>(controller.GetPresetManager());
        EXPECT_NE(manager, nullptr);
        return *manager;
    }
    static BaseParameter& Live(InitialisedController& controller, uint32_t id)
    {
        BaseParameter* parameter = controller.FindBaseParameter(id);
        EXPECT_NE(parameter, nullptr) << id;
        return *parameter;
    }
    static void Set(InitialisedController& controller, uint32_t id, ParamValue value)
    {
        Live(controller, id).SetValue(std::move(value), 0, eNotifyNone);
    }
    // Loads a preset file through the manager's asynchronous loader and waits (bounded) until it is current.
    static bool LoadAsync(InitialisedController& controller, const std::string& path)
    {
        PresetManager& manager = Manager(controller);
        PresetManager::PresetToLoadInfo info;
        info.mPath = path;
        info.mSlot = 0;
        info.mAsync = 1;
        manager.LoadPreset(info);
        return PumpUntil(
            [&] {
                return manager.GetCurrentPresetPath() == path && !manager.IsStep2Pending() &&
                       !manager.IsPresetLoading();
            });
    }
    // The one preset file below a folder.
    static std::string FindPresetFile(const std::string& folder)
    {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        {
            if (entry.is_regular_file())
            {
                files.push_back(entry.path().string());
            }
        }
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? std::string() : files.front();
    }

    // The product's parameters, with the parameters of every storage rule added.
    void LoadProductModel()
    {
        std::string model = ReadProductParameterFile();
        ASSERT_FALSE(model.empty());
        model = InsertBefore(model, "<param name=\"VST3_", kExtraHostParameters);
        model = InsertBefore(model, "</internal>", kExtraInternalParameters);
        LoadModel(model);
        mParameters = AllParameters();
        ASSERT_GT(mParameters.size(), 1000u);
    }
    // Moves every parameter of the controller away from its default; the values given.
    std::map<uint32_t, ParamValue> MoveEveryParameter(InitialisedController& controller) const
    {
        std::map<uint32_t, ParamValue> values;
        uint32_t seed = 20261218u;
        for (const auto& [id, descriptor] : mParameters)
        {
            ParamValue value = PatternValue(*descriptor, seed);
            if (value == descriptor->mDefaultValue)
            {
                continue; // an empty data block has no other value of its size
            }
            values[id] = value;
            Set(controller, id, std::move(value));
            EXPECT_EQ(Live(controller, id).GetValue(), values[id]) << descriptor->mName;
        }
        EXPECT_GT(values.size(), mParameters.size() - 2);
        return values;
    }
    // Gives the parameters that the storage does not carry values of the loading instance's own.
    std::map<uint32_t, ParamValue> SetOwnValues(InitialisedController& controller, uint64_t storage) const
    {
        std::map<uint32_t, ParamValue> values;
        uint32_t seed = 7u;
        for (const auto& [id, descriptor] : mParameters)
        {
            if (ExpectedAfterLoad(*descriptor, storage) == EExpected::eOwn)
            {
                ParamValue value = PatternValue(*descriptor, seed);
                values[id] = value;
                Set(controller, id, std::move(value));
            }
        }
        return values;
    }
    // Checks every parameter of the loading instance; the names of the parameters the storage left alone.
    std::vector<std::string> ExpectEveryParameter(InitialisedController& controller,
                                                  const std::map<uint32_t, ParamValue>& saved,
                                                  const std::map<uint32_t, ParamValue>& own, uint64_t storage) const
    {
        std::vector<std::string> excluded;
        size_t compared = 0;
        for (const auto& [id, descriptor] : mParameters)
        {
            const ParamValue& loaded = Live(controller, id).GetValue();
            ParamValue expected;
            switch (ExpectedAfterLoad(*descriptor, storage))
            {
            case EExpected::eSaved:
                if (saved.count(id) == 0)
                {
                    continue;
                }
                expected = AsArchived(saved.at(id));
                ++compared;
                break;
            case EExpected::eOwn:
                excluded.push_back(descriptor->mName);
                expected = own.at(id);
                break;
            case EExpected::eReset:
                expected = descriptor->mDefaultValue.IsData() ? descriptor->mDefaultValue
                                                              : ParamValue(descriptor->mResetValue);
                break;
            case EExpected::eDefault:
                expected = descriptor->mDefaultValue;
                break;
            }
            EXPECT_EQ(loaded, expected) << descriptor->mName << ": loaded " << Describe(loaded) << ", expected "
                                        << Describe(expected);
        }
        EXPECT_GT(compared, mParameters.size() / 2);
        return excluded;
    }

    testsupport::TempDir mData{"tessaro_roundtrip"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path() + "/home"};
    testsupport::ScopedEnv mDataHome{"XDG_DATA_HOME", mData.Path() + "/xdg"};
    std::vector<std::unique_ptr<InitialisedController, void (*)(InitialisedController*)>> mControllers;
    std::vector<std::pair<uint32_t, const ParameterDescriptor*>> mParameters;
};
} // namespace

TEST_F(PresetRoundTrip, EveryParameterSurvivesAPresetFileSavedAndLoadedByTheManager)
{
    LoadProductModel();
    InitialisedController& source = NewController();
    const std::map<uint32_t, ParamValue> saved = MoveEveryParameter(source);

    PresetData identity;
    identity.mId.mName = "Round Trip";
    identity.mId.mBank = "Tests";
    identity.mId.mInstrumentId = static_cast<int32_t>(kProductInstrumentId);
    identity.mId.mSoundDesigner = "QA";
    identity.mId.mComment = "every parameter";
    identity.mId.mTypeV2 = "Lead";
    identity.mId.mCharacteristicsByGroup["Styles"] = {"Dark", "Wide"};
    const std::string presets = mData.Path() + "/saved";
    Manager(source).SetSaveFolder(presets);
    ASSERT_TRUE(Manager(source).SavePreset(identity, 0, false));
    const std::string path = FindPresetFile(presets);
    ASSERT_FALSE(path.empty());

    InitialisedController& target = NewController();
    const std::map<uint32_t, ParamValue> own = SetOwnValues(target, ParamFlags::eSavedInPreset);
    ASSERT_TRUE(LoadAsync(target, path));
    const std::vector<std::string> excluded = ExpectEveryParameter(target, saved, own, ParamFlags::eSavedInPreset);
    // The parameters that presets leave alone include the state-only and the unsaved ones.
    EXPECT_NE(std::find(excluded.begin(), excluded.end(), "RoundTripStateOnly"), excluded.end());
    EXPECT_NE(std::find(excluded.begin(), excluded.end(), "RoundTripUnsaved"), excluded.end());

    // The identity the preset was saved with is the current one of the loading instance.
    const PresetDataId& current = Manager(target).GetCurrentPreset().mId;
    EXPECT_EQ(current.mName, "Round Trip");
    EXPECT_EQ(current.mBank, "Tests");
    EXPECT_EQ(current.mSoundDesigner, "QA");
    EXPECT_EQ(current.mComment, "every parameter");
    EXPECT_EQ(current.mTypeV2, "Lead");
    EXPECT_EQ(current.mCharacteristicsByGroup, identity.mId.mCharacteristicsByGroup);
    EXPECT_EQ(current.mInstrumentVersion, "1.0.0.6835");
    EXPECT_FALSE(Manager(target).IsCurrentPresetModified());
}

TEST_F(PresetRoundTrip, EveryParameterSurvivesTheHostStateOfTheController)
{
    LoadProductModel();
    InitialisedController& source = NewController();
    const std::map<uint32_t, ParamValue> saved = MoveEveryParameter(source);
    bundletest::ByteStream stream;
    ASSERT_EQ(source.getState(&stream), Steinberg::kResultOk);

    InitialisedController& target = NewController();
    const std::map<uint32_t, ParamValue> own = SetOwnValues(target, ParamFlags::eSavedInState);
    stream.mPos = 0;
    ASSERT_EQ(target.setState(&stream), Steinberg::kResultOk);
    ASSERT_TRUE(target.IsStateReceived());
    // The message-thread half of setState, run here on the test's message thread.
    target.ApplyHostState();
    const std::vector<std::string> excluded = ExpectEveryParameter(target, saved, own, ParamFlags::eSavedInState);
    // Preset-only parameters are stored with the state as well; unsaved ones are not.
    EXPECT_EQ(std::find(excluded.begin(), excluded.end(), "RoundTripStateOnly"), excluded.end());
    EXPECT_NE(std::find(excluded.begin(), excluded.end(), "RoundTripUnsaved"), excluded.end());
    // A current preset without name and bank is stored as "STATE".
    EXPECT_EQ(Manager(target).GetCurrentPreset().mId.mName, "STATE");
    EXPECT_EQ(Manager(target).GetCurrentPreset().mId.mBank, "STATE");
}

TEST_F(PresetRoundTrip, APresetOfAnOlderVersionIsUpgradedOnLoad)
{
    // Version 0.9.0 of the instrument had four shapes and a drive range of 0..10; 1.0.0 added a shape before "Saw"
    // and doubled the range.
    LoadModel(R"X(<rootnode>
  <item_list name="ShapesOld"><item text="Sine"/><item text="Tri"/><item text="Saw"/><item text="Square"/></item_list>
  <item_list name="ShapesNew">
    <item text="Sine"/><item text="Tri"/><item text="Noise"/><item text="Saw"/><item text="Square"/>
  </item_list>
  <processor instance="Main" libname="tessaroProcessor" libpath="."/>
  <vst>
    <param name="Shape" defaultvalnorm="0">
      <item_list name="ShapesOld" version="0.9.0"/><item_list name="ShapesNew" version="1.0.0"/>
    </param>
    <param name="Drive" defaultvalnorm="0">
      <mapping version="0.9.0" mapping="linear" mapping-min="0" mapping-max="10"/>
      <mapping version="1.0.0" mapping="linear" mapping-min="0" mapping-max="20"/>
    </param>
    <param name="Level" defaultvalnorm="0.5"/>
    <param name="VST3_CtrlAllSoundsOff"/><param name="VST3_CtrlAllNotesOff"/>
  </vst>
  <internal/>
</rootnode>)X");
    const auto shape = ParameterDescriptors::FindParamIdByName(kProductInstrumentId, "Shape");
    const auto drive = ParameterDescriptors::FindParamIdByName(kProductInstrumentId, "Drive");
    const auto level = ParameterDescriptors::FindParamIdByName(kProductInstrumentId, "Level");
    ASSERT_TRUE(shape && drive && level);

    // An archive as version 0.9.0 wrote it: record class version 2 (no part lists), identity class version 1 (no
    // extra bytes, mode, variation, product ids or metadata). Shape holds "Saw" (2 of 0..3), Drive 5 of 0..10; Level
    // is absent.
    const std::string old = "22 serialization::archive 10 0 2 0 1 9 Old Patch 5 Tests 106 2 QA 7 Unknown 0 0 0 0 0 0 "
                            "0  0 5 0.9.0 0 0 0 7 0 0 2 0 0 0 5 Drive 0.5 5 Shape 0.66666669 0 0 0 0\n";
    const std::string path = mData.Write("presets/Tessaro/User/Tests/Old Patch", old);

    InitialisedController& controller = NewController();
    Set(controller, static_cast<uint32_t>(*level), ParamValue(0.9f));
    ASSERT_TRUE(LoadAsync(controller, path));

    EXPECT_FLOAT_EQ(Live(controller, static_cast<uint32_t>(*shape)).GetValue().GetFloat(), 0.75f); // "Saw": 3 of 0..4
    EXPECT_FLOAT_EQ(Live(controller, static_cast<uint32_t>(*drive)).GetValue().GetFloat(), 0.25f); // 5 of 0..20
    EXPECT_FLOAT_EQ(Live(controller, static_cast<uint32_t>(*level)).GetValue().GetFloat(), 0.5f);  // absent: default
    const PresetDataId& current = Manager(controller).GetCurrentPreset().mId;
    EXPECT_EQ(current.mName, "Old Patch");
    EXPECT_EQ(current.mBank, "Tests");
    EXPECT_EQ(current.mSoundDesigner, "QA");
    EXPECT_EQ(current.mInstrumentVersion, "1.0.0.6835");

    // Saved again, the preset carries the upgraded values and loads unchanged.
    PresetData identity;
    identity.mId = current;
    const std::string presets = mData.Path() + "/resaved";
    Manager(controller).SetSaveFolder(presets);
    ASSERT_TRUE(Manager(controller).SavePreset(identity, 0, false));
    InitialisedController& again = NewController();
    ASSERT_TRUE(LoadAsync(again, FindPresetFile(presets)));
    EXPECT_FLOAT_EQ(Live(again, static_cast<uint32_t>(*shape)).GetValue().GetFloat(), 0.75f);
    EXPECT_FLOAT_EQ(Live(again, static_cast<uint32_t>(*drive)).GetValue().GetFloat(), 0.25f);
}

// --- Host state through the bundle
// ------------------------------------------------------------------------------------

namespace
{
using namespace Steinberg;

struct SBundleInstance
{
    explicit SBundleInstance(IPluginFactory* factory)
    {
        void* object = nullptr;
        EXPECT_EQ(factory->createInstance(bundletest::kInstrumentId, Vst::IComponent::iid, &object), kResultOk);
        mComponent = static_cast<Vst::IComponent*>(object);
        EXPECT_EQ(mComponent->initialize(nullptr), kResultOk);
    }
    ~SBundleInstance()
    {
        mComponent->terminate();
        mComponent->release();
    }
    PresetData GetState() const
    {
        bundletest::ByteStream stream;
        EXPECT_EQ(mComponent->getState(&stream), kResultOk);
        PresetData record;
        std::istringstream text(stream.mBytes);
        PresetData::LoadFromStream(record, text);
        return record;
    }
    void SetState(const std::string& bytes) const
    {
        bundletest::ByteStream stream;
        stream.mBytes = bytes;
        EXPECT_EQ(mComponent->setState(&stream), kResultOk);
    }
    Vst::IComponent* mComponent = nullptr;
};

std::string Archive(PresetData record)
{
    std::ostringstream text;
    PresetData::SaveToStream(record, text);
    return text.str();
}

// The identity as files and states store it (the run-time fields never travel).
PresetDataId Stored(PresetDataId id)
{
    id.mRestoredFromHostState = false;
    id.mAuxText.clear();
    id.mAuxFlags = {0, 0};
    return id;
}

std::map<std::string, std::string> ReservedEntries(const PresetData& record)
{
    std::map<std::string, std::string> reserved;
    for (const auto& [key, value] : record.mTexts)
    {
        if (key.rfind("__STATE__RESERVED__", 0) == 0)
        {
            reserved[key] = value;
        }
    }
    return reserved;
}
} // namespace

TEST(HostStateRoundTrip, IdentityAndReservedEntriesTravelBetweenInstances)
{
    const bundletest::SPlayableDataRoot dataRoot;

    const bundletest::SLoadedBundle bundle;
    ASSERT_NE(bundle.mFactory, nullptr) << bundle.mError;
    IPluginFactory* factory = bundle.mFactory;
    {
        struct SCase
        {
            const char* mName;
            bool mModified;
            bool mLiked;
        };
        for (const SCase c : {SCase{"Modified and liked", true, true}, SCase{"Untouched", false, false}})
        {
            SCOPED_TRACE(c.mName);
            // A state as a host keeps it: the preset's identity with the reserved entries.
            PresetData state;
            state.mId.mName = c.mName;
            state.mId.mBank = "Tests";
            state.mId.mInstrumentId = static_cast<int32_t>(kProductInstrumentId);
            state.mId.mSoundDesigner = "QA";
            state.mId.mComment = "host state";
            state.mId.mFavorite = c.mLiked;
            state.mId.mTypeV2 = "Pad";
            state.mId.mArtist = "Nobody";
            state.mId.mInstrumentVersion = "1.0.0.6835";
            state.mTexts[kStateReservedModified] = c.mModified ? "1" : "0";
            if (c.mLiked)
            {
                state.mTexts[kStateReservedLiked] = "1";
                state.mTexts[kStateReservedMidiConfig] =
                    R"(<rootnode version="2"><midiconfig name="Studio" factory="0">)"
                    R"(<assignment controller="74" paramid="12" channel="0"/></midiconfig></rootnode>)";
                // This product has no playlist and no stage view: both entries are consumed and not written again.
                state.mTexts[kStateReservedPlaylistUuid] = "entry-1";
                state.mTexts[kStateReservedStageView] = "1";
            }

            SBundleInstance first(factory);
            first.SetState(Archive(state));
            const PresetData fromFirst = first.GetState();
            EXPECT_EQ(fromFirst.mId.mName, c.mName);
            EXPECT_EQ(fromFirst.mId.mBank, "Tests");
            EXPECT_EQ(fromFirst.mId.mSoundDesigner, "QA");
            EXPECT_EQ(fromFirst.mId.mComment, "host state");
            EXPECT_EQ(fromFirst.mId.mFavorite, c.mLiked);
            EXPECT_EQ(fromFirst.mId.mTypeV2, "Pad");
            EXPECT_EQ(fromFirst.mId.mArtist, "Nobody");
            const auto reserved = ReservedEntries(fromFirst);
            EXPECT_EQ(reserved.count(kStateReservedModified), 1u);
            if (reserved.count(kStateReservedModified) != 0)
            {
                EXPECT_EQ(reserved.at(kStateReservedModified), c.mModified ? "1" : "0");
            }
            EXPECT_EQ(reserved.count(kStateReservedLiked), c.mLiked ? 1u : 0u);
            // The plug-in always writes its current MIDI configuration; one that came with the state became current.
            ASSERT_EQ(reserved.count(kStateReservedMidiConfig), 1u);
            const std::string& midiConfig = reserved.at(kStateReservedMidiConfig);
            EXPECT_EQ(midiConfig.find(R"(<midiconfig name="Studio")") != std::string::npos, c.mLiked);
            EXPECT_EQ(midiConfig.find(R"(controller="74" paramid="12")") != std::string::npos, c.mLiked);
            EXPECT_EQ(reserved.count(kStateReservedPlaylistUuid), 0u);
            EXPECT_EQ(reserved.count(kStateReservedStageView), 0u);

            // The state of the first instance restores the same identity and entries into a fresh one.
            SBundleInstance second(factory);
            second.SetState(Archive(fromFirst));
            const PresetData fromSecond = second.GetState();
            EXPECT_EQ(Stored(fromSecond.mId), Stored(fromFirst.mId));
            EXPECT_EQ(ReservedEntries(fromSecond), reserved);
            EXPECT_EQ(fromSecond.mPartIds.size(), fromFirst.mPartIds.size());
            EXPECT_EQ(fromSecond.mValues, fromFirst.mValues);
        }
    }
}
