#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/Macros/MappingData.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/NksKit.h"
#include "wrapperlib/src/VST3/NksPages.h"
#include "wrapperlib/src/VST3/Vst2Abi.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <public.sdk/source/common/memorystream.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr uint32_t kExportInstrument = 7241;

ParameterDescriptor MakeParam(const std::string& name, const std::string& display, const std::string& parent = "",
                              const std::string& group = "")
{
    ParameterDescriptor descriptor;
    descriptor.mName = name;
    descriptor.mDisplayName = display;
    descriptor.mParentGroupName = parent;
    descriptor.mGroupName = group;
    return descriptor;
}

ParameterDescriptor MakeList(ParameterDescriptors& set, const std::string& name, std::vector<std::string> items)
{
    ParameterDescriptor descriptor = MakeParam(name, name);
    descriptor.mIsList = true;
    ItemList* list = set.CreateItemList();
    list->mNames = std::move(items);
    descriptor.mItemList = list;
    return descriptor;
}

class ProductNames : public IMappingProductCatalogue
{
public:
    std::string GetProductName(int32_t index, bool withVersion) const override
    {
        if (index == kExportInstrument)
        {
            return withVersion ? "Export 2" : "Export";
        }
        return index == static_cast<int32_t>(kProductInstrumentId) ? "Tessaro" : "";
    }
    bool IsEffectProduct(int32_t /*index*/) const override { return false; }
};

class ExportController : public BaseController
{
public:
    ExportController()
    {
        mSlotStates[0].mInstrumentId = kExportInstrument;
        GetMainSlot(0).SetInstrument(kExportInstrument);
        InitPartParamIdCache(0, 0);
    }
    std::map<int32_t, int32_t> FindMidiConfigAssignments(const std::string& model, bool flag) const override
    {
        mAskedModel = model;
        EXPECT_TRUE(flag);
        return mAssignments;
    }
    std::map<int32_t, int32_t> mAssignments;
    mutable std::string mAskedModel;
};

// Host parameters: 0 "Osc 2 Filter Cutoff" (Osc 2 / Filter), 1 "Chorus On/Off" (Fx / Chorus), 2 MIDI CC helper,
// 3 unsaved, 4 "Volume" (no groups), 5 "Osc 2 Filter 1", 6 "LFO Wave" list (Fx / LFO). Internal: "Hidden".
class NksExports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetMappingProductCatalogue(&mNames);
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kExportInstrument);
        set.AddVstDescriptor(MakeParam("Cutoff", "Osc 2 Filter Cutoff", "Osc 2", "Filter"));
        set.AddVstDescriptor(MakeParam("Chorus", "Chorus On/Off", "Fx", "Chorus"));
        ParameterDescriptor helper = MakeParam("Channel1_CC1", "CC 1");
        helper.mVstFlags = VstFlags::eMidiCC;
        set.AddVstDescriptor(helper);
        ParameterDescriptor unsaved = MakeParam("Meter", "Meter");
        unsaved.SetFlag(ParamFlags::eSavedInState | ParamFlags::eSavedInPreset, false);
        set.AddVstDescriptor(unsaved);
        ParameterDescriptor volume = MakeParam("Volume", "Volume");
        volume.mShortDisplayName = "Vol";
        set.AddVstDescriptor(volume);
        set.AddVstDescriptor(MakeParam("Filter1", "Osc 2 Filter 1", "Osc 2", "Filter"));
        ParameterDescriptor wave =
            MakeList(set, "LFO Wave", {"Sine", "Triangle", "Saw Up", "Saw Down", "Square", "S&H"});
        wave.mParentGroupName = "Fx";
        wave.mGroupName = "LFO";
        set.AddVstDescriptor(wave);
        set.AddInternalDescriptor(MakeParam("Hidden", "Hidden Thing"));
        mController = std::make_unique<ExportController>();
    }
    void TearDown() override
    {
        mController.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kExportInstrument);
        SetMappingProductCatalogue(nullptr);
    }

    ProductNames mNames;
    testsupport::TempDir mDir{"tessaro_nksexport"};
    testsupport::ScopedEnv mHome{"HOME", mDir.Path()};
    testsupport::ScopedEnv mDesktop{"XDG_DESKTOP_DIR", mDir.Path()};
    std::unique_ptr<ExportController> mController;
};

