// The exchange of the controller's two main slots after a preset load: the values kept in the second slot, the
// exchange of parameters, records and caches, and the engine change and mapping exchange it completes.

#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr uint32_t kExchangeInstrument = 7141;
constexpr uint32_t kOtherInstrument = 7142;
constexpr int32_t kOldEngine = 11;
constexpr int32_t kNewEngine = 22;

// Local ids of the instrument's parameters.
constexpr int32_t kCutoff = 0;                                            // host, saved in presets and states
constexpr int32_t kMeter = 1;                                             // host, never saved
constexpr int32_t kPresetLoading = 2;                                     // host, saved in presets and states
constexpr int32_t kGuiPage = static_cast<int32_t>(kInternalParamBit);     // internal, saved in states only
constexpr int32_t kVoices = static_cast<int32_t>(kInternalParamBit | 1u); // internal, sent only when modified

class ExchangeController : public BaseController
{
public:
    explicit ExchangeController(uint32_t secondInstrument)
    {
        mSlotStates[0].mInstrumentId = kExchangeInstrument;
        mSlotStates[1].mInstrumentId = secondInstrument;
        GetMainSlot(0).SetInstrument(kExchangeInstrument);
        if (secondInstrument != 0)
        {
            GetMainSlot(1).SetInstrument(secondInstrument);
        }
        InitPartParamIdCache(0, 0);
    }
    ~ExchangeController() override
    {
        mProcessDataManager.reset();
        mProcessorsManager.reset();
    }

    SlotEngineState& Record(uint32_t part) { return mSlotStates[part]; }
    BaseParameter& Param(uint32_t part, int32_t id)
    {
        ISlot& slot = GetMainSlot(part);
        BaseParameter* parameter = (static_cast<uint32_t>(id) & kInternalParamBit) != 0
                                       ? static_cast<BaseParameter*>(slot.GetInternalParam(static_cast<uint32_t>(id)))
                                       : slot.GetVstParam(id);
        EXPECT_NE(parameter, nullptr) << id;
        return *parameter;
    }
    // Writes a value quietly; the parameter's modified mark is set as given.
    void Put(uint32_t part, int32_t id, float value, bool marked)
    {
        BaseParameter& parameter = Param(part, id);
        parameter.SetValue(ParamValue(value), 1, eNotifyNone);
        parameter.SetPendingNotification(marked);
    }
    float Get(uint32_t part, int32_t id) { return Param(part, id).GetValue().GetFloat(); }
    void SetStateRestore(bool on) { mStateRestoreInProgress = on; }
    void SetProcessing(bool on) { mProcessing.store(on); }
    Steinberg::Vst::ParameterContainer& HostContainer() { return parameters; }

    // A processor host with one slot: the running engine in the current table, a prepared one in the incoming table.
    ProcessorsManager& AddProcessorHost()
    {
        mProcessorsManager = std::make_unique<ProcessorsManager>();
        mProcessorsManager->GetCurrentSlots().resize(1);
        mProcessorsManager->GetOutgoingSlots().resize(1);
        mProcessorsManager->GetIncomingSlots().resize(1);
        mProcessorsManager->GetCurrentSlots()[0].processorId = kOldEngine;
        mProcessorsManager->GetIncomingSlots()[0].processorId = kNewEngine;
        return *mProcessorsManager;
    }
    ProcessDataManager& AddProcessDataManager()
    {
        mProcessDataManager = std::make_unique<ProcessDataManager>(false);
        return *mProcessDataManager;
    }
    int32_t CurrentId() { return mProcessorsManager->GetCurrentSlots()[0].processorId; }
    int32_t IncomingId() { return mProcessorsManager->GetIncomingSlots()[0].processorId; }
};

