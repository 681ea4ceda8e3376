#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/ControllerServices.h"
#include "wrapperlib/src/VST3/NksKit.h"
#include "wrapperlib/src/VST3/NksPages.h"
#include "wrapperlib/src/VST3/Vst2Abi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvel::WrapperLib;

namespace
{
using KeySends = std::vector<std::pair<uint8_t, uint8_t>>;
constexpr uint32_t kAll = 0xFFFFFFFFu;

// Well-known index -> (id, value, item count).
class FakeKeyParams : public INksKeyParams
{
public:
    struct SParam
    {
        uint32_t mId;
        float mValue;
        int32_t mItems = 0;
    };
    std::optional<uint32_t> FindWellKnownId(uint32_t index) const override
    {
        const auto it = mParams.find(index);
        return it != mParams.end() ? std::optional<uint32_t>(it->second.mId) : std::nullopt;
    }
    float GetValue(uint32_t id) const override
    {
        for (const auto& [index, param] : mParams)
        {
            if (param.mId == id)
            {
                return param.mValue;
            }
        }
        const auto it = mExtraValues.find(id);
        return it != mExtraValues.end() ? it->second : 0.0f;
    }
    int32_t GetItemCount(uint32_t id) const override
    {
        for (const auto& [index, param] : mParams)
        {
            if (param.mId == id)
            {
                return param.mItems;
            }
        }
        return 0;
    }
    std::map<uint32_t, SParam> mParams;
    std::map<uint32_t, float> mExtraValues;
};

enum : uint32_t
{
    eNoteColor1 = 1,
    eFirstPlayableNote = 16,
    eSplitMode = 20,
    eSplitPoint = 21,
    eBass = 22,
    eGrey = 23,
    eLower = 24,
    eUpper = 25,
    eMidiMode = 26,
};

// Colours of all 128 keys after the sends (0: not sent).
std::vector<int> Keyboard(const KeySends& sends)
{
    std::vector<int> keys(128, 0);
    for (const auto& [key, colour] : sends)
    {
        keys[key] = colour;
    }
    return keys;
}

std::vector<int> Expect(std::initializer_list<std::tuple<int, int, int>> ranges) // first, last (inclusive), colour
{
    std::vector<int> keys(128, 0);
    for (const auto& [first, last, colour] : ranges)
    {
        for (int key = first; key <= last; ++key)
        {
            keys[key] = colour;
        }
    }
    return keys;
}
} // namespace