std::vector<std::string> MenuTexts(const juce::PopupMenu& menu, const std::string& indent = "")
{
    std::vector<std::string> rows;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const juce::PopupMenu::Item& item = it.getItem();
        rows.push_back(indent + item.text.toStdString() + (item.subMenu ? "" : " #" + std::to_string(item.itemID)));
        if (item.subMenu != nullptr)
        {
            for (std::string& row : MenuTexts(*item.subMenu, indent + "  "))
            {
                rows.push_back(std::move(row));
            }
        }
    }
    return rows;
}
} // namespace

TEST_F(NksExports, ParamNamesFileListsHostAndInternalParameters)
{
    const std::string path = mDir.Path() + "/names.xml";
    ASSERT_TRUE(mController->WriteParamNamesFile(path, 0));
    EXPECT_EQ(testsupport::ReadFile(path), "<rootnode>\n<vst>\n"
                                           "<param name=\"Cutoff\" display_name=\"Osc 2 Filter Cutoff\"/>\n"
                                           "<param name=\"Chorus\" display_name=\"Chorus On/Off\"/>\n"
                                           "<param name=\"Meter\" display_name=\"Meter\"/>\n"
                                           "<param name=\"Volume\" display_name=\"Volume\"/>\n"
                                           "<param name=\"Filter1\" display_name=\"Osc 2 Filter 1\"/>\n"
                                           "<param name=\"LFO Wave\" display_name=\"LFO Wave\"/>\n"
                                           "</vst>\n<internal>\n"
                                           "<param name=\"Hidden\" display_name=\"Hidden Thing\"/>\n"
                                           "</internal>\n</rootnode>\n\n");

    // Empty path: on the desktop, named after the product with its version.
    ASSERT_TRUE(mController->WriteParamNamesFile("", 0));
    EXPECT_EQ(testsupport::ReadFile(path), testsupport::ReadFile(mDir.Path() + "/Export 2_ParamNames.xml"));

    // Out of range part and unwritable path.
    EXPECT_FALSE(mController->WriteParamNamesFile(mDir.Path() + "/part1.xml", 1));
    EXPECT_FALSE(std::filesystem::exists(mDir.Path() + "/part1.xml"));
    EXPECT_FALSE(mController->WriteParamNamesFile(mDir.Path() + "/missing/names.xml", 0));
}

TEST_F(NksExports, GroupsStripPrefixesAndPutMasterFirst)
{
    const NksGroupList groups = mController->BuildNksGroups();
    const NksGroupList expected{
        {"Master", {{"Main", {{4, "Volume"}}}}},
        {"Osc 2", {{"Filter", {{0, "Cutoff"}, {5, "Filter 1"}}}}},
        {"Fx", {{"Chorus", {{1, "On/Off"}}}, {"LFO", {{6, "Wave"}}}}},
    };
    EXPECT_EQ(groups, expected);
}

TEST(NksNames, PrefixRemovalTable)
{
    struct SCase
    {
        const char* mDisplay;
        const char* mGroup;
        const char* mSection;
        const char* mExpected;
    };
    const SCase cases[] = {
        {"Osc 2 Filter Cutoff", "Osc 2", "Filter", "Cutoff"},
        {"Osc 2 Filter 1", "Osc 2", "Filter", "Filter 1"},
        {"Osc2 Filter Drive", "Osc2", "Filter", "Drive"}, // the group without its digits
        {"Filter", "Master", "Filter", "Filter"},         // nothing would be left
        {"Env Attack", "Master", "Env", "Attack"},
        {"Attack", "Master", "Main", "Attack"},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(MakeNksEntryName(c.mDisplay, c.mGroup, c.mSection), c.mExpected) << c.mDisplay;
    }
    EXPECT_EQ(ShortenNksOnOffName("Chorus On/Off"), "Chorus");
    EXPECT_EQ(ShortenNksOnOffName("On/Off"), "On/Off");
    EXPECT_EQ(ShortenNksOnOffName("Delay"), "Delay");
}

