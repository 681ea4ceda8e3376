// The engine swap handshake between the message side and the audio side of the controller, the fades that end a
// swap, and the engine values applied back to the parameters.

#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr uint32_t kSwapInstrument = 7131;
constexpr int32_t kOldEngine = 11;
constexpr int32_t kNewEngine = 22;

class SwapController : public BaseController
{
public:
    SwapController()
    {
        mSlotStates[0].mInstrumentId = kSwapInstrument;
        GetMainSlot(0).SetInstrument(kSwapInstrument);
        mProcessorsManager = std::make_unique<ProcessorsManager>();
        mProcessorsManager->GetCurrentSlots().resize(1);
        mProcessorsManager->GetOutgoingSlots().resize(1);
        mProcessorsManager->GetIncomingSlots().resize(1);
        mProcessorsManager->GetFeedbackBack().resize(1);
        mProcessorsManager->GetCurrentSlots()[0].processorId = kOldEngine;
        mProcessorsManager->GetIncomingSlots()[0].processorId = kNewEngine;
        mSlotStates[0].mCurrentEngineId = kOldEngine;
        // 44.1 kHz fade steps: 5 ms and 2 s.
        mSwitchState.rampStepA = static_cast<float>(200.00000447034847 / 44100.0);
        mSwitchState.rampStepB = 0.5f / 44100.0f;
    }
    ~SwapController() override { mProcessorsManager.reset(); }

    SlotEngineState& Record() { return mSlotStates[0]; }
    ProcessorsManager& Manager() { return *mProcessorsManager; }
    void SetProcessing(bool on) { mProcessing.store(on); }
    int32_t CurrentId() { return mProcessorsManager->GetCurrentSlots()[0].processorId; }
    int32_t OutgoingId() { return mProcessorsManager->GetOutgoingSlots()[0].processorId; }
    int32_t IncomingId() { return mProcessorsManager->GetIncomingSlots()[0].processorId; }
};

class ControllerEngineSwap : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kSwapInstrument);
        ParameterDescriptor cutoff;
        cutoff.mName = "Cutoff";
        set.AddVstDescriptor(cutoff);
        mController = std::make_unique<SwapController>();
    }
    void TearDown() override
    {
        mController.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kSwapInstrument);
    }
    const uint32_t mIds[3] = {kNewEngine, 0, 0};
    std::unique_ptr<SwapController> mController;
};
} // namespace

TEST_F(ControllerEngineSwap, WithoutARequestNothingHappens)
{
    EXPECT_FALSE(mController->SwapSoundEngine(mIds, 0));
    EXPECT_FALSE(mController->SwapSoundEngineForSlot(0, kNewEngine, 0));
    EXPECT_EQ(mController->CurrentId(), kOldEngine);
    EXPECT_EQ(mController->Record().mEngineState.load(), 0);
}

TEST_F(ControllerEngineSwap, BeforeTheFirstBlockEnginesAreExchangedAtOnce)
{
    for (const bool forSlot : {false, true})
    {
        SCOPED_TRACE(forSlot);
        mController = std::make_unique<SwapController>();
        mController->Record().mEngineChangeRequested = true;
        EXPECT_TRUE(forSlot ? mController->SwapSoundEngineForSlot(0, kNewEngine, 0)
                            : mController->SwapSoundEngine(mIds, 0));
        EXPECT_EQ(mController->CurrentId(), kNewEngine);
        EXPECT_EQ(mController->OutgoingId(), kOldEngine);
        EXPECT_EQ(mController->Record().mPreviousEngineId, static_cast<uint32_t>(kOldEngine));
        EXPECT_EQ(mController->Record().mCurrentEngineId, static_cast<uint32_t>(kNewEngine));
    }
}

TEST_F(ControllerEngineSwap, AudioThreadThatNeverAnswersTimesOutOnceAndLeavesTheSwapPending)
{
    testsupport::LogCapture capture("internal error\n");
    mController->Manager().SetTransitionKind(1);
    mController->SetProcessing(true);
    mController->Record().mEngineChangeRequested = true;
    EXPECT_TRUE(mController->SwapSoundEngine(mIds, 0));
    EXPECT_EQ(capture.CountContaining("Timeout before end of engine swap"), 1u);
    EXPECT_EQ(mController->Record().mEngineState.load(), 1);
    EXPECT_EQ(mController->CurrentId(), kOldEngine);

    // A later block takes the pending engine over.
    mController->ApplyPendingEngineSwaps();
    EXPECT_EQ(mController->CurrentId(), kNewEngine);
    EXPECT_EQ(mController->Record().mEngineState.load(), 2);
}

TEST_F(ControllerEngineSwap, PendingEngineOfOneSlotMovesTheOldEngineOutOnlyWhenTheLockIsFree)
{
    SlotSwitchState& sw = mController->GetSlotSwitchState();
    mController->Record().mNextEngineId = kNewEngine;

    // The message side holds the outgoing table: the old engine stays, only the prepared one becomes current.
    mController->Manager().OutgoingLock(0).store(2);
    mController->ApplyPendingEngineSwap(0);
    EXPECT_EQ(mController->CurrentId(), kNewEngine);
    EXPECT_EQ(mController->IncomingId(), kOldEngine);
    EXPECT_EQ(mController->OutgoingId(), -1);
    EXPECT_EQ(sw.slotSwitched[0], 0);
    EXPECT_EQ(mController->Record().mPreviousEngineId, 0u);
    EXPECT_EQ(mController->Record().mCurrentEngineId, static_cast<uint32_t>(kNewEngine));

    // A free lock word: the running engine goes to the outgoing table, the lock word is free again afterwards.
    mController = std::make_unique<SwapController>();
    SlotSwitchState& fresh = mController->GetSlotSwitchState();
    mController->Record().mNextEngineId = kNewEngine;
    mController->ApplyPendingEngineSwap(0);
    EXPECT_EQ(mController->CurrentId(), kNewEngine);
    EXPECT_EQ(mController->OutgoingId(), kOldEngine);
    EXPECT_EQ(fresh.slotSwitched[0], 1);
    EXPECT_EQ(mController->Manager().OutgoingLock(0).load(), 0u);
    EXPECT_EQ(mController->Record().mPreviousEngineId, static_cast<uint32_t>(kOldEngine));

    // A slot the processor host does not have changes nothing.
    mController->ApplyPendingEngineSwap(1);
    EXPECT_EQ(mController->CurrentId(), kNewEngine);
}