class ControllerSlotExchange : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const uint32_t instrument : {kExchangeInstrument, kOtherInstrument})
        {
            ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(instrument);
            auto add = [&set](const char* name, uint64_t flags, bool internal)
            {
                ParameterDescriptor descriptor;
                descriptor.mName = name;
                descriptor.mFlags = flags;
                descriptor.mDefaultValue = ParamValue(0.0f);
                internal ? set.AddInternalDescriptor(descriptor) : set.AddVstDescriptor(descriptor);
            };
            add("Cutoff", ParamFlags::kDefault, false);
            add("Meter", 0, false);
            add("PresetLoading", ParamFlags::kDefault, false);
            add("Gui Page", ParamFlags::eSavedInState, true);
            add("Voices", ParamFlags::kDefault | ParamFlags::eOptimizeLoad, true);
        }
    }
    void TearDown() override
    {
        mController.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kExchangeInstrument);
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kOtherInstrument);
    }
    ExchangeController& Make(uint32_t secondInstrument = kExchangeInstrument)
    {
        mController = std::make_unique<ExchangeController>(secondInstrument);
        return *mController;
    }

    testsupport::TempDir mTemp{"tessaro_exchange"};
    testsupport::ScopedEnv mDataHome{"XDG_DATA_HOME", mTemp.Path() + "/data"};
    testsupport::ScopedEnv mHome{"HOME", mTemp.Path() + "/home"};
    std::unique_ptr<ExchangeController> mController;
};
} // namespace

TEST_F(ControllerSlotExchange, KeptValuesAreCopiedOnlyIntoTheSameInstrument)
{
    for (const uint32_t second : {0u, kOtherInstrument})
    {
        SCOPED_TRACE(second);
        ExchangeController& controller = Make();
        controller.Record(1).mInstrumentId = second;
        controller.Put(0, kMeter, 0.7f, true);
        controller.Put(0, kGuiPage, 0.3f, true);
        controller.Put(0, kVoices, 0.5f, false);
        controller.Put(1, kVoices, 0.5f, true);
        controller.CopyKeptParamsToSecondSlot(0);
        EXPECT_EQ(controller.Get(1, kMeter), 0.0f);
        EXPECT_EQ(controller.Get(1, kGuiPage), 0.0f);
        EXPECT_TRUE(controller.Param(1, kVoices).HasPendingNotification());
    }
}

TEST_F(ControllerSlotExchange, UnsavedValuesAreKeptAndStateOnlyOnesUnlessAStateIsRestored)
{
    for (const bool restoring : {false, true})
    {
        SCOPED_TRACE(restoring);
        ExchangeController& controller = Make();
        controller.Put(0, kCutoff, 0.9f, true);
        controller.Put(0, kMeter, 0.7f, true);
        controller.Put(0, kGuiPage, 0.3f, false);
        controller.Put(1, kCutoff, 0.1f, false);
        controller.Put(1, kMeter, 0.2f, false);
        controller.Put(1, kGuiPage, 0.4f, true);
        controller.SetStateRestore(restoring);
        controller.CopyKeptParamsToSecondSlot(0);

        EXPECT_EQ(controller.Get(1, kCutoff), 0.1f); // the preset's own value stays
        EXPECT_EQ(controller.Get(1, kMeter), 0.7f);
        EXPECT_TRUE(controller.Param(1, kMeter).HasPendingNotification());
        EXPECT_EQ(controller.Get(1, kGuiPage), restoring ? 0.4f : 0.3f);
        EXPECT_EQ(controller.Param(1, kGuiPage).HasPendingNotification(), restoring);
        // The host container of main slot 1 follows the copy, main slot 0 is untouched.
        EXPECT_FLOAT_EQ(static_cast<float>(controller.GetSecondContainer().getParameter(kMeter)->getNormalized()),
                        0.7f);
        EXPECT_EQ(controller.Get(0, kMeter), 0.7f);
    }
}