TEST(NksNames, DescriptiveRecords)
{
    ParameterDescriptors set;
    const auto wave = [&](const char* name, std::vector<std::string> items)
    { return MakeNksDescriptiveInfo(MakeList(set, name, std::move(items))); };

    const auto lfo = wave("LFO Wave", {"Sine", "Triangle", "Saw Up", "Saw Down", "Square", "S&H"});
    ASSERT_TRUE(lfo.has_value());
    EXPECT_EQ(*lfo, (nks::SDescriptiveInfo{3, 6, 6, {"sine", "triangle", "saw", "saw2", "square", "S&H"}}));
    const auto other = wave("Shape", {"Random", "White Noise", "Saw", "Pulse"});
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->mDisplayValues, (std::vector<std::string>{"Rand", "noise", "saw3", "default"}));
    EXPECT_FALSE(wave("LFO Wave", {"Sine", "Triangle", "Off"}).has_value());
    EXPECT_FALSE(wave("Wave", {"Sine", "Saw"}).has_value());
    EXPECT_FALSE(wave("Mode", {"Sine", "Saw", "Square"}).has_value());

    ParameterDescriptor bipolar = MakeParam("Pan", "Pan On/Off");
    bipolar.mValueMapping.SetRange(-1.0f, 1.0f);
    EXPECT_EQ(MakeNksDescriptiveInfo(bipolar), (nks::SDescriptiveInfo{1, 0, 0, {}}));
    EXPECT_EQ(MakeNksDescriptiveInfo(MakeParam("Chorus", "Chorus ON/OFF")),
              (nks::SDescriptiveInfo{2, 0, 2, {"Off", "On"}}));
    EXPECT_FALSE(MakeNksDescriptiveInfo(MakeParam("Cutoff", "Cutoff")).has_value());
}

TEST_F(NksExports, PerformancePageAndViewer)
{
    // Control 74 -> Volume (short name), 71 -> Cutoff, 76 on channel 2 only, 77 -> an index out of range.
    mController->mAssignments = {{74, 4}, {71, 0}, {76 + 130, 1}, {77, 99}};
    const NksPerformanceList performance = mController->BuildNksPerformanceList();
    EXPECT_EQ(mController->mAskedModel, "Mini Tactra 3");
    EXPECT_EQ(performance, (NksPerformanceList{{4, "Vol"}, {0, "Osc 2 Filter Cutoff"}}));

    juce::PopupMenu menu;
    mController->WriteNks2Viewer(menu);
    EXPECT_EQ(testsupport::ReadFile(mDir.Path() + "/Tessaro_NKS2.txt"),
              "# PERFORMANCE\n--- 4 Vol\n--- 0 Osc 2 Filter Cutoff\n# GROUPS\n"
              "# Master\n=== Main\n----- 4 Volume\n"
              "# Osc 2\n=== Filter\n----- 0 Cutoff\n----- 5 Filter 1\n"
              "# Fx\n=== Chorus\n----- 1 On/Off\n=== LFO\n----- 6 Wave\n");
    // Single-section groups hold their parameters directly; ids continue across the whole menu.
    EXPECT_EQ(MenuTexts(menu),
              (std::vector<std::string>{"Performance", "  Vol #1", "  Osc 2 Filter Cutoff #2", "Master", "  Volume #3",
                                        "Osc 2", "  Cutoff #4", "  Filter 1 #5", "Fx", "  Chorus", "    On/Off #6",
                                        "  LFO", "    Wave #7"}));
}

TEST_F(NksExports, ViewerWithoutPerformanceOrWritableFolder)
{
    juce::PopupMenu menu;
    mController->WriteNks2Viewer(menu);
    const std::string text = testsupport::ReadFile(mDir.Path() + "/Tessaro_NKS2.txt");
    EXPECT_EQ(text.rfind("# PERFORMANCE\n# GROUPS\n# Master\n", 0), 0u);
    EXPECT_EQ(MenuTexts(menu).front(), "Performance");
    EXPECT_EQ(MenuTexts(menu)[1], "Master");

    const testsupport::ScopedEnv unwritable{"XDG_DESKTOP_DIR", mDir.Path() + "/missing"};
    juce::PopupMenu empty;
    mController->WriteNks2Viewer(empty);
    EXPECT_EQ(empty.getNumItems(), 0);
}

