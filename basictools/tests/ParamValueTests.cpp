#include "basictools/params/BaseParameter.h"
#include "basictools/params/ParamValue.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace Quorvel::WrapperLib;

namespace
{

std::vector<uint8_t> Bytes(size_t size, uint8_t first = 1)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

struct SCall
{
    uint32_t mId;
    float mValue;
    int32_t mSource;
};

// Records the changes it is told of; an optional action runs inside each call.
class RecordingListener : public IParamListener
{
public:
    void OnParamChanged(uint32_t id, const ParamValue& value, int32_t source) override
    {
        mCalls.push_back({id, value.IsData() ? -1.0f : value.GetFloat(), source});
        if (mAction)
        {
            mAction();
        }
    }
    std::vector<SCall> mCalls;
    std::function<void()> mAction;
};

} // namespace

TEST(ParamValue, StoresDataInlineOrInAReusedHeapBlock)
{
    ParamValue value;
    EXPECT_EQ(value.GetType(), ParamValue::eFloat);
    EXPECT_EQ(value.GetSize(), 4u);

    const auto bytes16 = Bytes(16);
    value.SetData(bytes16.data(), 16);
    EXPECT_EQ(value.GetType(), ParamValue::eInlineData);
    EXPECT_EQ(std::memcmp(value.GetBytes(), bytes16.data(), 16), 0);

    const auto bytes17 = Bytes(17);
    value.SetData(bytes17.data(), 17);
    EXPECT_EQ(value.GetType(), ParamValue::eHeapData);
    EXPECT_EQ(value.GetCapacity(), 17u);
    value.SetData(Bytes(20).data(), 20);
    EXPECT_EQ(value.GetCapacity(), 20u);

    value.SetData(Bytes(100).data(), 100);
    value.SetData(Bytes(60).data(), 60);
    EXPECT_EQ(value.GetCapacity(), 100u) << "60 bytes fit a block of 100";
    value.SetData(Bytes(100).data(), 100);
    const auto bytes40 = Bytes(40, 9);
    value.SetData(bytes40.data(), 40);
    EXPECT_EQ(value.GetCapacity(), 40u) << "a block of more than twice the size is replaced";
    EXPECT_EQ(value.GetSize(), 40u);
    EXPECT_EQ(std::memcmp(value.GetBytes(), bytes40.data(), 40), 0);

    // A source inside the value's own block.
    value.SetData(value.GetBytes() + 10, 25);
    EXPECT_EQ(value.GetBytes()[0], 19);

    value.SetData(nullptr, 8);
    EXPECT_EQ(value.GetSize(), 8u);
    EXPECT_EQ(value.ToString(false), std::string(8, '\0'));

    value.SetFloat(2.5f);
    EXPECT_EQ(value.GetType(), ParamValue::eFloat);
    EXPECT_EQ(value.GetFloat(), 2.5f);
}

TEST(ParamValue, ComparesCopiesAndMoves)
{
    const float one = 1.0f;
    const ParamValue asFloat(1.0f);
    const ParamValue asData(&one, sizeof(one));
    EXPECT_NE(asFloat, asData);
    EXPECT_TRUE(asFloat.EqualsFloat(1.0f));
    EXPECT_FALSE(asData.EqualsFloat(1.0f));
    EXPECT_TRUE(asData.DiffersFromFloat(1.0f));
    EXPECT_EQ(asData, ParamValue(&one, sizeof(one)));

    ParamValue big(Bytes(50).data(), 50);
    ParamValue copy(big);
    EXPECT_EQ(copy, big);
    EXPECT_NE(copy.GetBytes(), big.GetBytes());
    ParamValue moved(std::move(big));
    EXPECT_EQ(moved, copy);
    EXPECT_TRUE(big.EqualsFloat(0.0f)); // NOLINT(bugprone-use-after-move): the source is left as float 0
    copy = asFloat;
    EXPECT_EQ(copy.GetType(), ParamValue::eFloat);

    const char text[] = {'a', 'b', 0, 'c'};
    const ParamValue textValue(text, sizeof(text));
    EXPECT_EQ(textValue.ToString(true), "ab");
    EXPECT_EQ(textValue.ToString(false), std::string(text, 4));
}