TEST_F(ControllerSlotExchange, SendIfModifiedMarkIsClearedOnlyWhenUnmodifiedAndEqual)
{
    struct SCase
    {
        bool sourceMarked;
        float targetValue;
        bool targetMarkedAfter;
    };
    for (const SCase& c : {SCase{false, 0.5f, false}, SCase{false, 0.6f, true}, SCase{true, 0.5f, true}})
    {
        SCOPED_TRACE(testing::Message() << c.sourceMarked << " " << c.targetValue);
        ExchangeController& controller = Make();
        controller.Put(0, kVoices, 0.5f, c.sourceMarked);
        controller.Put(1, kVoices, c.targetValue, true);
        controller.CopyKeptParamsToSecondSlot(0);
        EXPECT_EQ(controller.Param(1, kVoices).HasPendingNotification(), c.targetMarkedAfter);
        EXPECT_EQ(controller.Get(1, kVoices), c.targetValue);
    }
}

TEST_F(ControllerSlotExchange, WithoutExchangeOnlyTheRequestsAreCompleted)
{
    ExchangeController& controller = Make();
    controller.AddProcessorHost();
    controller.Put(0, kCutoff, 0.9f, false);
    controller.Put(1, kCutoff, 0.1f, false);
    controller.Record(0).mEngineChangeRequested = true;
    controller.Record(0).mMappingExchangePending = true;
    controller.Record(1).mInstrumentId = kOtherInstrument;
    ParamMappingMgr& mapping = controller.GetMacroMappingManager();
    mapping.GetSlotState(0).instrumentId = 55;
    const ReservedParamIdTables cacheBefore = controller.GetReservedIdCache(0);

    controller.SwapParameterBlock(0, 0);

    EXPECT_EQ(controller.Get(0, kCutoff), 0.9f);
    EXPECT_EQ(controller.Get(1, kCutoff), 0.1f);
    EXPECT_EQ(controller.Record(0).mInstrumentId, kExchangeInstrument);
    EXPECT_EQ(controller.Record(1).mInstrumentId, kOtherInstrument);
    EXPECT_EQ(controller.GetReservedIdCache(0).mWellKnown, cacheBefore.mWellKnown);
    // The prepared engine became current, the mapping records of slot 0 traded places; both requests are consumed.
    EXPECT_EQ(controller.CurrentId(), kNewEngine);
    EXPECT_EQ(controller.IncomingId(), kOldEngine);
    EXPECT_EQ(mapping.GetPendingSlotState(0).instrumentId, 55);
    EXPECT_FALSE(controller.Record(0).mEngineChangeRequested);
    EXPECT_FALSE(controller.Record(0).mMappingExchangePending);

    // Consumed: a second call changes nothing.
    controller.SwapParameterBlock(0, 0);
    EXPECT_EQ(controller.CurrentId(), kNewEngine);
    EXPECT_EQ(mapping.GetPendingSlotState(0).instrumentId, 55);
}

TEST_F(ControllerSlotExchange, AnEngineAlreadySwitchedInIsNotExchangedAway)
{
    ExchangeController& controller = Make();
    ProcessorsManager& host = controller.AddProcessorHost();
    controller.Record(0).mEngineChangeRequested = true;
    ASSERT_TRUE(controller.SwapSoundEngineForSlot(0, kNewEngine, 0));
    ASSERT_EQ(controller.CurrentId(), kNewEngine);
    controller.ReleaseSlotProcessors();

    controller.SwapParameterBlock(0, 0);
    EXPECT_EQ(controller.CurrentId(), kNewEngine);
    EXPECT_EQ(host.GetOutgoingSlots()[0].processorId, kOldEngine);
    EXPECT_FALSE(controller.Record(0).mEngineChangeRequested);
}

TEST_F(ControllerSlotExchange, SmoothTransitionsLeaveTheTablesToTheAudioThread)
{
    ExchangeController& controller = Make();
    controller.AddProcessorHost().SetTransitionKind(1);
    controller.SetProcessing(true);
    controller.Record(0).mEngineChangeRequested = true;
    controller.SwapParameterBlock(0, 0);
    EXPECT_EQ(controller.CurrentId(), kOldEngine);
    EXPECT_EQ(controller.IncomingId(), kNewEngine);
    EXPECT_FALSE(controller.Record(0).mEngineChangeRequested);
}