TEST(NksKeyColors, RulesTable)
{
    struct SCase
    {
        const char* mWhat;
        std::map<uint32_t, FakeKeyParams::SParam> mParams;
        uint32_t mId;
        std::vector<int> mKeys;
        size_t mSendCount;
    };
    const SCase cases[] = {
        {"first playable note wins for all",
         {{eFirstPlayableNote, {500, 0.5f, 40}}, {eSplitPoint, {501, 0.5f}}},
         kAll,
         Expect({{0, 19, 17}}),
         20},
        {"first playable note at 0 sends nothing", {{eFirstPlayableNote, {500, 0.0f, 40}}}, 500, Expect({}), 0},
        {"nothing known: all plain", {}, kAll, Expect({{0, 127, 16}}), 128},
        {"split at half",
         {{eSplitPoint, {501, 0.5f}}, {eSplitMode, {502, 1.0f}}},
         501,
         Expect({{0, 63, 1}, {64, 127, 6}}),
         128},
        {"split at one", {{eSplitPoint, {501, 1.0f}}, {eSplitMode, {502, 1.0f}}}, 502, Expect({{0, 127, 1}}), 128},
        {"split off", {{eSplitPoint, {501, 0.5f}}, {eSplitMode, {502, 0.0f}}}, kAll, Expect({{0, 127, 16}}), 128},
        {"bass with grey keys",
         {{eBass, {510, 1.0f}}, {eGrey, {511, 1.0f}}},
         511,
         Expect({{0, 20, 17}, {21, 59, 1}, {60, 108, 6}, {109, 127, 17}}),
         128},
        {"bass without grey keys",
         {{eBass, {510, 1.0f}}},
         510,
         Expect({{0, 20, 17}, {21, 47, 1}, {48, 108, 6}, {109, 127, 17}}),
         128},
        {"bass off", {{eBass, {510, 0.0f}}}, 510, Expect({{0, 20, 17}, {21, 108, 16}, {109, 127, 17}}), 128},
        {"midi mode 1, lower split 0",
         {{eMidiMode, {520, 0.25f}}, {eLower, {521, 0.0f}}, {eUpper, {522, 0.0f}}},
         521,
         Expect({{0, 127, 17}, {36, 48, 10}}),
         141},
        {"midi mode 1 with both splits",
         {{eMidiMode, {520, 0.25f}}, {eLower, {521, 41.0f / 129.0f}}, {eUpper, {522, 61.0f / 129.0f}}},
         520,
         Expect({{0, 127, 17}, {36, 39, 10}, {40, 59, 1}, {60, 84, 6}}),
         128 + 4 + 20 + 25},
        {"midi mode 0",
         {{eMidiMode, {520, 0.0f}}, {eLower, {521, 0}}, {eUpper, {522, 0}}},
         520,
         Expect({{0, 127, 17}, {36, 84, 6}}),
         128 + 49},
        {"midi mode 0 ignores the split ids",
         {{eMidiMode, {520, 0.0f}}, {eLower, {521, 0}}, {eUpper, {522, 0}}},
         521,
         Expect({}),
         0},
        {"midi mode 2",
         {{eMidiMode, {520, 0.5f}}, {eLower, {521, 0}}, {eUpper, {522, 0}}},
         520,
         Expect({{0, 127, 17}, {36, 48, 10}}),
         128 + 13},
        {"midi mode 3",
         {{eMidiMode, {520, 0.75f}}, {eLower, {521, 0}}, {eUpper, {522, 0}}},
         520,
         Expect({{0, 127, 17}, {36, 84, 1}}),
         128 + 49},
        {"midi mode needs all three", {{eMidiMode, {520, 0.75f}}, {eLower, {521, 0}}}, 520, Expect({}), 0},
    };
    for (const SCase& c : cases)
    {
        FakeKeyParams params;
        params.mParams = c.mParams;
        const KeySends sends = ComputeNksKeyColors(c.mId, params);
        EXPECT_EQ(Keyboard(sends), c.mKeys) << c.mWhat;
        EXPECT_EQ(sends.size(), c.mSendCount) << c.mWhat;
    }

    FakeKeyParams notes;
    notes.mParams[eNoteColor1] = {600, 0.0f};
    notes.mExtraValues[660] = 266.7f; // low byte of 266
    EXPECT_EQ(ComputeNksKeyColors(660, notes), (KeySends{{60, 10}}));
    EXPECT_EQ(ComputeNksKeyColors(728, notes).size(), 0u); // past the 128 note colours
}

namespace
{
struct SVst2Call
{
    int32_t mOpcode;
    int32_t mIndex;
    intptr_t mValue;
    std::vector<uint8_t> mData;
};
std::vector<SVst2Call> gVst2Calls;
intptr_t gCanDoAnswer = 1;

intptr_t FakeVst2Host(AEffect* /*effect*/, int32_t opcode, int32_t index, intptr_t value, void* ptr, float /*opt*/)
{
    if (opcode == Vst2::audioMasterCanDo)
    {
        EXPECT_STREQ(static_cast<const char*>(ptr), "NIMKPIVendorSpecificCallbacks");
        return gCanDoAnswer;
    }
    const auto* bytes = static_cast<const uint8_t*>(ptr);
    gVst2Calls.push_back({opcode, index, value, std::vector<uint8_t>(bytes, bytes + value)});
    return 1;
}

class FakeNksHost : public nks::INKSHost
{
public:
    Steinberg::int32 PLUGIN_API sendMessage(Steinberg::int32 selector, Steinberg::int32 size, const void* data) override
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        mMessages.push_back({0, selector, size, std::vector<uint8_t>(bytes, bytes + size)});
        return mAnswer;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual(iid, nks::INKSHost::iid) && mOffer)
        {
            addRef();
            *obj = static_cast<nks::INKSHost*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++mRefs; }
    Steinberg::uint32 PLUGIN_API release() override { return --mRefs; }

