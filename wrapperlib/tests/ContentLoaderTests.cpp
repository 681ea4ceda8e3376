#include "wrapperlib/src/Params/ContentLoader.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

using namespace Quorvel::WrapperLib;
using Quorvel::MultiThreadLoader;

namespace
{

std::atomic<uint32_t> gNextInstrument{5000};

const char* kMandatory = R"X(<param name="VST3_CtrlAllSoundsOff"/><param name="VST3_CtrlAllNotesOff"/>)X";

// A parameter file in a temporary folder, loaded by a fresh loader under a fresh instrument id.
class ContentLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override { ProcessorDescriptors::GetInstance().Clear(); }
    void TearDown() override
    {
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(mInstrument);
        ProcessorDescriptors::GetInstance().Clear();
    }

    // Writes the file (root attributes, body) and loads it; returns the load state.
    int32_t Load(const std::string& body, bool fullLoad = false, const std::string& rootAttributes = "",
                 std::string fileName = "")
    {
        mInstrument = gNextInstrument++;
        // Every load reads a new file: a path is loaded once per process.
        if (fileName.empty())
        {
            fileName = "params" + std::to_string(mInstrument) + ".xml";
        }
        mLastPath = mFolder.Folder() + fileName;
        if (!fullLoad)
        {
            // A load that is not full relies on the processors that an earlier full load listed.
            ProcessorDescriptors::GetInstance().AddDescriptor("Engines/libsynth.so", "Main", true);
        }
        const std::string path =
            mFolder.Write(fileName, "<rootnode " + rootAttributes +
                                        "><processor instance=\"Main\" libname=\"synth\" libpath=\"Engines\"/>" + body +
                                        "</rootnode>");
        mLoader = std::make_unique<ContentLoader>(mInstrument, fullLoad, std::vector<std::string>{});
        return MultiThreadLoader::LoadOnce(*mLoader, path);
    }
    ParameterDescriptors& Set()
    {
        return InstrumentParamDescArray::GetInstance()->GetInstrumentDescriptors(mInstrument);
    }
    const ParameterDescriptor& Param(const std::string& name)
    {
        const auto id = Set().FindName(name);
        EXPECT_TRUE(id) << name;
        return Set().GetDescriptor(id.value_or(0));
    }

    testsupport::TempDir mFolder;
    std::string mLastPath;
    uint32_t mInstrument = 0;
    std::unique_ptr<ContentLoader> mLoader;
};

} // namespace

