// What a host learns of the product's parameters through the built bundle: titles, flags, defaults and values.
#include "basictools/tests/TestSupport.h"
#include "tessaro/tests/BundleTestSupport.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <map>
#include <string>

using namespace Steinberg;
using namespace bundletest;
using Info = Vst::ParameterInfo;

namespace
{
constexpr int32 kVst3Flags = Info::kCanAutomate | Info::kIsReadOnly | Info::kIsWrapAround | Info::kIsList |
                             Info::kIsHidden | Info::kIsProgramChange | Info::kIsBypass;
constexpr int32 kHelperFlags = Info::kIsHidden | Info::kIsReadOnly;

std::string Title(const Info& info)
{
    std::string text;
    for (const Vst::TChar* c = info.title; *c != 0; ++c)
    {
        text += static_cast<char>(*c);
    }
    return text;
}
} // namespace

TEST(HostParameterInfo, TitlesFlagsAndDefaultsAreWhatHostsUnderstand)
{
    const SPlayableDataRoot dataRoot;
    const SLoadedBundle bundle;
    ASSERT_NE(bundle.mFactory, nullptr) << bundle.mError;
    void* object = nullptr;
    ASSERT_EQ(bundle.mFactory->createInstance(kInstrumentId, Vst::IComponent::iid, &object), kResultOk);
    auto* component = static_cast<Vst::IComponent*>(object);
    ASSERT_EQ(component->queryInterface(Vst::IEditController::iid, &object), kResultOk);
    auto* controller = static_cast<Vst::IEditController*>(object);
    ASSERT_EQ(component->initialize(nullptr), kResultOk);

    std::map<std::string, Info> byTitle;
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Info info{};
        ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
        // Ids stay the parameter's position, as saved automation knows them.
        EXPECT_EQ(info.id, static_cast<Vst::ParamID>(i));
        EXPECT_EQ(info.flags & ~kVst3Flags, 0) << Title(info);
        EXPECT_GE(info.defaultNormalizedValue, 0.0) << Title(info);
        EXPECT_LE(info.defaultNormalizedValue, 1.0) << Title(info);
        const double value = controller->getParamNormalized(info.id);
        EXPECT_GE(value, 0.0) << Title(info);
        EXPECT_LE(value, 1.0) << Title(info);
        byTitle.emplace(Title(info), info);
    }
    ASSERT_GT(byTitle.size(), 2080u);

    struct SCase
    {
        const char* mTitle;
        int32 mFlags;
        double mDefault;
    };
    const SCase cases[] = {
        {"FX1_Chorus_DryWet", Info::kCanAutomate, 0.5},
        {"VST_ProgramChange_0", Info::kIsProgramChange, 0.0},
        // A reserved parameter whose display name differs from its name ("HardwareSaveControl").
        {"Saves the current preset", Info::kIsReadOnly, 0.0},
        {"MPE_PitchBend_0", kHelperFlags, 0.5},
        {"MPE_GlobalBrightness", kHelperFlags, 0.5},
        // The MIDI CC helpers start at -1 inside the plug-in ("no controller value yet").
        {"MIDI CC helper 0 [1]", kHelperFlags, 0.0},
        {"MIDI CC helper 129 [16]", kHelperFlags, 0.0},
    };
    for (const SCase& row : cases)
    {
        const auto found = byTitle.find(row.mTitle);
        ASSERT_NE(found, byTitle.end()) << row.mTitle;
        EXPECT_EQ(found->second.flags, row.mFlags) << row.mTitle;
        EXPECT_DOUBLE_EQ(found->second.defaultNormalizedValue, row.mDefault) << row.mTitle;
        EXPECT_DOUBLE_EQ(controller->getParamNormalized(found->second.id), row.mDefault) << row.mTitle;
    }
    EXPECT_EQ(byTitle.count("HardwareSaveControl"), 0u);
    // The helpers keep their block: 130 per MIDI channel, in order.
    EXPECT_EQ(byTitle["MIDI CC helper 129 [16]"].id, byTitle["MIDI CC helper 0 [1]"].id + 16 * 130 - 1);

    component->terminate();
    controller->release();
    component->release();
}
