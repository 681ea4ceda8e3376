#include "wrapperlib/src/Macros/MappingData.h"

#include "basictools/Exception.h"
#include "basictools/tests/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

using namespace Quorvel::WrapperLib;

namespace
{

class TestCatalogue final : public IMappingProductCatalogue
{
public:
    std::string GetProductName(int32_t index, bool withVersion) const override
    {
        switch (index)
        {
        case 7:
            return withVersion ? "Alpha 2" : "Alpha";
        case 60:
            return "Player";
        case 106:
            return "Tessaro";
        default:
            return {};
        }
    }
    bool IsEffectProduct(int32_t /*index*/) const override { return false; }
};

struct Parsed
{
    explicit Parsed(const std::string& xml) : document(xml_tools::ParseString(xml, false)) {}
    const xml_tools::Node& Root() const { return *document->GetRoot(); }
    std::unique_ptr<XmlDocument> document;
};

struct Loaded
{
    std::vector<MappingEntry> entries;
    ParamMappingInstrumentData data;
    bool result = false;
};

Loaded Load(const std::string& xml)
{
    const Parsed parsed(xml);
    Loaded loaded;
    loaded.result = LoadDefaultParams(parsed.Root(), loaded.entries, loaded.data);
    return loaded;
}

std::string Steps(int from, int to)
{
    std::string text;
    for (int n = from; n <= to; ++n)
    {
        text += " env_step" + std::to_string(n) + "=\"" + std::to_string(n) + "\"";
    }
    return text;
}

} // namespace