TEST_F(ContentLoaderTest, LoadsAFixtureWithIncludesBlocksConditionsAndLists)
{
    mFolder.Write("sub/consts.xml", R"X(<rootnode><constants><double name="NbOsc" value="Base + 1"/>
        <string name="WAVE" value="Wave"/></constants></rootnode>)X");
    mFolder.Write("sub/params.xml", R"X(<rootnode><item_list name="Modes"><item text="A"/><item text="B"/></item_list>
        <xmlfile_parameters filename="more.xml"/>
        <param name="Mode" processor_paramname="mode"><item_list name="Modes"/></param></rootnode>)X");
    mFolder.Write("sub/more.xml", R"X(<rootnode><param name="Deep" transmittedtoprocessor="0"/></rootnode>)X");
    const std::string body = R"X(
        <constants><double name="Base" value="1"/><xmlfile filename="sub/consts.xml"/>
            <double name="Flag" value="NbOsc == 2"/></constants>
        <item_list name="Shapes"><item text="Sine" processorvalue="10"/><item text="Saw" processorvalue="20"/></item_list>
        <item_list name="Voices"><item from="1" to="4" text="Voice "/></item_list>
        <mapping-table name="Curve" values="1f, 2,4 8"/>
        <vst>
            <block name="Osc" nbblock="NbOsc" display_name="Oscillator ">
                <param name="Level" mapping="Exp(3,0.5)" mapping-min="20" mapping-max="20000" mapping-precision="2"
                       defaultvalmapped="20" unit="Hz"/>
                <param name="Shape" default_item="1" text_desc="IDX_Osc"><item_list name="Shapes"/></param>
                <param name="WAVE"/>
            </block>
            <if constant="Flag"><param name="Cond" mapping-table="Curve"/></if>
            <if constant="0"><param name="Never"/></if>
            <with name="Base" double="Base + 10"><param name="Scoped" defaultvalnormeval="Base / 100"/></with>
            <xmlfile_parameters filename="sub/params.xml"/>
            )X" + std::string(kMandatory) +
                             R"X(
        </vst>
        <internal>
            <param name="Blob" datasize="8" datainitval="1.0"/>
            <param name="Text" datainittype="string" datainitval="abc" datasize="5"/>
            <param name="Poly"><item from="0" nb="3" step="0.5"/></param>
        </internal>)X";
    ASSERT_EQ(Load(body), MultiThreadLoader::eLoaded);
    ParameterDescriptors& set = Set();

    const ParameterDescriptor& level = Param("Osc2_Level");
    EXPECT_EQ(level.mDisplayName, "Oscillator 2 Level");
    EXPECT_EQ(level.mProcessorParamName, "Osc2_Level");
    EXPECT_EQ(level.mValueMapping.GetMax(), 20000.0f);
    EXPECT_EQ(level.mValueMapping.GetPrecision(), 2);
    EXPECT_EQ(level.mUnit, "Hz");
    EXPECT_TRUE(level.mDefaultValue.EqualsFloat(0.0f));
    EXPECT_EQ(level.mParentGroupName, "Oscillator 2");
    EXPECT_EQ(*set.FindName("Osc1_Level"), 0);

    const ParameterDescriptor& shape = Param("Osc1_Shape");
    ASSERT_TRUE(shape.mIsList);
    EXPECT_EQ(shape.GetItemList().mValues, (std::vector<int32_t>{10, 20}));
    EXPECT_TRUE(shape.mDefaultValue.EqualsFloat(1.0f));
    EXPECT_EQ(shape.mTextDesc, "IDX_Osc") << "text_desc is copied without marker replacement";
    EXPECT_TRUE(set.FindName("Osc1_WAVE")) << "param names are not string-substituted";

    EXPECT_TRUE(set.FindName("Cond"));
    EXPECT_EQ(Param("Cond").mValueMapping.GetAlternativeIndex(), 16u);
    EXPECT_FALSE(set.FindName("Never"));
    EXPECT_FLOAT_EQ(Param("Scoped").mDefaultValue.GetFloat(), 0.11f);
    EXPECT_EQ(Param("Mode").GetItemList().mNames, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Param("Deep").mEngineTarget, eEngineNone);

    const ParameterDescriptor& blob = Param("Blob");
    ASSERT_EQ(blob.mDefaultValue.GetSize(), 8u);
    float second = 0.0f;
    std::memcpy(&second, blob.mDefaultValue.GetBytes() + 4, 4);
    EXPECT_EQ(second, 1.0f);
    EXPECT_EQ(blob.mVstFlags, 0);
    EXPECT_EQ(Param("Text").mDefaultValue.ToString(false), std::string("abc\0\0", 5));
    EXPECT_EQ(Param("Poly").GetItemList().mNames, (std::vector<std::string>{"0", "0.5", "1"}));

    // Reserved parameters follow the file's own, in fixed order.
    const int32_t firstReserved = *set.FindName("VST_ProgramChange_0");
    EXPECT_EQ(firstReserved, 12);
    EXPECT_EQ(*set.FindName("Select Preset Timeout"), firstReserved + 16);
    EXPECT_EQ(set.GetVstCount(), 12u + 94u) << "no MIDI CC helpers without full load";
    EXPECT_EQ(Param("VST_ProgramChange_3").GetItemList().GetCount(), 128u);
    EXPECT_EQ(Param("MPE_PitchBend_0").mValueMapping.GetMin(), -1.0f);
    EXPECT_EQ(set.GetInternalCount(), 3u + 63u);
    EXPECT_EQ(Param("MIDI Controller").GetItemList().mNames, (std::vector<std::string>{"None"}));
    EXPECT_EQ(Param("PluginHostType").GetItemList().GetCount(), 48u);
    EXPECT_FALSE(Param("VST3_CtrlAllNotesOff").HasFlag(ParamFlags::eIgnoreOnLoad)) << "only a full load marks it";
    EXPECT_EQ(ProcessorDescriptors::GetInstance().GetDescriptors().at(0).mLibraryPath, "Engines/libsynth.so");
}