TEST_F(NksExports, MetadataBlockIsWrittenToTheStream)
{
    const testsupport::LogCapture log("parameters info\n");
    mController->mAssignments = {{74, 4}};
    EXPECT_EQ(mController->WriteNksMetadata(nullptr), Steinberg::kResultFalse);

    Steinberg::MemoryStream stream;
    ASSERT_EQ(mController->WriteNksMetadata(&stream), Steinberg::kResultOk);
    nks::SMetadata expected;
    expected.mPerformanceMode = std::vector<nks::SSection>{{"Main", {{4, "Vol"}}}};
    expected.mGroups = mController->BuildNksGroups();
    expected.mGroups[2].mSections[0].mParameters[0].mName = "On/Off"; // a bare "On/Off" is kept
    expected.mDescriptiveInfo = {{1, {2, 0, 2, {"Off", "On"}}},
                                 {6, {3, 6, 6, {"sine", "triangle", "saw", "saw2", "square", "S&H"}}}};
    const std::vector<uint8_t> bytes = nks::Serialize(expected).mBytes;
    ASSERT_EQ(static_cast<size_t>(stream.getSize()), bytes.size());
    EXPECT_EQ(std::memcmp(stream.getData(), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(log.CountContaining("[NKS] Performance: Vol"), 1u);
    EXPECT_EQ(log.CountContaining("[NKS] Group: Osc 2 Section:Filter Parameter:Filter 1"), 1u);
}

TEST(NksKit, EncodesMessagePack)
{
    nks::SMetadata metadata;
    metadata.mPerformanceMode = std::vector<nks::SSection>{{"Main", {{300, "A"}}}};
    metadata.mDescriptiveInfo = {{7, {2, 0, 2, {"Off", "On"}}}};
    const nks::SSerializeResult result = nks::Serialize(metadata);
    ASSERT_EQ(result.mError, 0);
    std::vector<uint8_t> expected{0x83, 0xA7};
    const auto str = [&](const std::string& s)
    {
        expected.push_back(static_cast<uint8_t>(0xA0 | s.size()));
        expected.insert(expected.end(), s.begin(), s.end());
    };
    expected.pop_back();
    str("version");
    expected.push_back(0x01);
    str("parameter_descriptive_info");
    expected.insert(expected.end(), {0x81, 0x07, 0x84});
    str("type");
    expected.push_back(0x02);
    str("style");
    expected.push_back(0x00);
    str("value_count");
    expected.push_back(0x02);
    str("display_values");
    expected.push_back(0x92);
    str("Off");
    str("On");
    str("parameter_navigation");
    expected.push_back(0x82);
    str("performance_mode");
    expected.insert(expected.end(), {0x91, 0x82});
    str("name");
    str("Main");
    str("parameters");
    expected.insert(expected.end(), {0x91, 0x82});
    str("id");
    expected.insert(expected.end(), {0xCD, 0x01, 0x2C}); // 300 as 16-bit
    str("name");
    str("A");
    str("groups");
    expected.push_back(0x90);
    EXPECT_EQ(result.mBytes, expected);
}

TEST(NksKit, RefusesInvalidMetadata)
{
    nks::SMetadata valid;
    valid.mPerformanceMode = std::vector<nks::SSection>{{"Main", {}}};
    valid.mGroups = {{"G", {{"S", {{1, "P"}}}}}};
    EXPECT_EQ(nks::Serialize(valid).mError, 0);

    struct SCase
    {
        const char* mWhat;
        void (*mBreak)(nks::SMetadata&);
        int32_t mError;
    };
    const SCase cases[] = {
        {"no performance", [](nks::SMetadata& m) { m.mPerformanceMode.reset(); }, nks::eMissingPerformanceMode},
        {"unnamed group", [](nks::SMetadata& m) { m.mGroups[0].mName.clear(); }, nks::eUnnamedGroupOrSection},
        {"empty section", [](nks::SMetadata& m) { m.mGroups[0].mSections[0].mParameters.clear(); },
         nks::eEmptyGroupOrSection},
        {"bad id", [](nks::SMetadata& m) { m.mGroups[0].mSections[0].mParameters[0].mId = -1; },
         nks::eInvalidParameterId},
        {"values",
         [](nks::SMetadata& m) {
             m.mDescriptiveInfo[1] = {3, 6, 3, {"sine"}};
         },
         nks::eInconsistentValues},
    };
    for (const SCase& c : cases)
    {
        nks::SMetadata broken = valid;
        c.mBreak(broken);
        const nks::SSerializeResult result = nks::Serialize(broken);
        EXPECT_EQ(result.mError, c.mError) << c.mWhat;
        EXPECT_TRUE(result.mBytes.empty()) << c.mWhat;
        EXPECT_FALSE(result.mMessage.empty()) << c.mWhat;
    }
}
