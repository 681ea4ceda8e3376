// The exchange of the controller's two main slots after a preset load: the values a preset does not carry are kept,
// the slots trade parameters, listeners, reserved id cache entry and engine records, and the engine side and the
// macro mappings are brought in line with main slot 0.
#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <algorithm>
#include <utility>

namespace Quorvel::WrapperLib
{

namespace
{
// Reaches the parameter list and the id-to-index map of a VST3 parameter container.
class ContainerContents : public Steinberg::Vst::ParameterContainer
{
public:
    // Both members move together, so each map keeps indexing its own list.
    static void Exchange(Steinberg::Vst::ParameterContainer& first, Steinberg::Vst::ParameterContainer& second)
    {
        auto list = &ContainerContents::params;
        auto map = &ContainerContents::id2index;
        std::swap(first.*list, second.*list);
        (first.*map).swap(second.*map);
    }
};

// Well-known parameter "SlotActive1".
constexpr uint32_t kSlotActiveIndex = 2;

BaseParameter* FindSlotParam(ISlot& slot, int32_t localId)
{
    const auto id = static_cast<uint32_t>(localId);
    if ((id & kInternalParamBit) != 0)
    {
        return slot.GetInternalParam(id);
    }
    return slot.GetVstParam(localId);
}

// The target takes the source's value and modified mark; its post-set hook runs with kind 1, its listeners are not
// told.
void CopyParam(const BaseParameter& source, BaseParameter& target)
{
    ParamValue copy(source.GetValue());
    target.SetValue(std::move(copy), 1, eNotifyNone);
    target.SetPendingNotification(source.HasPendingNotification());
}

bool HoldsEngine(const ProcessorSlot& entry)
{
    return entry.handler != nullptr || entry.processorId != -1;
}
} // namespace

void BaseController::CopyKeptParamsToSecondSlot(uint32_t slot)
{
    const auto [source, sourceRecord] = GetSlot(slot, 0);
    const auto [target, targetRecord] = GetSlot(slot, 1);
    if (source == nullptr || target == nullptr || sourceRecord == nullptr || targetRecord == nullptr)
    {
        return;
    }
    const uint32_t instrumentId = targetRecord->mInstrumentId;
    if (instrumentId == 0 || instrumentId != sourceRecord->mInstrumentId)
    {
        return;
    }
    const ParameterDescriptors* descriptors = InstrumentParamDescArray::GetInstance()->FindInstrument(instrumentId);
    if (descriptors == nullptr)
    {
        return;
    }
    for (const int32_t id : descriptors->GetOptimizeLoadIds())
    {
        const BaseParameter* from = FindSlotParam(*source, id);
        BaseParameter* to = FindSlotParam(*target, id);
        if (from != nullptr && to != nullptr && !from->HasPendingNotification() && from->GetValue() == to->GetValue())
        {
            to->SetPendingNotification(false);
        }
    }
    auto copyAll = [&](const std::vector<int32_t>& ids)
    {
        for (const int32_t id : ids)
        {
            const BaseParameter* from = FindSlotParam(*source, id);
            BaseParameter* to = FindSlotParam(*target, id);
            if (from != nullptr && to != nullptr)
            {
                CopyParam(*from, *to);
            }
        }
    };
    copyAll(descriptors->GetUnsavedIds());
    // A restored host state brings its own state-only values.
    if (!mStateRestoreInProgress)
    {
        copyAll(descriptors->GetStateOnlyIds());
    }
}

void BaseController::ExchangeSlotParameters(uint32_t slot)
{
    if (slot != 0)
    {
        return;
    }
    mMainSlot0.ExchangeInternalParams(mMainSlot1);
    ContainerContents::Exchange(parameters, mSecondContainer);
}

void BaseController::SetSlotActive(uint32_t slot, uint32_t instrumentId)
{
    const std::optional<uint32_t> first = GetWellKnownParamId(kSlotActiveIndex, 0);
    if (!first || slot == 0)
    {
        return;
    }
    const uint32_t active = instrumentId != 0 ? 1 : 0;
    CLog::GetInstance()->LogValues("audio_engine", CLog::eNotice, "[Controller] set param SlotActive to ", active,
                                   " on slot ", slot);
    OnEngineMessage(2, *first + slot - 1, ParamValue(static_cast<float>(active)));
}

void BaseController::BindSlotStreamsAfterExchange(uint32_t instrumentId, uint32_t slot)
{
    if (instrumentId == 0)
    {
        return;
    }
    // The preset load goes on with the rest of the exchange; only the display streams stay unbound.
    try
    {
        BindEngineStreams(instrumentId, slot);
    }
    catch (const std::exception& error)
    {
        CLog::GetInstance()->LogValues("parameters", CLog::eError, "Engine streams of slot ", slot,
                                       " not bound: ", error.what());
    }
}

void BaseController::SwapParameterBlock(uint32_t slot, int32_t exchange)
{
    const bool smooth = IsSmoothTransitionEnabled() && mProcessing.load();
    // The messages queued for slot 0 carry the values of the parameters that leave it; without an exchange they are
    // the live parameters' own and must still reach the engine.
    if (slot == 0 && exchange != 0 && mProcessDataManager != nullptr)
    {
        mProcessDataManager->ReleaseSlotQueues(0, !IsSmoothTransitionEnabled());
    }
    SlotEngineState& first = mSlotStates[0];
    SlotEngineState& second = mSlotStates[1];

    if (exchange != 0)
    {
        if (first.mInstrumentId != second.mInstrumentId)
        {
            if (mParamMappingMgr != nullptr)
            {
                mParamMappingMgr->ResetSlot(slot);
            }
            OnPartInstrumentSwapped(slot);
        }
        if (mListenerRegistry != nullptr)
        {
            mListenerRegistry->MoveSlotListeners(slot);
        }
        SwapParameterBlock(slot, true);
        ExchangeSlotParameters(slot);
        std::swap(first.mInstrumentId, second.mInstrumentId);
        std::swap(first.mEngineChangeRequested, second.mEngineChangeRequested);
        std::swap(first.mMappingExchangePending, second.mMappingExchangePending);
    }

    if (first.mEngineChangeRequested)
    {
        first.mEngineChangeRequested = false;
        if (mProcessorsManager != nullptr && slot < mProcessorsManager->GetCurrentSlots().size() &&
            slot < mProcessorsManager->GetIncomingSlots().size())
        {
            ProcessorSlot& current = mProcessorsManager->GetCurrentSlots()[slot];
            ProcessorSlot& incoming = mProcessorsManager->GetIncomingSlots()[slot];
            // An engine switched in earlier by the engine swap left the incoming entry empty: exchanging then would
            // leave the slot without engine.
            if (!smooth && HoldsEngine(incoming))
            {
                std::swap(current, incoming);
                if (incoming.handler != nullptr)
                {
                    ProcessorSlot replaced(std::move(incoming));
                    mProcessorsManager->AddToCacheOrDestroy(std::move(replaced));
                }
            }
            if (current.handler != nullptr && mProcessDataManager != nullptr && slot < ProcessDataManager::kSlotCount)
            {
                mProcessDataManager->ResizeFeedbackStreams(slot, current.handler->GetInfo()->mFeedbackStreamNumber);
                const float rate =
                    std::clamp(static_cast<float>(GetProcessSetup().sampleRate), mMinSampleRate, mMaxSampleRate);
                for (auto& stream : mProcessDataManager->GetFeedbackStreams(slot))
                {
                    if (stream != nullptr)
                    {
                        stream->SetRate(rate);
                    }
                }
                BindSlotStreamsAfterExchange(first.mInstrumentId, slot);
            }
        }
    }

    if (slot != 0)
    {
        if (mProcessDataManager != nullptr)
        {
            mProcessDataManager->ReleaseSlotQueues(slot, !IsSmoothTransitionEnabled());
        }
        SetSlotActive(slot, first.mInstrumentId);
        OnSlotActivated(slot);
    }

    if (first.mMappingExchangePending)
    {
        first.mMappingExchangePending = false;
        if (mParamMappingMgr != nullptr && slot < kMappingSlotCount)
        {
            mParamMappingMgr->ActivatePendingSlot(slot);
        }
    }
}

} // namespace Quorvel::WrapperLib
