// The engine swap handshake between the message side (a preset load asks for a new engine and waits a bounded time)
// and the audio thread (which switches engines at a block boundary, immediately or with a fade), the slot lock words,
// and the engine values read back for the controller's parameters.
#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace Quorvel::WrapperLib
{

namespace
{
using SwapClock = std::chrono::steady_clock;
constexpr auto kSwapTimeout = std::chrono::microseconds(499999);
constexpr auto kIdleTimeout = std::chrono::microseconds(99999);
constexpr int kEngineSwapTimer = 0;
constexpr int kEngineSwapTimerMs = 10;
constexpr uint32_t kSwapSlotCount = 3;

void SleepOneMillisecond()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ExchangeEntries(ProcessorSlot& first, ProcessorSlot& second)
{
    std::swap(first, second);
}
} // namespace

// --- Message side
// -----------------------------------------------------------------------------------------------------

bool BaseController::IsSmoothTransitionEnabled() const
{
    return mProcessorsManager != nullptr && mProcessorsManager->GetTransitionKind() != 0;
}

bool BaseController::ReleaseFinishedEngineSwaps()
{
    bool busy = false;
    if (mProcessorsManager == nullptr)
    {
        return false;
    }
    SlotEngineState& record = mSlotStates[0];
    for (uint32_t slot = 0; slot < mProcessorsManager->GetSlotCount(); ++slot)
    {
        int32_t finished = 3;
        if (record.mEngineState.compare_exchange_strong(finished, 0))
        {
            mProcessorsManager->ReleaseOutgoingProcessor(slot);
        }
        else if (finished != 0)
        {
            busy = true;
        }
    }
    return busy;
}

bool BaseController::SwapSoundEngine(const uint32_t engineIds[3], uint32_t part)
{
    SlotEngineState& flagged = mSlotStates[part == 0 ? 0 : 1];
    SlotEngineState& record = mSlotStates[0];
    // Only the slots the processor host has take part (a product with one processor slot has one record).
    const uint32_t slots =
        mProcessorsManager != nullptr ? std::min(mProcessorsManager->GetSlotCount(), kSwapSlotCount) : 1;
    if (!flagged.mEngineChangeRequested)
    {
        return false;
    }
    if (!mProcessing.load())
    {
        for (uint32_t k = 0; k < slots; ++k)
        {
            if (mProcessorsManager != nullptr)
            {
                ExchangeEntries(mProcessorsManager->GetCurrentSlots()[k], mProcessorsManager->GetOutgoingSlots()[k]);
                mProcessorsManager->CurrentRequested(k).store(true);
                ExchangeEntries(mProcessorsManager->GetCurrentSlots()[k], mProcessorsManager->GetIncomingSlots()[k]);
            }
            record.mPreviousEngineId = record.mCurrentEngineId;
            record.mCurrentEngineId = engineIds[k];
        }
        return true;
    }
    for (uint32_t k = 0; k < slots; ++k)
    {
        PrepareEngineForSlot(k, flagged);
    }
    for (uint32_t k = 0; k < slots; ++k)
    {
        record.mNextEngineId = engineIds[k];
        record.mEngineState.store(1);
    }
    if (!IsOffMessageThread())
    {
        StartControllerTimer(kEngineSwapTimer, kEngineSwapTimerMs);
    }
    const auto start = SwapClock::now();
    while (record.mEngineState.load() == 1 && SwapClock::now() - start <= kSwapTimeout)
    {
        SleepOneMillisecond();
    }
    if (record.mEngineState.load() == 1)
    {
        QLOG_ERROR("internal", "Timeout before end of engine swap");
    }
    if (!ReleaseFinishedEngineSwaps() && !IsOffMessageThread())
    {
        StopControllerTimer(kEngineSwapTimer);
    }
    return true;
}

bool BaseController::SwapSoundEngineForSlot(uint32_t slot, uint32_t engineId, uint32_t part)
{
    SlotEngineState& flagged = mSlotStates[part == 0 ? 0 : 1];
    SlotEngineState& record = mSlotStates[0];
    if (!flagged.mEngineChangeRequested || slot >= kSwapSlotCount)
    {
        return false;
    }
    if (mProcessorsManager != nullptr && slot >= mProcessorsManager->GetSlotCount())
    {
        return false;
    }
    if (!mProcessing.load())
    {
        if (mProcessorsManager != nullptr)
        {
            ExchangeEntries(mProcessorsManager->GetCurrentSlots()[slot], mProcessorsManager->GetOutgoingSlots()[slot]);
            mProcessorsManager->CurrentRequested(slot).store(true);
            ExchangeEntries(mProcessorsManager->GetCurrentSlots()[slot], mProcessorsManager->GetIncomingSlots()[slot]);
        }
        record.mPreviousEngineId = record.mCurrentEngineId;
        record.mCurrentEngineId = engineId;
        return true;
    }
    PrepareEngineForSlot(slot, flagged);
    record.mNextEngineId = engineId;
    record.mEngineState.store(1);
    if (!IsOffMessageThread())
    {
        StartControllerTimer(kEngineSwapTimer, kEngineSwapTimerMs);
    }
    const auto start = SwapClock::now();
    while (record.mEngineState.load() == 1 && SwapClock::now() - start <= kSwapTimeout)
    {
        SleepOneMillisecond();
    }
    if (record.mEngineState.load() == 1)
    {
        QLOG_ERROR("internal", "Timeout before end of engine swap");
    }
    if (!ReleaseFinishedEngineSwaps() && !IsOffMessageThread())
    {
        StopControllerTimer(kEngineSwapTimer);
    }
    return true;
}

void BaseController::WaitForSlotProcessorIdle(uint32_t /*slot*/)
{
    if (mStateRestoreInProgress || !mSwapWaitEnabled || !mProcessing.load())
    {
        return;
    }
    SlotEngineState& record = mSlotStates[0];
    int32_t idle = 0;
    record.mSwapState.compare_exchange_strong(idle, 1);
    const auto start = SwapClock::now();
    for (int32_t state = record.mSwapState.load(); state == 1 || state == 2; state = record.mSwapState.load())
    {
        if (SwapClock::now() - start > kIdleTimeout)
        {
            return;
        }
        SleepOneMillisecond();
    }
}

void BaseController::ReleaseSlotProcessors()
{
    if (mProcessorsManager == nullptr)
    {
        return;
    }
    for (uint32_t slot = 0; slot < mProcessorsManager->GetSlotCount(); ++slot)
    {
        ProcessorSlot& incoming = mProcessorsManager->GetIncomingSlots()[slot];
        if (incoming.handler != nullptr)
        {
            ProcessorSlot entry(std::move(incoming));
            mProcessorsManager->AddToCacheOrDestroy(std::move(entry));
        }
    }
}

void BaseController::SetSlotProcessingLocked(bool lock, uint32_t slot)
{
    if (slot == 0 && !lock)
    {
        if (const std::optional<uint32_t> id = FindReservedParam("MultiCore"))
        {
            if (BaseParameter* parameter = FindBaseParameter(*id); parameter != nullptr)
            {
                mMultiCore.store(parameter->GetValue().GetFloat() > 0.5f);
            }
        }
    }
    if (mProcessorsMixer == nullptr || mProcessorsManager == nullptr)
    {
        return;
    }
    const uint32_t count = mProcessorsManager->GetSlotCount();
    auto apply = [&](uint32_t index)
    {
        if (index >= count)
        {
            return;
        }
        if (lock)
        {
            mProcessorsManager->AcquireSlotLock(index);
        }
        else
        {
            mProcessorsManager->ReleaseSlotLock(index);
        }
    };
    apply(slot);
    if (slot == 0)
    {
        for (uint32_t other = 1; other < count; ++other)
        {
            apply(other);
        }
    }
}

// --- Audio side
// -------------------------------------------------------------------------------------------------------

void BaseController::ApplyPendingEngineSwap(uint32_t slot)
{
    if (mProcessorsManager == nullptr || slot >= std::min(mProcessorsManager->GetSlotCount(), kSwapSlotCount))
    {
        return;
    }
    ProcessorsManager& manager = *mProcessorsManager;
    SlotEngineState& record = mSlotStates[0];
    // The old current engine goes to the outgoing table only when its lock word can be had without waiting.
    const auto moveOut = [&]
    {
        ExchangeEntries(manager.GetCurrentSlots()[slot], manager.GetOutgoingSlots()[slot]);
        manager.CurrentRequested(slot).store(true);
        record.mPreviousEngineId = record.mCurrentEngineId;
    };
    bool moved = false;
    if (manager.OutgoingLock(slot).load() == 1)
    {
        moveOut();
        moved = true;
    }
    else if (ProcessorsManager::TryAcquireAsAudioThread(manager.OutgoingLock(slot), manager.OutgoingRequested(slot)))
    {
        moveOut();
        manager.OutgoingLock(slot).store(0);
        moved = true;
    }
    if (moved)
    {
        mSwitchState.slotSwitched[slot] = 1;
        OnSlotSwitched(slot);
    }
    ExchangeEntries(manager.GetCurrentSlots()[slot], manager.GetIncomingSlots()[slot]);
    record.mCurrentEngineId = record.mNextEngineId;
}

void BaseController::ApplyPendingEngineSwaps()
{
    ProcessorsManager& manager = *mProcessorsManager;
    SlotSwitchState& sw = mSwitchState;
    SlotEngineState& record = mSlotStates[0];
    const uint32_t n = std::min(manager.GetSlotCount(), kSwapSlotCount);
    sw.runSlotBOnWorker = mMultiCore.load() ? 1 : 0;
    sw.waitForAsyncLoad = manager.GetWaitForAsyncLoad() ? 1 : 0;
    const auto kind = static_cast<int32_t>(manager.GetTransitionKind());

    if (kind != 0)
    {
        if (kind != 3)
        {
            sw.transitionKind = kind;
        }
        sw.slotSwitched[0] = sw.slotSwitched[1] = sw.slotSwitched[2] = 0;
        for (uint32_t s = 0; s < n; ++s)
        {
            if (record.mEngineState.load() != 1)
            {
                continue;
            }
            sw.startRampRequest = 0;
            mAnySlotLoading.store(true);
            bool fadeRunning = false;
            for (uint32_t j = 0; j < n; ++j)
            {
                if (sw.slotState[j] != 2)
                {
                    continue;
                }
                fadeRunning = true;
                if (sw.rampState[j] != 1)
                {
                    record.mSwapState.store(2);
                    sw.startRampRequest = 0;
                    if (sw.rampState[j] == 0)
                    {
                        sw.rampGain[j] = 1.0f;
                    }
                    sw.rampState[j] = 1;
                }
                break;
            }
            if (fadeRunning)
            {
                break;
            }
            const uint32_t first = s == 0 ? 0 : s;
            const uint32_t last = s == 0 ? n : s + 1;
            for (uint32_t t = first; t < last; ++t)
            {
                if (sw.slotState[s] == 0)
                {
                    ApplyPendingEngineSwap(t);
                }
                else
                {
                    ExchangeEntries(manager.GetCurrentSlots()[t], manager.GetIncomingSlots()[t]);
                    record.mCurrentEngineId = record.mNextEngineId;
                }
            }
            if (kind == 3)
            {
                const bool few =
                    (record.mPreviousEngineId != 0 ? 1 : 0) < 3 && (record.mCurrentEngineId != 0 ? 1 : 0) < 3;
                sw.transitionKind = few ? 2 : 1;
            }
            record.mEngineState.store(2);
            for (uint32_t t = first; t < last; ++t)
            {
                sw.slotState[t] = 1;
            }
            if (sw.transitionKind == 2 && mProcessDataManager != nullptr)
            {
                sw.heldNotes[0] = sw.heldNotes[1] = 0;
                for (uint32_t note = 0; note < 128; ++note)
                {
                    if (mProcessDataManager->IsNoteHeld(0, static_cast<uint8_t>(note)))
                    {
                        sw.heldNotes[note / 64] |= uint64_t{1} << (note % 64);
                    }
                }
                sw.heldNoteCount = static_cast<int32_t>(mProcessDataManager->GetHeldNoteCount(0));
            }
        }
    }
    else
    {
        sw.transitionKind = 0;
    }

    // Fade requests of the message side.
    auto fadeRule = [&](uint32_t s)
    {
        const int32_t state = record.mSwapState.load();
        if (state == 2 && sw.rampState[s] == 0)
        {
            sw.startRampRequest = 0;
            sw.rampGain[s] = 1.0f;
            sw.rampState[s] = 1;
        }
        else if (state == 0)
        {
            sw.rampState[s] = 0;
        }
    };
    for (uint32_t s = 0; s < n; ++s)
    {
        int32_t requested = 1;
        if (kind == 0)
        {
            record.mSwapState.compare_exchange_strong(requested, 2);
        }
        else if (record.mSwapState.load() == 1)
        {
            if (sw.slotState[s] == 1)
            {
                record.mSwapState.store(0);
                const uint32_t last = s == 0 ? n : s + 1;
                for (uint32_t t = s; t < last; ++t)
                {
                    ExchangeEntries(manager.GetCurrentSlots()[t], manager.GetIncomingSlots()[t]);
                }
            }
            else
            {
                record.mSwapState.store(2);
            }
        }
        fadeRule(s);
    }
}

void BaseController::AdvanceEngineSwapFades(int32_t frames)
{
    ProcessorsManager& manager = *mProcessorsManager;
    SlotSwitchState& sw = mSwitchState;
    SlotEngineState& record = mSlotStates[0];
    const uint32_t n = std::min(manager.GetSlotCount(), kSwapSlotCount);
    const auto samples = static_cast<float>(std::max(frames, 0));
    for (uint32_t s = 0; s < n; ++s)
    {
        if (record.mSwapState.load() != 2 && sw.rampState[s] != 0)
        {
            record.mSwapState.store(2);
        }
        if (record.mSwapState.load() != 2)
        {
            continue;
        }
        const float step = sw.rampState[s] == 1 ? sw.rampStepA : sw.rampStepB;
        sw.rampGain[s] = std::max(0.0f, sw.rampGain[s] - step * samples);
        if (sw.rampGain[s] != 0.0f)
        {
            continue;
        }
        record.mSwapState.store(3);
        if (sw.transitionKind == 0)
        {
            continue;
        }
        if (s == 0)
        {
            const bool newerPending = record.mEngineState.load() == 1;
            sw.firstSlotFaded = 1;
            for (uint32_t t = 0; t < n; ++t)
            {
                sw.slotState[t] = 0;
                sw.rampState[t] = 0;
            }
            if (!newerPending)
            {
                record.mEngineState.store(3);
            }
        }
        else
        {
            sw.slotState[s] = 0;
            sw.rampState[s] = 0;
            if (record.mEngineState.load() != 1)
            {
                record.mEngineState.store(3);
            }
        }
    }
}

// --- Engine values
// ----------------------------------------------------------------------------------------------------

void BaseController::RefreshEngineValues()
{
    if (mEngineRefreshSuspended || mProcessorsManager == nullptr || GetPartCount() == 0)
    {
        return;
    }
    std::vector<FeedbackRecord>& records = mProcessorsManager->SwapFeedbackBuffers();
    for (uint32_t slot = 0; slot < GetPartCount() && slot < records.size(); ++slot)
    {
        if (mSlotStates[0].mInstrumentId == 0)
        {
            continue;
        }
        auto apply = [&](const FeedbackEntry& entry)
        {
            ParamValue value(entry.value);
            const uint32_t id = entry.paramIndex + slot * kSlotIdStride;
            if (value.IsData())
            {
                OnEngineMessage(3, id, value);
                return;
            }
            const ParameterDescriptor& descriptor = GetParamDescriptor(id);
            const float mapped = ProcessorHandler::ScaleIProcessorValueToParam(descriptor, 0, value.GetFloat());
            const float current = GetParamFloatValue(id);
            if (mapped < current || mapped > current)
            {
                OnEngineMessage(3, id, ParamValue(mapped));
            }
        };
        const FeedbackRecord& record = records[slot];
        for (const FeedbackEntry& entry : record.always)
        {
            apply(entry);
        }
        if (IsGuiVisible(slot))
        {
            for (const FeedbackEntry& entry : record.displayOnly)
            {
                apply(entry);
            }
        }
    }
}

} // namespace Quorvel::WrapperLib