TEST(MappingData, ReadsEntriesConditionsEnvelopesAndLayouts)
{
    const Loaded loaded = Load(R"(<param>
        <dest name="Osc" display_name="Oscillator" display_param_name="OscName" selectable="false" min="0.1"
              max="IDX*2" env_ymin="0" env_step1="a" env_step2="b" env_step4="d"
              if="1" param="OscA" display_name2="x">
          <condition if="Mode" value="0.5" discrete_value="2" param="OscB" display_name="B" else_param="OscC"
                     env_step1="c"/>
          <condition if="Mode" param="Dropped"/>
          <for from="1" to="3"><condition if="1" param="Osc_IDX"/></for>
          <for from="3" to="1"><condition if="1" param="Never"/></for>
          <for from="1" to="1" idx2="IDX+4"><condition if="1" param="Gain_IDX2"/></for>
          <for from="1" to="1"><condition if="1" param="Gain_IDX2"/></for>
          <layout name="Keys" param="OscKeys"/>
        </dest>
        <dest name="Cutoff"/>
      </param>)");
    ASSERT_TRUE(loaded.result);
    ASSERT_EQ(loaded.entries.size(), 2u);
    const MappingEntry& osc = loaded.entries[0];
    EXPECT_EQ(osc.displayName, "Oscillator");
    EXPECT_FALSE(osc.selectable);
    EXPECT_EQ(osc.envelope.max, "IDX*2");
    EXPECT_EQ(osc.envelope.steps, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(osc.layouts.size(), 1u);
    EXPECT_EQ(osc.layouts[0].param, "OscKeys");

    std::vector<std::string> params;
    for (const MappingCondition& condition : osc.conditions)
    {
        params.push_back(condition.param);
    }
    EXPECT_EQ(params, (std::vector<std::string>{"OscA", "OscB", "Osc_1", "Osc_2", "Osc_3", "Gain_5", "Gain_12"}));
    // The dest's own condition carries the dest's envelope; a child condition appends its steps after it.
    EXPECT_EQ(osc.conditions[0].envelope, osc.envelope);
    const MappingCondition& second = osc.conditions[1];
    EXPECT_EQ(second.envelope.steps, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(second.discreteValue, 2.0f);
    EXPECT_EQ(second.value, -1.0f);
    EXPECT_EQ(second.elseDisplayName, "B");
}

TEST(MappingData, ConditionSecondaryTests)
{
    const Parsed parsed(R"(<condition if="A" param="P" greater_than="0.2" and_if="B" and_value="0.3"
                              and_not_value="0.4" and2_if="C" and2_value="0.7" and2_not_discrete_value="1"/>)");
    MappingCondition condition;
    ASSERT_TRUE(LoadCondition(parsed.Root(), condition, -1, -1));
    EXPECT_EQ(condition.greaterThan, 0.2f);
    EXPECT_EQ(condition.andValue, 0.3f);
    EXPECT_EQ(condition.andNotValue, 0.4f);
    EXPECT_EQ(condition.and2Value, 0.7f);
    EXPECT_EQ(condition.and2NotDiscreteValue, 1.0f);

    const Parsed noAnd(R"(<condition if="A" param="P" sample_active="0" and2_if="C" and2_value="0.7"/>)");
    MappingCondition other;
    ASSERT_TRUE(LoadCondition(noAnd.Root(), other, -1, -1));
    EXPECT_TRUE(other.sampleActive);
    EXPECT_TRUE(other.and2If.empty());
    EXPECT_EQ(other.and2Value, -1.0f);
}

TEST(MappingData, LinksNamesDisplaysAndBipolar)
{
    const Loaded loaded = Load(R"(<param>
        <dest name="A" display_name="Alpha" display_param_name="AName"/>
        <dest name="B" display_param_name="BName"/>
        <dest name="C"><condition if="1" param="C2" display_name="Cee" else_param="C3"/></dest>
        <link name="L" linked_param="M" linked_value="0.5" linked_param2="N"/>
        <link name="L2" linked_param="M"/>
        <names name="X" display_param_name="XName"/>
        <display param="D" display_name="Dee" cond_param="Mode"/>
        <display param="E"/>
        <for from="0" to="2">
          <bipolar name="LFO_IDX_Amount"/>
          <display param="F_IDX" display_name="Eff" cond_param="Sel_IDX" cond_discrete_value="1"/>
          <display param="G_IDX" display_name="Gee" cond_param="Sel_IDX"/>
        </for>
        <for from="0"><bipolar name="Skipped"/></for>
        <bipolar name="Plain"/>
      </param>)");
    ASSERT_EQ(loaded.data.links.size(), 1u);
    EXPECT_EQ(loaded.data.links[0].linkedValue, 0.5f);
    EXPECT_TRUE(loaded.data.links[0].linkedParam2.empty());

    std::vector<std::string> names;
    for (const MappingName& name : loaded.data.paramNames)
    {
        names.push_back(name.name + "=" + name.displayParamName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"X=XName", "A=AName"}));

    std::vector<std::string> displays;
    for (const MappingDisplay& display : loaded.data.displays)
    {
        displays.push_back(display.param + ":" + display.displayName + ":" + display.condParam + ":" +
                           std::to_string(display.condDiscreteValue));
    }
    EXPECT_EQ(displays, (std::vector<std::string>{"D:Dee:Mode:0", "F_0:Eff:Sel_0:1", "F_1:Eff:Sel_1:1",
                                                  "F_2:Eff:Sel_2:1", "A:Alpha::-1", "C2:Cee::-1", "C3:Cee::-1"}));
    EXPECT_EQ(loaded.data.bipolarParams,
              (std::vector<std::string>{"Plain", "LFO_0_Amount", "LFO_1_Amount", "LFO_2_Amount"}));
}

TEST(MappingData, MalformedContentThrows)
{
    const std::string file = "MappingData.cpp";
    struct Case
    {
        std::string xml;
        std::string message;
    };
    const Case cases[] = {
        {"<p><dest/></p>", "Attribute (name) required not defined"},
        {"<p><dest name=\"A\"><layout name=\"K\"/></dest></p>", "Attribute (param) required not defined"},
        {"<p><dest name=\"A\"><for from=\"1\"/></dest></p>",
         "[XML] Mapping : For Node bad formed (from and to are mandatory)"},
        {"<p><dest name=\"A\"" + Steps(1, 32) + "/></p>",
         "Does not support more than 31 steps (e.g 32 points) on envelopes - you must modify both gui-macro.xml and "
         "macro-internal-params.xml"},
        {"<p><dest name=\"A\"" + Steps(1, 30) +
             "><condition if=\"1\" param=\"B\" env_step1=\"x\" env_step2=\"y\"/>"
             "</dest></p>",
         "Does not support more than 31 steps"},
        {"<p><dest name=\"C\"/><dest name=\"\"/><dest name=\"D\" env_step1=\"0\"/></p>",
         "[Mapping] Cannot define a discrete parameter after a continuous parameter on mapping"},
        {"<p><dest name=\"A\" selectable=\"yes\"/></p>", "Invalid argument for attribute selectable"},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.xml);
        try
        {
            Load(item.xml);
            ADD_FAILURE() << "no exception";
        }
        catch (const Quorvel::CException& error)
        {
            EXPECT_THAT(error.what(), ::testing::HasSubstr(item.message));
        }
    }
    EXPECT_TRUE(
        Load("<p><dest name=\"A\"" + Steps(1, 31) + "/><dest name=\"B\" env_step1=\"1\"/><dest name=\"C\"/></p>")
            .result);
    EXPECT_THROW(Load("<p><dest name=\"A\" value=\"abc\" if=\"B\" param=\"C\"/></p>"), std::invalid_argument);
}

