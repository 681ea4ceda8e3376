// The "stream" data parameters of an instrument and the display queues of the process data manager: binding by
// stream number, the failures of a faulty parameter file, and the places (processing set-up, slot exchange,
// termination) that bind and unbind them.

#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/Params/ContentLoader.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/tests/FakeHostEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Quorvel::WrapperLib;
using Quorvel::MultiThreadLoader;

namespace
{
std::atomic<uint32_t> gNextInstrument{7170};

// The two stream parameters of the test files: internal parameters 0 and 1 of slot 0.
constexpr uint32_t kScopeA = kInternalParamBit | 0u;
constexpr uint32_t kScopeB = kInternalParamBit | 1u;

class StreamController : public BaseController
{
public:
    explicit StreamController(uint32_t instrument)
    {
        mSlotStates[0].mInstrumentId = instrument;
        GetMainSlot(0).SetInstrument(instrument);
        mProcessDataManager = std::make_unique<ProcessDataManager>(false);
    }
    ~StreamController() override
    {
        mProcessDataManager.reset();
        mProcessorsManager.reset();
    }

    ProcessDataManager& Data() { return *mProcessDataManager; }
    SlotEngineState& Record() { return mSlotStates[0]; }
    // A processor host of one slot whose incoming table holds a prepared engine.
    void PrepareIncomingEngine(std::unique_ptr<ProcessorHandler> handler)
    {
        mProcessorsManager = std::make_unique<ProcessorsManager>();
        mProcessorsManager->GetCurrentSlots().resize(1);
        mProcessorsManager->GetOutgoingSlots().resize(1);
        mProcessorsManager->GetIncomingSlots().resize(1);
        mProcessorsManager->GetIncomingSlots()[0].handler = std::move(handler);
        mProcessorsManager->GetIncomingSlots()[0].processorId = 1;
    }

    // The queue address a stream parameter holds (nullopt when it holds no 8-byte data).
    std::optional<const void*> BoundQueue(uint32_t id)
    {
        const std::optional<SDataView> view = FindParamValue(id);
        if (!view || view->mSize != sizeof(uint64_t))
        {
            return std::nullopt;
        }
        uint64_t address = 0;
        std::memcpy(&address, view->mBytes, sizeof(address));
        return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
    }
    const void* Queue(uint32_t slot, size_t number) { return Data().GetFeedbackStreams(slot)[number].get(); }
};

// Remembers the last value a parameter's listeners were told.
class LastValueListener : public IParamListener
{
public:
    void OnParamChanged(uint32_t /*id*/, const ParamValue& value, int32_t /*source*/) override
    {
        mLast = value;
        ++mCount;
    }
    ParamValue mLast;
    int mCount = 0;
};

const ParamValue kNullAddress = []
{
    const uint64_t zero = 0;
    return ParamValue(&zero, sizeof(zero));
}();

class ControllerStreamBinding : public ::testing::Test
{
protected:
    void SetUp() override { ProcessorDescriptors::GetInstance().Clear(); }
    void TearDown() override
    {
        mController.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(mInstrument);
        ProcessorDescriptors::GetInstance().Clear();
    }

    // Loads a parameter file whose internal section holds two 8-byte data parameters "Scope A" and "Scope B" with
    // the given stream numbers, and makes a controller playing it.
    StreamController& Make(int streamA, int streamB)
    {
        mInstrument = gNextInstrument++;
        ProcessorDescriptors::GetInstance().AddDescriptor("Engines/libsynth.so", "Main", true);
        const std::string body = "<rootnode><processor instance=\"Main\" libname=\"synth\" libpath=\"Engines\"/>"
                                 "<vst><param name=\"Cutoff\"/></vst><internal>"
                                 "<param name=\"Scope A\" datasize=\"8\" stream=\"" +
                                 std::to_string(streamA) +
                                 "\"/>"
                                 "<param name=\"Scope B\" datasize=\"8\" stream=\"" +
                                 std::to_string(streamB) + "\"/></internal></rootnode>";
        const std::string path = mFolder.Write("params" + std::to_string(mInstrument) + ".xml", body);
        ContentLoader loader(mInstrument, false, {});
        EXPECT_EQ(MultiThreadLoader::LoadOnce(loader, path), MultiThreadLoader::eLoaded);
        mController = std::make_unique<StreamController>(mInstrument);
        return *mController;
    }