TEST_F(ControllerSlotExchange, ExchangeTradesParametersRecordsAndCacheEntry)
{
    ExchangeController& controller = Make();
    controller.Put(0, kCutoff, 0.9f, false);
    controller.Put(1, kCutoff, 0.1f, false);
    controller.Put(0, kVoices, 0.8f, false);
    controller.Put(1, kVoices, 0.2f, false);
    controller.Record(1).mEngineChangeRequested = true;
    controller.Record(0).mMappingExchangePending = true;
    Steinberg::Vst::Parameter* hostCutoff1 = controller.GetSecondContainer().getParameter(kCutoff);
    const ReservedParamIdTables cache0 = controller.GetReservedIdCache(0);
    const ReservedParamIdTables cache1 = controller.GetReservedIdCache(1);
    ASSERT_NE(cache0.mWellKnown, cache1.mWellKnown);

    controller.SwapParameterBlock(0, 1);

    // The host's own container now holds main slot 1's parameter objects, found by id.
    EXPECT_EQ(controller.HostContainer().getParameter(kCutoff), hostCutoff1);
    EXPECT_EQ(controller.Get(0, kCutoff), 0.1f);
    EXPECT_EQ(controller.Get(1, kCutoff), 0.9f);
    EXPECT_EQ(controller.Get(0, kVoices), 0.2f);
    EXPECT_EQ(controller.Get(1, kVoices), 0.8f);
    EXPECT_EQ(controller.GetReservedIdCache(0).mWellKnown, cache1.mWellKnown);
    EXPECT_EQ(controller.GetReservedIdCache(1).mWellKnown, cache0.mWellKnown);
    // Record fields traded places; main slot 0's requests (main slot 1's before) are consumed.
    EXPECT_FALSE(controller.Record(0).mEngineChangeRequested);
    EXPECT_FALSE(controller.Record(1).mEngineChangeRequested);
    EXPECT_TRUE(controller.Record(1).mMappingExchangePending);
    EXPECT_FALSE(controller.Record(0).mMappingExchangePending);

    // Exchanging back restores the first arrangement.
    controller.SwapParameterBlock(0, 1);
    EXPECT_EQ(controller.Get(0, kCutoff), 0.9f);
    EXPECT_EQ(controller.GetSecondContainer().getParameter(kCutoff), hostCutoff1);
    EXPECT_EQ(controller.GetReservedIdCache(0).mWellKnown, cache0.mWellKnown);
}

TEST_F(ControllerSlotExchange, ExchangeWithAnotherInstrumentResetsTheSlotMappings)
{
    ExchangeController& controller = Make(kOtherInstrument);
    ParamMappingMgr& mapping = controller.GetMacroMappingManager();
    mapping.GetSlotState(0).macroNames = {"Macro 1"};
    controller.SwapParameterBlock(0, 1);
    EXPECT_TRUE(mapping.GetSlotState(0).macroNames.empty());
    EXPECT_EQ(controller.Record(0).mInstrumentId, kOtherInstrument);
    EXPECT_EQ(controller.GetMainSlot(0).GetInstrumentId(), kOtherInstrument);
    EXPECT_EQ(controller.Record(1).mInstrumentId, kExchangeInstrument);
}

TEST_F(ControllerSlotExchange, QueuedEngineMessagesOfSlotZeroAreDroppedOnlyByAnExchange)
{
    for (const int32_t exchange : {0, 1})
    {
        SCOPED_TRACE(exchange);
        ExchangeController& controller = Make();
        ProcessDataManager& data = controller.AddProcessDataManager();
        ASSERT_TRUE(data.PushCrossSlotValue(0, ProcessDataManager::SCrossSlotValue{1, 0.5f, 0}));
        controller.SwapParameterBlock(0, exchange);
        EXPECT_EQ(data.GetQueues().mCrossSlotParamQueue[0].IsEmpty(), exchange != 0);
    }
}