TEST_F(ContentLoaderTest, FullLoadAddsMidiHelpersAndRequiresTheMandatoryControllers)
{
    ASSERT_EQ(Load(std::string("<vst>") + kMandatory + "</vst><internal/>", true, "prism_deck_params=\"0\""),
              MultiThreadLoader::eLoaded);
    EXPECT_EQ(Set().GetVstCount(), 2u + 2174u);
    EXPECT_EQ(Set().GetFirstMIDIHelper(), 2 + 94);
    EXPECT_EQ(Set().GetVstDescriptors().back().mName, "MIDI CC helper 129 [16]");
    EXPECT_EQ(Set().GetInternalCount(), 23u);

    EXPECT_TRUE(Param("VST3_CtrlAllNotesOff").HasFlag(ParamFlags::eIgnoreOnLoad));
    EXPECT_FALSE(Param("VST3_CtrlAllNotesOff").HasFlag(ParamFlags::eSavedInState));
    ProcessorDescriptors::GetInstance().Clear();
    testsupport::LogCapture capture("description error\n");
    EXPECT_EQ(Load("<vst/><internal/>", true), MultiThreadLoader::eFailed);
    ProcessorDescriptors::GetInstance().Clear();
    EXPECT_EQ(capture.CountContaining("[XML] Cannot find mandatory parameter VST3_CtrlAllSoundsOff"), 1u);
    EXPECT_EQ(Load("<vst/><internal/>", false), MultiThreadLoader::eLoaded);
}

TEST_F(ContentLoaderTest, SecondLoaderOfTheSameFileTakesTheFirstResult)
{
    ASSERT_EQ(Load("<vst/><internal/>"), MultiThreadLoader::eLoaded);
    const size_t count = Set().GetVstCount();
    ContentLoader second(mInstrument, false, {});
    EXPECT_EQ(MultiThreadLoader::LoadOnce(second, mLastPath), MultiThreadLoader::eLoaded);
    EXPECT_EQ(Set().GetVstCount(), count) << "the file is not read again";
}

TEST_F(ContentLoaderTest, BadFilesFailWithAClearError)
{
    const struct
    {
        std::string body;
        std::string message;
        std::string rootAttributes;
    } cases[] = {
        {"<vst/><vst/><internal/>", "Only one vst node is allowed", ""},
        {"<vst/>", "Node (internal) required not defined ", ""},
        {"<vst/><internal/>", "Invalid argument for attribute", "prism_deck_params=\"yes\""},
        {"<constants><int name=\"A\" value=\"1\"/></constants><vst/><internal/>",
         "[Param XML] Couldn't parse constants node.", ""},
        {"<constants><double name=\"A\" value=\"1\"/><double name=\"A\" value=\"2\"/></constants><vst/><internal/>",
         "Arithmetic constant \"A\" already exists !", ""},
        {"<constants><double name=\"1A\" value=\"1\"/></constants><vst/><internal/>",
         "Constants can't begin with a '-' or a number: 1A", ""},
        {"<constants><double name=\"A-B\" value=\"1\"/></constants><vst/><internal/>",
         "Invalid arithmetic constant name \"A-B\": contains reserved characters ( ()*/\\%+-<>=!&|)", ""},
        {"<constants><string name=\"Osc\" value=\"1\"/><string name=\"Osc2\" value=\"2\"/></constants><vst/>"
         "<internal/>",
         "Conflict in constant names (one is a substring of the other): Osc2 vs Osc ", ""},
        {"<mapping-table name=\"T\" values=\"1 x\"/><vst/><internal/>",
         "mapping-table 'T': Can't convert value to float: x", ""},
        {"<mapping-table name=\"T\" values=\"1 1\"/><vst/><internal/>",
         "TablePotardMapping: table is not striclty increasing.", ""},
        {"<vst><lists/></vst><internal/>", "Node not enabled lists under parent vst", ""},
        {"<vst><if constant=\"2\"/></vst><internal/>", "<if>: constant must evaluate to 0 or 1.", ""},
        {"<vst><param name=\"A\" automatable=\"0\"/><param name=\"B\"/></vst><internal/>",
         "Parameter B can't be automatable because the previous parameter  is non automatable.", ""},
        {"<vst><param name=\"A\"/><param name=\"A\"/></vst><internal/>", "A: duplicate parameter name.", ""},
        {"<vst/><internal><param name=\"Preview Mode\"/></internal>", "Preview Mode: duplicate parameter name.", ""},
        {"<vst><param name=\"A\" datasize=\"4\"/></vst><internal/>", "Param Data not allowed in vst params A", ""},
        {"<vst/><internal><param name=\"A\" datasize=\"6\" datainitval=\"1\"/></internal>",
         "A: When using datainitval, the datasize should be a multiple of 4", ""},
        {"<vst/><internal><param name=\"A\" datasize=\"3\" datainittype=\"bytes\" datainitval=\"1,2\"/></internal>",
         "A: you need to provide as many values as there are bytes in the data. Expected `3` but found `2`", ""},
        {"<vst><param name=\"A\" default_item=\"2\"><item text=\"x\"/><item text=\"y\"/></param></vst><internal/>",
         "A: default_item 2 invalid. Parameter has 2 discrete values.", ""},
        {"<vst><param name=\"A\" bypass=\"1\" isprogramchange=\"0\"/></vst><internal/>",
         "Attributes vstnoflag, bypass, automatable, midicc, and isprogramchange are exclusive.", ""},
        {"<vst><param name=\"A\" transmittedtoprocessor=\"0\" preprocessor=\"0\"/></vst><internal/>",
         "A: `preprocessor` param MUST have transmittedtoprocessor=\"1\"", ""},
        {"<vst><param name=\"A\" processor_instance=\"Other\"/></vst><internal/>", "Processor name not defined Other",
         ""},
        {"<vst><param name=\"A\" mapping-table=\"T\" mapping-max=\"2\"/></vst><internal/>",
         "mapping-table is not compatible with mapping, mapping-min, and mapping-max.", ""},
        {"<vst><param name=\"A\" mapping=\"Exp(2)\" mapping-min=\"1\"/></vst><internal/>",
         "A: Attribute (mapping-max) required not defined", ""},
        {"<vst><block name=\"B\" nbblock=\"-1\"/></vst><internal/>", "Bad nbblock in block B: -1", ""},
        {"<vst><block name=\"B\" name_list=\"L\"/></vst><internal/>", "can't find item_list L for block B", ""},
        {"<vst><xmlfile_parameters filename=\"missing.xml\"/></vst><internal/>", "missing.xml' not found.", ""},
        {"<item_list name=\"L\"><item text=\"a\"/></item_list><item_list name=\"L\"/><vst/><internal/>",
         "Duplicated Item List name L", ""},
        {"<vst/><internal><param name=\"A\"><item text=\"a\" processorvalue=\"1\"/><item text=\"b\"/></param>"
         "</internal>",
         "Attribute (processorvalue) required not defined", ""},
        {"<vst/><internal><param name=\"A\"><item text=\"a\" processorvalue=\"2.5\"/></param></internal>",
         ".xml : A uses a non int discrete value", ""},
        {"<vst><param name=\"A\" midiassignable=\"1\"/></vst><internal><param name=\"I\" midiassignable=\"1\"/>"
         "</internal>",
         "An internal parameter cannot be midiassignable : I", ""},
    };
    for (const auto& c : cases)
    {
        testsupport::LogCapture capture("description error\n");
        EXPECT_EQ(Load(c.body, false, c.rootAttributes), MultiThreadLoader::eFailed) << c.body;
        EXPECT_EQ(capture.CountContaining("[XML] Error on parse file "), 1u) << c.body;
        EXPECT_EQ(capture.CountContaining(c.message), 1u) << c.body << "\n" << capture.Text();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(mInstrument);
        ProcessorDescriptors::GetInstance().Clear();
    }
}