TEST(ParamValue, GetFloatOnDataLogsAndGivesZero)
{
    testsupport::LogCapture capture("internal error\n");
    const ParamValue data(nullptr, 3);
    EXPECT_EQ(data.GetFloat(), 0.0f);
    EXPECT_EQ(ParamValue::GetFloat(nullptr), 0.0f);
    EXPECT_EQ(capture.CountContaining("GetFloat called on a ParamValue containing data."), 2u);
}

TEST(ItemList, AppendShiftsValuesAndRefusesExplicitValues)
{
    ItemList first{{"a", "b", "c"}, {0, 1, 2}, true};
    const ItemList second{{"d", "e"}, {0, 1}, true};
    first.Append(second);
    EXPECT_EQ(first.mNames, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(first.mValues, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    ItemList explicitValues{{"x"}, {10}, false};
    EXPECT_THROW(explicitValues.Append(second), Quorvel::CException);
}

TEST(BaseParameter, SetValueNotifiesByMode)
{
    ParamListenerRegistry registry;
    InternalParam param(7, "P", false, nullptr, "", 0.0f, &registry);
    RecordingListener listener;
    registry.AddListener(7, &listener);

    param.SetValue(ParamValue(0.0f), 3, eNotifyIfChanged);
    EXPECT_TRUE(listener.mCalls.empty()) << "an equal float is no change";

    param.SetValue(ParamValue(0.5f), 3, eNotifyNone);
    EXPECT_TRUE(listener.mCalls.empty());
    EXPECT_TRUE(param.HasPendingNotification());
    param.SetValue(ParamValue(0.5f), 4, eNotifyIfChanged);
    ASSERT_EQ(listener.mCalls.size(), 1u) << "the pending change is told once";
    EXPECT_EQ(listener.mCalls[0].mSource, 4);
    param.SetValue(ParamValue(0.5f), 4, eNotifyIfChanged);
    EXPECT_EQ(listener.mCalls.size(), 1u);

    const uint8_t byte = 1;
    param.SetValue(ParamValue(&byte, 1), 1, eNotifyIfChanged);
    param.SetValue(ParamValue(&byte, 1), 1, eNotifyIfChanged);
    EXPECT_EQ(listener.mCalls.size(), 3u) << "an equal data value still counts as a change";

    param.SetValue(ParamValue(0.5f), 1, eNotifyAlways);
    param.SetValue(ParamValue(0.5f), 1, eNotifyAlways);
    EXPECT_EQ(listener.mCalls.size(), 5u);

    ParamValue moved(0.25f);
    param.SetValue(std::move(moved), 1, eNotifyNone);
    EXPECT_EQ(param.GetValue().GetFloat(), 0.25f);
}

TEST(ParamListenerRegistry, RegistersOncePerIdAndRemoves)
{
    testsupport::LogCapture capture("internal warning\n");
    ParamListenerRegistry registry;
    RecordingListener listener;
    registry.AddListener(5, &listener);
    registry.AddListener(5, &listener);
    registry.AddListener(5, &listener, true);
    registry.AddListener(5, nullptr);
    EXPECT_EQ(registry.GetListenerCount(5, false), 1u);
    EXPECT_EQ(registry.GetListenerCount(5, true), 0u);
    registry.NotifyListeners(5, ParamValue(1.0f), 2);
    EXPECT_EQ(listener.mCalls.size(), 1u);
    EXPECT_EQ(listener.FindRegistration(5), &registry);

    listener.StopListening(5);
    EXPECT_EQ(registry.GetListenerCount(5, false), 0u);
    EXPECT_EQ(listener.FindRegistration(5), nullptr);
    EXPECT_FALSE(registry.RemoveListener(5, &listener));
    EXPECT_EQ(capture.CountContaining("Param 5:could not find listener to remove "), 1u);

    // An id of a slot above 2 is refused, not written out of bounds.
    registry.AddListener(3000001, &listener);
    EXPECT_EQ(listener.GetRegistrationCount(), 0u);
}

TEST(ParamListenerRegistry, ListenersMayRemoveThemselvesOrOthersWhileNotified)
{
    ParamListenerRegistry registry;
    auto first = std::make_unique<RecordingListener>();
    auto second = std::make_unique<RecordingListener>();
    auto third = std::make_unique<RecordingListener>();
    for (auto* listener : {first.get(), second.get(), third.get()})
    {
        registry.AddListener(1, listener);
    }
    // Whichever is called first removes itself and destroys one of the others.
    RecordingListener* victim = nullptr;
    const auto remover = [&](std::unique_ptr<RecordingListener>& self, std::unique_ptr<RecordingListener>& other)
    {
        return [&, selfPtr = self.get()]
        {
            if (victim == nullptr)
            {
                selfPtr->StopListening(1);
                victim = other.get();
                other.reset();
            }
        };
    };
    first->mAction = remover(first, second);
    second->mAction = remover(second, third);
    third->mAction = remover(third, first);
    registry.NotifyListeners(1, ParamValue(0.3f), 0);
    size_t called = 0;
    for (auto* listener : {first.get(), second.get(), third.get()})
    {
        if (listener != nullptr)
        {
            called += listener->mCalls.size();
        }
    }
    EXPECT_EQ(called, 2u) << "the remaining listener is still called; the destroyed one is skipped";
    EXPECT_EQ(registry.GetListenerCount(1, false), 1u);
}

TEST(ParamListenerRegistry, ParkedListenersWaitForMoveSlotListeners)
{
    ParamListenerRegistry registry;
    RecordingListener active;
    RecordingListener parked;
    const uint32_t id = 1000004;
    registry.AddListener(id, &active);
    registry.AddListener(id, &parked, true);
    registry.NotifyListeners(id, ParamValue(1.0f), 0);
    EXPECT_EQ(active.mCalls.size(), 1u);
    EXPECT_TRUE(parked.mCalls.empty());

    registry.MoveSlotListeners(1);
    EXPECT_EQ(registry.GetListenerCount(id, true), 0u);
    registry.NotifyListeners(id, ParamValue(1.0f), 0);
    EXPECT_EQ(active.mCalls.size(), 2u);
    EXPECT_EQ(parked.mCalls.size(), 1u);
    EXPECT_TRUE(registry.RemoveListener(id, &parked));
}

TEST(ParamListenerRegistry, ClosedRegistryOutlivedByListenersLogsNothing)
{
    testsupport::LogCapture capture("internal debug\n");
    auto listener = std::make_unique<RecordingListener>();
    {
        ParamListenerRegistry registry;
        registry.AddListener(2, listener.get());
        registry.AddListener(0x80000003u, listener.get());
    }
    EXPECT_EQ(listener->GetRegistrationCount(), 0u);
    listener.reset();
    EXPECT_EQ(capture.CountContaining("could not find listener"), 0u);
}

namespace
{
class FakeManager : public IParamManager
{
public:
    void UnregisterController(int32_t paramId, IParamListener* listener) override
    {
        mUnregistered.emplace_back(paramId, listener);
    }
    std::vector<std::pair<int32_t, IParamListener*>> mUnregistered;
};

class FakeGuiLink : public GuiParamController
{
public:
    using GuiParamController::GuiParamController;
    void OnValueChanged(const ParamValue&) override { ++mChanged; }
    void OnValueChangedFromSource6(const ParamValue&) override { ++mChanged6; }
    int mChanged = 0;
    int mChanged6 = 0;
};
} // namespace

TEST(GuiParamController, RoutesBySourceAndUnregistersOnDestruction)
{
    FakeManager manager;
    IParamListener* address = nullptr;
    {
        FakeGuiLink link(&manager, 12, 4);
        address = &link;
        link.OnParamChanged(12, ParamValue(0.1f), 3);
        link.OnParamChanged(12, ParamValue(0.1f), 4);
        link.OnParamChanged(13, ParamValue(0.1f), 3);
        link.OnParamChanged(12, ParamValue(0.1f), 6);
        EXPECT_EQ(link.mChanged, 1);
        EXPECT_EQ(link.mChanged6, 1);
    }
    ASSERT_EQ(manager.mUnregistered.size(), 1u);
    EXPECT_EQ(manager.mUnregistered[0].first, 12);
    EXPECT_EQ(manager.mUnregistered[0].second, address);
}