    testsupport::TempDir mFolder{"tessaro_streams"};
    testsupport::ScopedEnv mDataHome{"XDG_DATA_HOME", mFolder.Path() + "/data"};
    testsupport::ScopedEnv mHome{"HOME", mFolder.Path() + "/home"};
    uint32_t mInstrument = 0;
    // Storage of descriptors filed outside the instrument's own lists.
    ParameterDescriptors::DescriptorList mOutsideList;
    std::unique_ptr<StreamController> mController;
};
} // namespace

TEST_F(ControllerStreamBinding, TheFileListsItsStreamParametersByLocalId)
{
    Make(1, 0);
    const ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->GetInstrumentDescriptors(mInstrument);
    EXPECT_THAT(set.GetStreamIds(),
                ::testing::ElementsAre(static_cast<int32_t>(kScopeA), static_cast<int32_t>(kScopeB)));
    EXPECT_EQ(set.GetDescriptor(static_cast<int32_t>(kScopeA)).mStreamIndex, 1);
}

TEST_F(ControllerStreamBinding, EachStreamParameterHoldsTheAddressOfItsQueue)
{
    StreamController& controller = Make(1, 0);
    controller.Data().ResizeFeedbackStreams(0, 2);
    controller.GetUndoSystem().SetEnabled(true);
    controller.BindEngineStreams(mInstrument, 0);
    EXPECT_EQ(controller.BoundQueue(kScopeA), controller.Queue(0, 1));
    EXPECT_EQ(controller.BoundQueue(kScopeB), controller.Queue(0, 0));
    // Binding is no edit of the user.
    EXPECT_FALSE(controller.GetUndoSystem().CanUndo());
    EXPECT_EQ(controller.GetUndoSystem().GetTransactionCount(), 0);

    controller.UnbindEngineStreams(mInstrument, 0);
    EXPECT_EQ(controller.BoundQueue(kScopeA), std::optional<const void*>(nullptr));
    EXPECT_EQ(controller.BoundQueue(kScopeB), std::optional<const void*>(nullptr));
}

TEST_F(ControllerStreamBinding, StreamNumbersBeyondTheQueuesBindNothingAndTheNextStillBinds)
{
    // Scope A (first in local id order) asks for queue 1 of a slot with one queue; Scope B for queue 0.
    StreamController& controller = Make(1, 0);
    controller.Data().ResizeFeedbackStreams(0, 1);
    controller.BindEngineStreams(mInstrument, 0);
    EXPECT_EQ(controller.BoundQueue(kScopeA), std::optional<const void*>(nullptr));
    EXPECT_EQ(controller.BoundQueue(kScopeB), controller.Queue(0, 0));
}

TEST_F(ControllerStreamBinding, TwoParametersOnOneStreamThrow)
{
    StreamController& controller = Make(0, 0);
    controller.Data().ResizeFeedbackStreams(0, 2);
    testsupport::ExpectCException([&] { controller.BindEngineStreams(mInstrument, 0); },
                                  "Multiple streams define the same id for their \"stream\" attribute.",
                                  "BaseControllerStreams.cpp");
    // The first one was bound before the second was read.
    EXPECT_EQ(controller.BoundQueue(kScopeA), controller.Queue(0, 0));
}

TEST_F(ControllerStreamBinding, AStreamParameterTheInstrumentDoesNotHoldEndsTheBinding)
{
    testsupport::LogCapture capture("parameters error\n");
    StreamController& controller = Make(1, 0);
    controller.Data().ResizeFeedbackStreams(0, 2);
    // A host stream parameter filed under a local id beyond the instrument's host parameters; host ids come
    // before internal ones, so nothing after it is bound.
    constexpr int32_t kGhostId = 999999;
    ParameterDescriptor ghost;
    ghost.mName = "Ghost";
    ghost.mStream = true;
    ghost.mStreamIndex = 0;
    InstrumentParamDescArray::GetInstance()
        ->GetInstrumentDescriptors(mInstrument)
        .AddDescriptor(mOutsideList, ghost, kGhostId);
    controller.BindEngineStreams(mInstrument, 0);
    EXPECT_EQ(capture.CountContaining("Can't send engine value to controller: param 999999 doesn't exist in slot 0"),
              1u);
    EXPECT_EQ(controller.BoundQueue(kScopeA), std::optional<const void*>(nullptr));
    EXPECT_EQ(controller.BoundQueue(kScopeB), std::optional<const void*>(nullptr));
}