    std::vector<SVst2Call> mMessages;
    Steinberg::int32 mAnswer = 1;
    bool mOffer = true;
    Steinberg::uint32 mRefs = 1;
};
} // namespace

TEST(NksHostNotifier, SendsThroughVst3OrVst2)
{
    NKSHostNotifier notifier;
    EXPECT_FALSE(notifier.SendKeyColor(60, 6)); // no route

    FakeNksHost host;
    notifier.SetVst3HostObject(&host);
    EXPECT_EQ(host.mRefs, 2u);
    EXPECT_TRUE(notifier.IsNKSHostDetected());
    EXPECT_TRUE(notifier.SendKeyColor(60, 6));
    EXPECT_TRUE(notifier.SendKeyState(61, 1));
    host.mAnswer = 0;
    EXPECT_FALSE(notifier.SendByteMessage(9));
    ASSERT_EQ(host.mMessages.size(), 3u);
    EXPECT_EQ(host.mMessages[0].mIndex, 0x4B490014);
    EXPECT_EQ(host.mMessages[0].mData, (std::vector<uint8_t>{60, 6}));
    EXPECT_EQ(host.mMessages[1].mIndex, 0x4B490013);
    EXPECT_EQ(host.mMessages[2].mIndex, 0x4B490016);
    EXPECT_EQ(host.mMessages[2].mData, (std::vector<uint8_t>{9}));
    notifier.SetVst3HostObject(nullptr);
    EXPECT_EQ(host.mRefs, 1u);
    FakeNksHost plain;
    plain.mOffer = false;
    notifier.SetVst3HostObject(&plain);
    EXPECT_EQ(notifier.GetVst3HostObject(), nullptr);

    AEffect effect{};
    gVst2Calls.clear();
    notifier.SetVst2Link(&effect, &FakeVst2Host);
    EXPECT_FALSE(notifier.SendKeyColor(1, 1)); // no editor
    effect.flags = Vst2::effFlagsHasEditor;
    gCanDoAnswer = 0;
    EXPECT_FALSE(notifier.SendKeyColor(1, 1)); // host does not offer the callbacks
    gCanDoAnswer = 1;
    EXPECT_TRUE(notifier.SendKeyColor(5, 17));
    ASSERT_EQ(gVst2Calls.size(), 1u);
    EXPECT_EQ(gVst2Calls[0].mOpcode, 35);
    EXPECT_EQ(gVst2Calls[0].mIndex, 0x4B490014);
    EXPECT_EQ(gVst2Calls[0].mData, (std::vector<uint8_t>{5, 17}));
}

