#include "wrapperlib/src/Params/VstParam.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Quorvel::WrapperLib;
using Quorvel::MappingTools::ValueMapping;

namespace
{

std::u16string ToU16(const Steinberg::Vst::TChar* text)
{
    std::u16string result;
    for (size_t i = 0; text[i] != 0; ++i)
    {
        result.push_back(static_cast<char16_t>(text[i]));
    }
    return result;
}

std::u16string Text(const VstParam& param, double normalized)
{
    Steinberg::Vst::String128 text;
    param.toString(normalized, text);
    return ToU16(text);
}

bool FromText(const VstParam& param, const std::u16string& text, double& normalized)
{
    return param.fromString(reinterpret_cast<const Steinberg::Vst::TChar*>(text.c_str()), normalized);
}

// The SDK parameter is reference counted: tests keep it on the heap and release it.
struct SParamHolder
{
    explicit SParamHolder(VstParam* param) : mParam(param) {}
    ~SParamHolder() { mParam->release(); }
    VstParam* operator->() const { return mParam; }
    VstParam& operator*() const { return *mParam; }
    VstParam* mParam;
};

SParamHolder MakeParam(const ItemList* items, const ValueMapping& mapping = ValueMapping(),
                       const std::string& unit = "", float defaultValue = 0.0f,
                       ParamListenerRegistry* registry = nullptr)
{
    return SParamHolder(new VstParam(3, items != nullptr, "Title", unit, 1, defaultValue, items, 0, mapping, registry));
}

} // namespace

TEST(VstParam, InfoRecordFromTheDescriptorFields)
{
    const ItemList items{{"a", "b", "c"}, {0, 1, 2}, true};
    const auto list = MakeParam(&items, ValueMapping(), "s-ms", 1.7f);
    const auto& info = list->getInfo();
    EXPECT_EQ(info.id, 3u);
    EXPECT_EQ(info.stepCount, 2);
    EXPECT_EQ(ToU16(info.units), u"s");
    EXPECT_EQ(list->GetUnit(), "s-ms");
    EXPECT_EQ(ToU16(info.title), u"Title");
    EXPECT_EQ(ToU16(info.shortTitle), u"Title");
    EXPECT_EQ(list->getNormalized(), 1.0) << "the default is limited";
    EXPECT_EQ(list->GetValue().GetFloat(), 1.0f);

    EXPECT_EQ(ToU16(MakeParam(nullptr, ValueMapping(), "ms-s")->getInfo().units), u"ms");
    EXPECT_EQ(ToU16(MakeParam(nullptr, ValueMapping(), "ms-sec")->getInfo().units), u"ms");
    const ItemList one{{"only"}, {0}, true};
    const auto single = MakeParam(&one);
    EXPECT_EQ(single->getInfo().stepCount, 0);
    EXPECT_EQ(single->toNormalized(0), 0.0);

    const auto named = MakeParam(nullptr);
    named->SetName("");
    EXPECT_EQ(ToU16(named->getInfo().title), u"Undefined");
    EXPECT_EQ(named->GetName(), "Undefined");
    named->SetName("Drive \xc3\xa9");
    EXPECT_EQ(ToU16(named->getInfo().title), u"Drive \u00e9");
}

TEST(VstParam, ListConversionsAndTexts)
{
    const ItemList items{{"Saw", "Square", "Tri"}, {0, 1, 2}, true};
    const auto param = MakeParam(&items);
    EXPECT_EQ(param->toPlain(0.5), 1.0);
    EXPECT_EQ(param->toPlain(1.0), 2.0);
    EXPECT_EQ(param->toPlain(0.99), 2.0);
    EXPECT_EQ(param->toPlain(-0.5), 0.0);
    EXPECT_EQ(param->toNormalized(2), 1.0);
    EXPECT_EQ(param->toNormalized(1), 0.5);
    EXPECT_EQ(Text(*param, 0.5), u"Square");

    double normalized = -1.0;
    EXPECT_TRUE(FromText(*param, u"Tri", normalized));
    EXPECT_EQ(normalized, 1.0);
    EXPECT_TRUE(FromText(*param, u"1", normalized));
    EXPECT_EQ(normalized, 0.5);
    EXPECT_TRUE(FromText(*param, u"nothing", normalized));
    EXPECT_EQ(normalized, 0.0) << "no item and no number reads as item 0";
    normalized = 0.7;
    EXPECT_FALSE(FromText(*param, u"7", normalized));
    EXPECT_FALSE(FromText(*param, u"Sq", normalized) && normalized != 0.0);
    EXPECT_FALSE(FromText(*param, u"", normalized));
    EXPECT_FALSE(param->fromString(nullptr, normalized));
}