TEST_F(ContentLoaderTest, EmptyPathEmptyFileAndKeyboardNotes)
{
    testsupport::LogCapture capture("description notice\n");
    mInstrument = gNextInstrument++;
    ContentLoader empty(mInstrument, false, {});
    EXPECT_EQ(MultiThreadLoader::LoadOnce(empty, ""), MultiThreadLoader::eFailed);
    EXPECT_EQ(capture.CountContaining("[XML] File not initialized, unlock and exit."), 1u);
    EXPECT_EQ(Set().GetVstCount(), 0u);

    ContentLoader emptyFile(mInstrument, false, {});
    EXPECT_EQ(MultiThreadLoader::LoadOnce(emptyFile, mFolder.Write("empty.xml", "")), MultiThreadLoader::eFailed);
    EXPECT_EQ(capture.CountContaining("Node (rootnode) required not defined"), 1u);

    std::string notes;
    for (int i = 1; i <= 127; ++i)
    {
        notes += "<param name=\"KeyboardNote" + std::to_string(i) + "\"/>";
    }
    EXPECT_EQ(Load("<vst>" + notes + "</vst><internal/>"), MultiThreadLoader::eFailed);
    EXPECT_EQ(capture.CountContaining("[XML] One parameter KeyboardNote is defined"), 1u);
    EXPECT_EQ(Load("<vst>" + notes + "<param name=\"KeyboardNote128\"/></vst><internal/>"), MultiThreadLoader::eLoaded);
}