TEST(MappingData, InstrumentsAndDefaultMacros)
{
    const TestCatalogue catalogue;
    SetMappingProductCatalogue(&catalogue);
    const Parsed parsed(R"(<param>
        <instrument name="Alpha"><dest name="A1"/></instrument>
        <instrument name="Tessaro"><dest name="T1"/>
          <defaultmappingmacro>
            <macro name="M1" display_param_name="M1Name"><dest name="X"/><display param="P" display_name="One"/></macro>
            <macro name="M2"><display param="Q" display_name="Two"/></macro>
          </defaultmappingmacro>
        </instrument>
        <instrument name="Player"/>
        <instrument name="Unknown"><dest name="U"/></instrument>
      </param>)");
    MappingPages pages;
    auto macros = std::make_unique<DefaultMacroTable>();
    auto data = std::make_unique<InstrumentDataTable>();
    EXPECT_TRUE(LoadInstrumentParams(parsed.Root(), pages, *macros, *data));
    ASSERT_EQ(pages.size(), 111u);
    EXPECT_EQ(pages[7].at(0).name, "A1");
    EXPECT_EQ(pages[106].at(0).name, "T1");
    ASSERT_EQ((*macros)[106].size(), 2u);
    EXPECT_EQ((*macros)[106][0].displayParamName, "M1Name");
    EXPECT_TRUE((*macros)[106][1].entries.empty());
    // Displays inside default macros of an instrument element do not reach the instrument's data.
    EXPECT_TRUE((*data)[106].displays.empty());

    // Read directly, only the last macro's lists remain.
    const Parsed direct(R"(<d><macro><display param="P" display_name="One"/></macro>
                            <macro><display param="Q" display_name="Two"/></macro></d>)");
    LoadDefaultMacros(&direct.Root(), *macros, *data, 5);
    ASSERT_EQ((*macros)[5].size(), 2u);
    ASSERT_EQ((*data)[5].displays.size(), 1u);
    EXPECT_EQ((*data)[5].displays[0].param, "Q");
    EXPECT_THROW(LoadDefaultMacros(nullptr, *macros, *data, 111), std::out_of_range);

    const Parsed withVersion(R"(<param><instrument name="Alpha 2"><dest name="V"/></instrument></param>)");
    EXPECT_TRUE(LoadInstrumentParams(withVersion.Root(), pages, *macros, *data));
    EXPECT_EQ(pages[7].at(0).name, "V");

    const Parsed unknown(R"(<param><instrument name="Nope"><dest name="V"/></instrument></param>)");
    testsupport::LogCapture log("parameters error\n");
    EXPECT_FALSE(LoadInstrumentParams(unknown.Root(), pages, *macros, *data));
    EXPECT_EQ(log.CountContaining("[XML] Mapping : bad instrument name found : Nope"), 1u);
    const Parsed empty(R"(<param><instrument name="Alpha"/></param>)");
    EXPECT_FALSE(LoadInstrumentParams(empty.Root(), pages, *macros, *data));
    EXPECT_EQ(log.CountContaining("[XML] Mapping : instrument Alpha not found."), 1u);
    SetMappingProductCatalogue(nullptr);
}