TEST_F(ControllerEngineSwap, SwapIsTakenAtABlockBoundaryFadedAndReleased)
{
    mController->Manager().SetTransitionKind(1);
    mController->SetProcessing(true);
    mController->Record().mEngineChangeRequested = true;
    SlotSwitchState& sw = mController->GetSlotSwitchState();

    // The audio side: blocks of 32 frames; the mixer's part (old engine fading while the new one starts) is played
    // by marking the slot as fading once the engine was taken over.
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            while (!stop.load())
            {
                mController->ApplyPendingEngineSwaps();
                if (sw.slotState[0] == 1)
                {
                    sw.slotState[0] = 2;
                    sw.rampState[0] = 1;
                    sw.rampGain[0] = 1.0f;
                }
                mController->AdvanceEngineSwapFades(32);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    EXPECT_TRUE(mController->SwapSoundEngine(mIds, 0));
    // Wait for the fade to end, then let the release pass run as the swap timer does.
    while (mController->Record().mEngineState.load() == 2)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.store(true);
    audio.join();
    EXPECT_FALSE(mController->ReleaseFinishedEngineSwaps());
    EXPECT_EQ(mController->Record().mEngineState.load(), 0);
    EXPECT_EQ(mController->CurrentId(), kNewEngine);
    EXPECT_EQ(mController->OutgoingId(), -1) << "the outgoing engine went back to the cache";
    EXPECT_EQ(mController->Record().mCurrentEngineId, static_cast<uint32_t>(kNewEngine));
    EXPECT_EQ(mController->Record().mPreviousEngineId, static_cast<uint32_t>(kOldEngine));
}

TEST_F(ControllerEngineSwap, FadesLastFiveMillisecondsOrTwoSeconds)
{
    struct SCase
    {
        int32_t mRampState;
        int32_t mExpectedFrames; // 220.5 and 88200 samples at 44.1 kHz, rounded up to whole 32-frame blocks
    };
    for (const SCase& c : {SCase{1, 224}, SCase{2, 88224}})
    {
        SCOPED_TRACE(c.mRampState);
        mController = std::make_unique<SwapController>();
        mController->Manager().SetTransitionKind(1);
        SlotSwitchState& sw = mController->GetSlotSwitchState();
        mController->ApplyPendingEngineSwaps();
        sw.slotState[0] = 2;
        sw.rampState[0] = c.mRampState;
        sw.rampGain[0] = 1.0f;
        mController->Record().mEngineState.store(2);
        int32_t frames = 0;
        while (mController->Record().mSwapState.load() != 3 && frames < 200000)
        {
            mController->AdvanceEngineSwapFades(32);
            frames += 32;
        }
        EXPECT_EQ(frames, c.mExpectedFrames);
        EXPECT_EQ(sw.firstSlotFaded, 1);
        EXPECT_EQ(sw.slotState[0], 0);
        EXPECT_EQ(mController->Record().mEngineState.load(), 3);
    }
}

TEST_F(ControllerEngineSwap, IdleWaitRequestsAFadeAndGivesUp)
{
    mController->SetProcessing(true);
    mController->Record().mSwapState.store(3);
    mController->WaitForSlotProcessorIdle(0);
    EXPECT_EQ(mController->Record().mSwapState.load(), 3);

    mController->Record().mSwapState.store(0);
    mController->WaitForSlotProcessorIdle(0);
    EXPECT_EQ(mController->Record().mSwapState.load(), 1);

    // Without a transition the next block turns the request into a fast fade.
    mController->ApplyPendingEngineSwaps();
    EXPECT_EQ(mController->Record().mSwapState.load(), 2);
    EXPECT_EQ(mController->GetSlotSwitchState().rampState[0], 1);
}

TEST_F(ControllerEngineSwap, EngineValuesReachTheParametersOnlyWhenChanged)
{
    FeedbackEntry entry;
    entry.paramIndex = 0;
    entry.value = ParamValue(0.25f);
    mController->Manager().GetFeedbackBack()[0].always.push_back(entry);
    FeedbackEntry hidden;
    hidden.paramIndex = 0;
    hidden.value = ParamValue(0.75f);
    mController->Manager().GetFeedbackBack()[0].displayOnly.push_back(hidden);

    mController->RefreshEngineValues();
    EXPECT_FLOAT_EQ(mController->GetParamFloatValue(0), 0.25f);

    mController->SetGuiVisibleFlag(0, true);
    mController->RefreshEngineValues();
    EXPECT_FLOAT_EQ(mController->GetParamFloatValue(0), 0.75f);

    mController->SetEngineRefreshSuspended(true);
    mController->Manager().GetFeedbackBack()[0].displayOnly.clear();
    mController->RefreshEngineValues();
    EXPECT_FLOAT_EQ(mController->GetParamFloatValue(0), 0.75f);
}
