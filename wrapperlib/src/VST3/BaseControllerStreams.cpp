// The "stream" data parameters of an instrument: each one carries the address of the display queue of its slot that
// its stream number selects, so that the editor's display widgets can read the engine's feedback samples.
#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "wrapperlib/src/QuorvelProcessor/FeedbackStream.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataManager.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace Quorvel::WrapperLib
{

namespace
{
// The stream parameters' local ids in ascending unsigned order: host parameters first, then internal ones.
std::vector<uint32_t> StreamIdsInOrder(const ParameterDescriptors& descriptors)
{
    std::vector<uint32_t> ids;
    ids.reserve(descriptors.GetStreamIds().size());
    for (const int32_t id : descriptors.GetStreamIds())
    {
        ids.push_back(static_cast<uint32_t>(id));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

uint32_t QualifiedId(uint32_t localId, uint32_t slot)
{
    const uint32_t index = localId & ~kInternalParamBit;
    return (index + slot * kSlotIdStride) | (localId & kInternalParamBit);
}

// A data value of 8 bytes holding a queue address (null to unbind).
ParamValue AddressValue(const FeedbackStream* queue)
{
    const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(queue));
    return ParamValue(&address, sizeof(address));
}
} // namespace

void BaseController::BindEngineStreams(uint32_t instrumentId, uint32_t slot)
{
    const ParameterDescriptors& descriptors =
        InstrumentParamDescArray::GetInstance()->GetInstrumentDescriptors(instrumentId);
    std::set<int32_t> streamNumbers;
    for (const uint32_t localId : StreamIdsInOrder(descriptors))
    {
        const ParameterDescriptor& descriptor = descriptors.GetDescriptor(static_cast<int32_t>(localId));
        if (!streamNumbers.insert(descriptor.mStreamIndex).second)
        {
            QUORVEL_THROW("Multiple streams define the same id for their \"stream\" attribute.");
        }
        const bool internal = (localId & kInternalParamBit) != 0;
        if (InstrumentParamDescProxy::IsIndexOutOfRange(instrumentId, localId & ~kInternalParamBit, !internal))
        {
            CLog::GetInstance()->LogValues("parameters", CLog::eError, "Can't send engine value to controller: param ",
                                           localId, " doesn't exist in slot ", slot);
            return;
        }
        if (mProcessDataManager == nullptr || slot >= ProcessDataManager::kSlotCount || descriptor.mStreamIndex < 0)
        {
            continue;
        }
        const auto& queues = mProcessDataManager->GetFeedbackStreams(slot);
        const auto number = static_cast<size_t>(descriptor.mStreamIndex);
        if (number >= queues.size() || queues[number] == nullptr)
        {
            continue;
        }
        const uint32_t id = QualifiedId(localId, slot);
        ParamValue address = AddressValue(queues[number].get());
        // The parameter holds the address before the change is applied, so that binding is not an edit of the user
        // (no undo record) while the listeners are still told. Storage smaller than an address is not written here;
        // the change path checks the value against the descriptor.
        BaseParameter* parameter = FindBaseParameter(id);
        if (parameter != nullptr && parameter->GetValue().IsData() &&
            parameter->GetValue().GetSize() >= address.GetSize())
        {
            parameter->SetValue(ParamValue(address), 3, eNotifyNone);
        }
        OnEngineMessage(3, id, address);
    }
}

void BaseController::UnbindEngineStreams(uint32_t instrumentId, uint32_t slot)
{
    const ParameterDescriptors* descriptors = InstrumentParamDescArray::GetInstance()->FindInstrument(instrumentId);
    if (descriptors == nullptr)
    {
        return;
    }
    const ParamValue null = AddressValue(nullptr);
    for (const uint32_t localId : StreamIdsInOrder(*descriptors))
    {
        const bool internal = (localId & kInternalParamBit) != 0;
        if (InstrumentParamDescProxy::IsIndexOutOfRange(instrumentId, localId & ~kInternalParamBit, !internal))
        {
            continue;
        }
        OnEngineMessage(3, QualifiedId(localId, slot), null);
    }
}

std::vector<std::pair<uint32_t, uint32_t>> BaseController::GetStreamBindingSlots() const
{
    std::vector<std::pair<uint32_t, uint32_t>> slots;
    // Without an instrument a slot has no stream parameters (and no descriptors to look them up in).
    if (mSlotStates[0].mInstrumentId != 0)
    {
        slots.emplace_back(0, mSlotStates[0].mInstrumentId);
    }
    if (mProcessorsManager == nullptr)
    {
        return slots;
    }
    const auto tableSize = static_cast<uint32_t>(mProcessorsManager->GetCurrentSlots().size());
    for (uint32_t slot = 1; slot < tableSize && slot < GetPartCount() && slot < mSlotStates.size(); ++slot)
    {
        if (mSlotStates[slot].mInstrumentId != 0)
        {
            slots.emplace_back(slot, mSlotStates[slot].mInstrumentId);
        }
    }
    return slots;
}

} // namespace Quorvel::WrapperLib