TEST(VstParam, ContinuousConversionsAndTexts)
{
    const auto unit = MakeParam(nullptr);
    EXPECT_EQ(Text(*unit, 0.5), u"0.500");
    ValueMapping wide(Quorvel::MappingTools::eMappingLinear, -1, 0.0f, 200.0f, 0.0f, 0.0f);
    const auto big = MakeParam(nullptr, wide);
    EXPECT_EQ(Text(*big, 0.5), u"100");
    EXPECT_EQ(Text(*big, 0.0617), u"12.3");
    EXPECT_EQ(Text(*big, 0.0075), u"1.50");
    ValueMapping negative(Quorvel::MappingTools::eMappingLinear, -1, -200.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(Text(*MakeParam(nullptr, negative), 0.0), u"-200");

    ValueMapping flipped(Quorvel::MappingTools::eMappingLinear, -1, 0.0f, 10.0f, 0.0f, 0.0f);
    flipped.SetFlipped(true);
    const auto flippedParam = MakeParam(nullptr, flipped);
    EXPECT_EQ(flippedParam->toPlain(0.0), 10.0);
    EXPECT_DOUBLE_EQ(flippedParam->toNormalized(7.5), 0.25);

    double normalized = 0.0;
    EXPECT_TRUE(FromText(*big, u"50,5", normalized)) << "a comma reads as the decimal point";
    EXPECT_NEAR(normalized, 50.5 / 200.0, 1e-6);
    EXPECT_TRUE(FromText(*big, u"about 20 Hz", normalized));
    EXPECT_NEAR(normalized, 0.1, 1e-6);
    EXPECT_FALSE(FromText(*big, u"none", normalized));
}

TEST(VstParam, NormalizedValueAndPluginValue)
{
    ParamListenerRegistry registry;
    const auto param = MakeParam(nullptr, ValueMapping(), "", 0.25f, &registry);
    EXPECT_TRUE(param->setNormalized(1.5));
    EXPECT_EQ(param->getNormalized(), 1.0);
    EXPECT_FALSE(param->setNormalized(1.5));
    EXPECT_EQ(param->GetValue().GetFloat(), 0.25f) << "setNormalized leaves the plug-in value";
    EXPECT_TRUE(param->setNormalized(std::nan("")));
    EXPECT_EQ(param->getNormalized(), 0.0);

    param->SetNormalizedQuietly(0.5);
    EXPECT_EQ(param->GetValue().GetFloat(), 0.5f);

    // Quiet sources store the float unlimited; others go through setNormalized.
    param->SetValue(ParamValue(1.25f), 1, eNotifyNone);
    EXPECT_EQ(param->getNormalized(), 1.25);
    param->SetValue(ParamValue(1.25f), 5, eNotifyNone);
    EXPECT_EQ(param->getNormalized(), 1.0);
    param->SetValue(ParamValue(0.75f), -1, eNotifyNone);
    EXPECT_EQ(param->getNormalized(), 0.75) << "a negative source is large when compared unsigned";
}

TEST(VstParam, HostsSeeValuesDefaultsAndFlagsOfTheirOwnKind)
{
    // A MIDI CC helper starts at -1 inside the plug-in ("no controller value yet") and is set to -1 again when its
    // parameter is automated; hosts read 0..1 all along.
    ParamListenerRegistry registry;
    const SParamHolder helper(new VstParam(7, false, "MIDI CC helper 1 [1]", "", 0x400, -1.0f, nullptr, 0,
                                           ValueMapping(), &registry));
    EXPECT_EQ(helper->getInfo().defaultNormalizedValue, 0.0);
    EXPECT_EQ(helper->GetDefaultValue(), -1.0f);
    EXPECT_EQ(helper->GetHostValue(), 0.0);
    helper->SetValue(ParamValue(0.5f), 0, eNotifyNone);
    EXPECT_EQ(helper->GetHostValue(), 0.5);
    helper->SetValue(ParamValue(-1.0f), 0, eNotifyNone);
    EXPECT_EQ(helper->GetValue().GetFloat(), -1.0f);
    EXPECT_EQ(helper->getNormalized(), -1.0);
    EXPECT_EQ(helper->GetHostValue(), 0.0);

    // While the controller applies a host edit, the value the host already published stays.
    helper->PublishHostValue(0.123456789);
    helper->SetHostEditInProgress(true);
    helper->SetValue(ParamValue(0.123456789f), 0, eNotifyNone);
    helper->setNormalized(0.25);
    helper->SetHostEditInProgress(false);
    EXPECT_EQ(helper->GetHostValue(), 0.123456789);
    helper->setNormalized(0.75);
    EXPECT_EQ(helper->GetHostValue(), 0.75);

    using Info = Steinberg::Vst::ParameterInfo;
    const std::pair<int32_t, int32_t> flags[] = {
        {1, Info::kCanAutomate},
        {2, Info::kIsReadOnly},
        {0x8000, Info::kIsProgramChange},
        {0x10000 | 1, Info::kIsBypass | Info::kCanAutomate},
        {0x400, Info::kIsHidden | Info::kIsReadOnly},
        {0x400 | 1, Info::kIsHidden | Info::kIsReadOnly},
        {0x800 | 2, Info::kIsReadOnly},
    };
    for (const auto& [own, host] : flags)
    {
        EXPECT_EQ(VstParam::HostFlagsOf(own), host) << own;
        const SParamHolder param(new VstParam(1, false, "P", "", own, 0.5f, nullptr, 0, ValueMapping(), nullptr));
        EXPECT_EQ(param->getInfo().flags, host) << own;
    }
}