TEST_F(ControllerStreamBinding, AnInstrumentWithoutDescriptorsThrows)
{
    StreamController& controller = Make(0, 1);
    EXPECT_THROW(controller.BindEngineStreams(mInstrument + 100000, 0), std::out_of_range);
}

TEST_F(ControllerStreamBinding, ProcessingSetUpSizesTheQueuesAndBindsSlotZero)
{
    StreamController& controller = Make(1, 0);
    controller.Data().ResizeFeedbackStreams(0, 2);
    Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 512, 48000.0};
    EXPECT_EQ(controller.setupProcessing(setup), Steinberg::kResultOk);
    EXPECT_FLOAT_EQ(controller.Data().GetFeedbackStreams(0)[1]->GetRate(), 48000.0f);
    EXPECT_EQ(controller.BoundQueue(kScopeA), controller.Queue(0, 1));
    EXPECT_EQ(controller.BoundQueue(kScopeB), controller.Queue(0, 0));
}

TEST_F(ControllerStreamBinding, ProcessingSetUpReportsAFaultyFileWithoutThrowing)
{
    testsupport::LogCapture capture("init error\n");
    StreamController& controller = Make(0, 0);
    controller.Data().ResizeFeedbackStreams(0, 1);
    Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 512, 48000.0};
    Steinberg::tresult result = Steinberg::kResultOk;
    EXPECT_NO_THROW(result = controller.setupProcessing(setup));
    EXPECT_EQ(result, Steinberg::kResultFalse);
    EXPECT_EQ(capture.CountContaining("Multiple streams define the same id"), 1u);
    // The rest of the set-up still ran.
    EXPECT_FLOAT_EQ(controller.Data().GetFeedbackStreams(0)[0]->GetRate(), 48000.0f);
}

TEST_F(ControllerStreamBinding, ASlotExchangeBindsTheStreamsOfTheNewEngine)
{
    // The engine declares one display stream: Scope A (stream 0) is bound, Scope B (stream 1) is not.
    StreamController& controller = Make(0, 1);
    hosttest::FakeEngineFactory factory({"Cutoff"});
    auto handler = std::make_unique<ProcessorHandler>("main", 0, &factory, nullptr);
    ASSERT_TRUE(handler->InitProcessor(false));
    controller.PrepareIncomingEngine(std::move(handler));
    controller.Record().mEngineChangeRequested = true;

    controller.SwapParameterBlock(0, 0);
    ASSERT_EQ(controller.Data().GetFeedbackStreams(0).size(), 1u);
    EXPECT_EQ(controller.BoundQueue(kScopeA), controller.Queue(0, 0));
    EXPECT_EQ(controller.BoundQueue(kScopeB), std::optional<const void*>(nullptr));
    // The engine goes before its factory.
    mController.reset();
}

TEST_F(ControllerStreamBinding, AFaultyFileDoesNotStopASlotExchange)
{
    testsupport::LogCapture capture("parameters error\n");
    StreamController& controller = Make(0, 0);
    hosttest::FakeEngineFactory factory({"Cutoff"});
    auto handler = std::make_unique<ProcessorHandler>("main", 0, &factory, nullptr);
    ASSERT_TRUE(handler->InitProcessor(false));
    controller.PrepareIncomingEngine(std::move(handler));
    controller.Record().mEngineChangeRequested = true;
    controller.Record().mMappingExchangePending = true;

    EXPECT_NO_THROW(controller.SwapParameterBlock(0, 0));
    EXPECT_EQ(capture.CountContaining("Multiple streams define the same id"), 1u);
    EXPECT_FALSE(controller.Record().mMappingExchangePending);
    mController.reset();
}

TEST_F(ControllerStreamBinding, TerminateGivesTheStreamParametersANullAddress)
{
    LastValueListener listener;
    StreamController& controller = Make(1, 0);
    controller.Data().ResizeFeedbackStreams(0, 2);
    controller.BindEngineStreams(mInstrument, 0);
    controller.RegisterController(kScopeB, &listener);

    EXPECT_EQ(controller.terminate(), Steinberg::kResultOk);
    EXPECT_EQ(listener.mCount, 1);
    EXPECT_TRUE(listener.mLast == kNullAddress);
}