TEST(NksHostNotifier, AnswersHostRequests)
{
    NKSHostNotifier notifier;
    uint8_t buffer[16] = {};
    const auto clear = [&] { std::memset(buffer, 0xEE, sizeof(buffer)); };
    const auto i64 = [&]
    {
        int64_t v;
        std::memcpy(&v, buffer, 8);
        return v;
    };
    const auto i32 = [&]
    {
        int32_t v;
        std::memcpy(&v, buffer, 4);
        return v;
    };

    clear();
    EXPECT_EQ(notifier.HandleVendorSpecific(0x4E49000C, 0, buffer), 1);
    EXPECT_EQ(i32(), 3);
    clear();
    EXPECT_EQ(notifier.HandleVendorSpecific(0x4E49000D, 0, buffer), 1);
    EXPECT_EQ(i32(), 0);
    clear();
    EXPECT_EQ(notifier.HandleVendorSpecific(0x4E49001C, 0, buffer), 1);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 0xEE);
    clear();
    EXPECT_EQ(notifier.HandleVendorSpecific(0x4E490020, 0, buffer), 1);
    EXPECT_EQ(i64(), 2);
    EXPECT_EQ(notifier.HandleVendorSpecific(0x4E490020, 0, nullptr), 0);

    struct SRecord
    {
        int32_t mLow;
        int64_t mSize;
        bool mSettable;
    };
    for (const SRecord& r : {SRecord{12, 4, false}, SRecord{13, 4, true}, SRecord{22, 1, false}, SRecord{28, 1, false},
                             SRecord{32, 8, true}})
    {
        clear();
        EXPECT_EQ(notifier.HandleVendorSpecific(static_cast<int32_t>(0x4E690000 | r.mLow), 0, buffer), 1) << r.mLow;
        EXPECT_EQ(i64(), r.mSize) << r.mLow;
        EXPECT_EQ(buffer[8], r.mSettable ? 1 : 0) << r.mLow;
    }
    EXPECT_EQ(notifier.HandleVendorSpecific(0x4E690020, 0, nullptr), 1);
    EXPECT_EQ(notifier.HandleVendorSpecific(0x4E690001, 0, buffer), 0);
    EXPECT_EQ(notifier.HandleVendorSpecific(0x12340020, 0, buffer), 0);

    std::ostringstream out;
    std::streambuf* previous = std::cout.rdbuf(out.rdbuf());
    int32_t mode = 2;
    EXPECT_EQ(notifier.HandleVendorSpecific(0x6E69000D, 2, &mode), 0); // wrong size
    EXPECT_FALSE(notifier.IsViewModeSet());
    EXPECT_EQ(notifier.HandleVendorSpecific(0x6E69000D, 4, nullptr), 0);
    EXPECT_EQ(notifier.HandleVendorSpecific(0x6E69000D, 4, &mode), 1);
    mode = 7;
    EXPECT_EQ(notifier.HandleVendorSpecific(0x6E69000D, 4, &mode), 1);
    uint64_t version = 1234567890123ull;
    EXPECT_EQ(notifier.HandleVendorSpecific(0x6E690020, 8, &version), 1);
    EXPECT_EQ(notifier.HandleVendorSpecific(0x6E69000C, 4, &mode), 0); // not settable
    std::cout.rdbuf(previous);
    EXPECT_EQ(out.str(), "Set the plugin to compact view\nSet the plugin to not embedded view\n"
                         "Current host version is: 1234567890123\n");
    EXPECT_TRUE(notifier.TakeViewModeSet());
    EXPECT_FALSE(notifier.IsViewModeSet());
}

namespace
{
constexpr uint32_t kKeysInstrument = 7242;

class KeysController : public BaseController
{
public:
    KeysController()
    {
        mSlotStates[0].mInstrumentId = kKeysInstrument;
        GetMainSlot(0).SetInstrument(kKeysInstrument);
        InitPartParamIdCache(0, 0);
    }
};
} // namespace

TEST(NksKeyColors, ControllerSendsSplitColoursToTheHost)
{
    ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kKeysInstrument);
    ParameterDescriptor mode;
    mode.mName = "Split Mode";
    set.AddVstDescriptor(mode);
    ParameterDescriptor point;
    point.mName = "Split Point";
    set.AddVstDescriptor(point);
    {
        KeysController controller;
        FakeNksHost host;
        controller.GetNKSHostNotifier().SetVst3HostObject(&host);
        controller.OnEngineMessage(2, 0, ParamValue(1.0f));
        controller.OnEngineMessage(2, 1, ParamValue(0.25f));
        controller.UpdateNksKeyColors(1);
        ASSERT_EQ(host.mMessages.size(), 128u);
        EXPECT_EQ(host.mMessages[31].mData, (std::vector<uint8_t>{31, 1}));
        EXPECT_EQ(host.mMessages[32].mData, (std::vector<uint8_t>{32, 6}));
        controller.GetNKSHostNotifier().SetVst3HostObject(nullptr);
    }
    InstrumentParamDescArray::GetInstance()->RemoveInstrument(kKeysInstrument);
}