TEST(ContentLoaderHelpers, ReplaceBlockIndices)
{
    EXPECT_EQ(ContentLoader::ReplaceBlockIndices("Osc IDX_Osc Wave", "Osc2_Wave", 0), "Osc 2 Wave");
    EXPECT_EQ(ContentLoader::ReplaceBlockIndices("Osc IDX_Osc Wave", "Osc2_Wave", -1), "Osc 1 Wave");
    EXPECT_EQ(ContentLoader::ReplaceBlockIndices("IDX_OscIDX_Lfo", "Osc2_Lfo13_Rate", 0), "213");
    EXPECT_EQ(ContentLoader::ReplaceBlockIndices("IDX_Osc", "OscMix_Osc3", 0), "3");
    EXPECT_EQ(ContentLoader::ReplaceBlockIndices("plain", "X", 0), "plain");
    testsupport::ExpectCException([] { ContentLoader::ReplaceBlockIndices("IDX_Osc.x", "Osc2", 0); },
                                  "Couldn't find idx in block Osc.x for parameter Osc2", "ContentLoader.cpp");
    testsupport::ExpectCException([] { ContentLoader::ReplaceBlockIndices("IDX_ a", "Osc2", 0); },
                                  "Empty block name in 'IDX_ a' for parameter Osc2", "ContentLoader.cpp");
}

TEST(ContentLoaderHelpers, SubstituteVariables)
{
    const std::map<std::string, std::string> variables{{"A", "x"}, {"NAME", "A"}, {"W", "NAME"}};
    EXPECT_EQ(SubstituteVariables("NAME", variables), "A");
    EXPECT_EQ(SubstituteVariables("Osc_A", variables), "Osc_x");
    EXPECT_EQ(SubstituteVariables("none", variables), "none");
}

TEST(ContentLoaderHelpers, ReadMappingRoleAttribute)
{
    ContentLoader::SPredefinedInfo info;
    info.mConstants.Set("BASE", 2.0);
    const auto read = [&info](const std::string& attributes, ParameterDescriptor& descriptor)
    {
        const auto document = xml_tools::ParseString("<param " + attributes + "/>", true);
        ContentLoader::ReadMappingRoleAttribute("is_mapping_minvalue_param", 7, descriptor, document->GetRoot(), info);
    };

    // Absent: nothing is read, not even the otherwise required attributes.
    ParameterDescriptor untouched;
    untouched.mName = "Macro2_Min";
    read("mapping_index=\"1\"", untouched);
    EXPECT_EQ(untouched.mMappingRoles, 0u);
    EXPECT_EQ(untouched.mMappingIndex, -1);

    // True sets the bit; the index text gets its block index and is evaluated; the last of repeated names counts.
    ParameterDescriptor role;
    role.mName = "Macro2_Min";
    read("is_mapping_minvalue_param=\"0\" is_mapping_minvalue_param=\"1\" mappable_param=\"Macro IDX_Macro\" "
         "mapping_index=\"BASE + IDX_Macro\"",
         role);
    EXPECT_EQ(role.mMappingRoles, 1u << 7);
    EXPECT_EQ(role.mMappableParam, "Macro 2");
    EXPECT_EQ(role.mMappingIndex, 4);

    // False clears the bit and still requires both attributes.
    read("is_mapping_minvalue_param=\"false\" mappable_param=\"M\" mapping_index=\"0\"", role);
    EXPECT_EQ(role.mMappingRoles, 0u);
    EXPECT_EQ(role.mMappingIndex, 0);
    testsupport::ExpectCException([&] { read("is_mapping_minvalue_param=\"0\" mappable_param=\"M\"", role); },
                                  "Attribute (mapping_index) required not defined", "ContentLoaderParam.cpp");
    EXPECT_THROW(read("is_mapping_minvalue_param=\"yes\" mappable_param=\"M\" mapping_index=\"0\"", role),
                 Quorvel::CException);

    // Beside is_mapping_param only the false value is accepted.
    ParameterDescriptor mappingParam;
    mappingParam.mName = "Macro2_Min";
    mappingParam.mMappingRoles = 1u << 2;
    read("is_mapping_minvalue_param=\"0\" mappable_param=\"M\" mapping_index=\"1\"", mappingParam);
    EXPECT_EQ(mappingParam.mMappingRoles, 1u << 2);
    testsupport::ExpectCException(
        [&] { read("is_mapping_minvalue_param=\"1\" mappable_param=\"M\" mapping_index=\"1\"", mappingParam); },
        "Param Macro2_Min can't have is_mapping_param and is_mapping_minvalue_param at the same time.",
        "ContentLoaderParam.cpp");
}
