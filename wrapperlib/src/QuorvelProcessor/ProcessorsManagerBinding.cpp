// Binding the instrument's parameters to the engine parameters of a new slot processor, the engine-value lists and
// the warm-up block.
#include "basictools/Log.h"
#include "processorsdk/tools/ISoundEditParameter.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorsManager.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <thread>

namespace Quorvel::WrapperLib
{

namespace
{
constexpr const char* kPresetLoadingName = "PresetLoading";
constexpr const char* kAllSoundsOffName = "VST3_CtrlAllSoundsOff";
constexpr uint64_t kFeedbackAlwaysMask =
    ParamFlags::eSavedInState | ParamFlags::eSavedInPreset | ParamFlags::eSavedInPrefFile;

SlotData MakeBindingSlotData(const IParametersModifier* modifier, const SlotBindingContext& context)
{
    SlotData data;
    data.mSlot = context.slot;
    data.mSlotInfo = context.slotInfo;
    data.mDescriptors = modifier != nullptr ? &modifier->GetDescriptorView() : nullptr;
    data.mSlotId = static_cast<int32_t>(context.slotIndex);
    data.mPart = context.part;
    return data;
}

// The parameter object behind a local id of the slot (null without a slot object).
const BaseParameter* FindSlotParameter(const SlotBindingContext& context, int32_t localId)
{
    if (context.slot == nullptr)
    {
        return nullptr;
    }
    if (localId < 0)
    {
        return context.slot->GetInternalParam(static_cast<uint32_t>(localId));
    }
    return context.slot->GetVstParam(localId);
}

const ParamValue& CurrentValue(const SlotBindingContext& context, int32_t localId,
                               const ParameterDescriptor& descriptor)
{
    const BaseParameter* parameter = FindSlotParameter(context, localId);
    return parameter != nullptr ? parameter->GetValue() : descriptor.mDefaultValue;
}

// A parameter is modified while its value differs from the descriptor's default.
bool IsModified(const SlotBindingContext& context, int32_t localId, const ParameterDescriptor& descriptor)
{
    const BaseParameter* parameter = FindSlotParameter(context, localId);
    return parameter != nullptr && parameter->GetValue() != descriptor.mDefaultValue;
}
} // namespace

// --- One parameter --------------------------------------------------------------------------------------------------

bool ProcessorsManager::InitBindingParamId(ProcessorSlot& entry, uint32_t paramId, uint32_t slotIndex,
                                           int32_t descriptorIndex, const ParameterDescriptor& descriptor,
                                           ParameterDescriptors& descriptors, const SlotBindingContext& context)
{
    if (slotIndex >= mCurrentSlots.size())
    {
        QLOG_ERROR("parameters", "InitBindingParamId: slot id out of range: ", slotIndex);
        return false;
    }
    if (entry.handler == nullptr || descriptor.mProcessorInstanceId != entry.processorId)
    {
        return true;
    }
    if (descriptor.mEngineTarget == eEngineNone)
    {
        return true;
    }
    if (descriptor.mProcessorParamName.empty())
    {
        QLOG_ERROR("parameters", "the parameter ", descriptor.mName,
                   " did not provide processor_paramname informations and can't be connected");
        return true;
    }
    if (descriptor.mProcessorParamName == kPresetLoadingName)
    {
        descriptors.SetShouldBeSentToEngine(descriptorIndex, false);
        return true;
    }
    ProcessorHandler& handler = *entry.handler;
    const auto& names = handler.GetNameTable();
    std::optional<int32_t> preProcessorId;
    int32_t engineId = -1;
    if (descriptor.mEngineTarget == eEnginePreProcessor)
    {
        if (slotIndex != 0 || mPreProcessorHandler == nullptr)
        {
            QLOG_ERROR("internal", "could not set bindinginfo of the descriptor ", descriptor.mName);
            return false;
        }
        const auto& preNames = mPreProcessorHandler->GetNameTable();
        const auto found = preNames.find(descriptor.mProcessorParamName);
        if (found == preNames.end())
        {
            return ReportUnboundParameter(descriptors, descriptorIndex, descriptor, handler);
        }
        engineId = static_cast<int32_t>(found->second);
    }
    else
    {
        const auto found = names.find(descriptor.mProcessorParamName);
        if (found == names.end())
        {
            return ReportUnboundParameter(descriptors, descriptorIndex, descriptor, handler);
        }
        engineId = static_cast<int32_t>(found->second);
        if (descriptor.mEngineTarget == eEngineShared && slotIndex == 0 && mPreProcessorHandler != nullptr)
        {
            const auto& preNames = mPreProcessorHandler->GetNameTable();
            const auto pre = preNames.find(descriptor.mProcessorParamName);
            if (pre == preNames.end())
            {
                return ReportUnboundParameter(descriptors, descriptorIndex, descriptor, handler);
            }
            preProcessorId = static_cast<int32_t>(pre->second);
            mPreProcessorHandler->SetLinkedParamId(pre->second, static_cast<uint32_t>(engineId));
        }
    }
    if (!descriptors.SetDescriptorProcessorBinding(descriptorIndex, preProcessorId, engineId))
    {
        QLOG_ERROR("internal", "could not set bindinginfo of the descriptor ", descriptor.mName);
        return false;
    }
    if (descriptor.mSendToPreProDuringTransition)
    {
        handler.AddSendDuringTransitionParam(
            static_cast<uint32_t>(preProcessorId.has_value() ? *preProcessorId : engineId));
    }
    if (descriptor.mTriggerTransition)
    {
        handler.AddTransitionTriggerParam(static_cast<uint32_t>(engineId));
        if (preProcessorId)
        {
            handler.AddTransitionTriggerParam(static_cast<uint32_t>(*preProcessorId));
        }
    }
    if (descriptor.HasFlag(ParamFlags::eIgnoreOnLoad))
    {
        return true;
    }
    // The descriptor now carries the binding: send the parameter's current value.
    if (!descriptor.mDefaultValue.IsData())
    {
        return SendFloatAtBinding(entry, paramId, descriptor, context);
    }
    return SendDataAtBinding(entry, paramId, descriptor, context);
}

bool ProcessorsManager::SendFloatAtBinding(ProcessorSlot& entry, uint32_t paramId,
                                           const ParameterDescriptor& descriptor, const SlotBindingContext& context)
{
    float value = descriptor.mDefaultValue.GetFloat();
    if (mParametersModifier != nullptr)
    {
        const std::optional<float> current =
            mParametersModifier->GetSlotParamFloat(paramId, MakeBindingSlotData(mParametersModifier, context));
        if (!current)
        {
            return false;
        }
        value = *current;
    }
    ProcessorHandler& creator = descriptor.mEngineTarget == eEnginePreProcessor && mPreProcessorHandler != nullptr
                                    ? *mPreProcessorHandler
                                    : *entry.handler;
    Processor::ParamChange packet;
    const bool ok = creator.CreateParameterPacket(descriptor, packet, value) &&
                    entry.handler->SetParameterValue(descriptor, packet.mValue);
    if (!ok)
    {
        QLOG_WARNING("parameters", "set parameter failed for param ", descriptor.mName, " param id ", paramId);
        return false;
    }
    return true;
}

bool ProcessorsManager::SendDataAtBinding(ProcessorSlot& entry, uint32_t paramId, const ParameterDescriptor& descriptor,
                                          const SlotBindingContext& context)
{
    if (descriptor.mEngineTarget == eEnginePreProcessor)
    {
        return true;
    }
    const int32_t localId = static_cast<int32_t>(paramId - context.slotIndex * kSlotIdStride);
    const ParamValue& value = CurrentValue(context, localId, descriptor);
    auto size = static_cast<uint32_t>(value.GetSize());
    bool ok =
        entry.handler->SetParameterData(static_cast<uint32_t>(descriptor.mProcessorParamId), value.GetBytes(), &size);
    if (ok && descriptor.mEngineTarget == eEngineShared && descriptor.mHasPreProcessorParamId)
    {
        size = static_cast<uint32_t>(value.GetSize());
        ok = entry.handler->SetParameterData(static_cast<uint32_t>(descriptor.mPreProcessorParamId), value.GetBytes(),
                                             &size);
    }
    if (!ok)
    {
        QLOG_WARNING("parameters", "set parameter data failed for param ", descriptor.mName, " param id ", paramId);
        return false;
    }
    return true;
}

bool ProcessorsManager::ReportUnboundParameter(ParameterDescriptors& descriptors, int32_t descriptorIndex,
                                               const ParameterDescriptor& descriptor, ProcessorHandler& handler)
{
    const bool sharedWithBoth = descriptor.mHasPreProcessorParamId && descriptor.mProcessorParamId != -1;
    if (descriptor.mEngineTarget != eEngineShared || sharedWithBoth)
    {
        const int32_t first = descriptors.GetFirstMIDIHelper();
        const bool isHelper = descriptorIndex >= 0 && first >= 0 && descriptorIndex >= first &&
                              descriptorIndex < first + 16 * ParameterDescriptors::kMidiHelpersPerChannel;
        if (isHelper)
        {
            descriptors.SetShouldBeSentToEngine(descriptorIndex, false);
            return true;
        }
        QLOG_ERROR("parameters", "param `", descriptor.mProcessorParamName, "` not found in the engine `",
                   handler.GetName(), "`. Meaning VST not recognized");
        return false;
    }
    const std::string preId =
        descriptor.mHasPreProcessorParamId ? std::to_string(descriptor.mPreProcessorParamId) : std::string("nullop");
    QLOG_ERROR("parameters", "param `", descriptor.mProcessorParamName, "` with flag `", "SharedByPreAndProcessor",
               "` not found in the engine `", handler.GetName(), "`. PreProcessorParamId is: `", preId,
               "`. ProcessorParamId is: `", descriptor.mProcessorParamId, "`");
    return false;
}

// --- All parameters of a slot ---------------------------------------------------------------------------------------

bool ProcessorsManager::BindSlotParameters(ProcessorSlot& entry, const SlotBindingContext& context)
{
    if (!entry.needsBinding)
    {
        return true;
    }
    entry.needsBinding = false;
    ParameterDescriptors* descriptors = InstrumentParamDescArray::GetInstance()->FindInstrument(context.instrumentId);
    if (descriptors == nullptr)
    {
        return true;
    }
    bool result = true;
    const uint32_t base = context.slotIndex * kSlotIdStride;
    const size_t internalCount = descriptors->GetInternalCount();
    for (size_t i = 0; i < internalCount; ++i)
    {
        const auto index = static_cast<uint32_t>(i);
        const auto local = static_cast<int32_t>(kInternalBit | index);
        const ParameterDescriptor& descriptor = descriptors->GetDescriptor(local);
        result = InitBindingParamId(entry, base + kInternalBit + index, context.slotIndex, local, descriptor,
                                    *descriptors, context) &&
                 result;
    }
    const size_t hostCount = descriptors->GetVstCount();
    for (size_t i = 0; i < hostCount; ++i)
    {
        const auto index = static_cast<int32_t>(i);
        const ParameterDescriptor& descriptor = descriptors->GetDescriptor(index);
        result = InitBindingParamId(entry, base + static_cast<uint32_t>(index), context.slotIndex, index, descriptor,
                                    *descriptors, context) &&
                 result;
    }
    return result;
}

// --- A new slot processor -------------------------------------------------------------------------------------------

void ProcessorsManager::RebuildFeedbackLists(ProcessorSlot& entry, const SlotBindingContext& context)
{
    const uint32_t slot = context.slotIndex;
    if (slot >= mFeedbackBack.size() || mFeedbackBack[slot].processorId == entry.processorId)
    {
        return;
    }
    const size_t words = std::min<size_t>(mCurrentSlots.size(), kMaxSlots);
    for (size_t i = 0; i < words; ++i)
    {
        uint32_t expected = 0;
        while (!mFeedbackStates[i].compare_exchange_strong(expected, 1))
        {
            expected = 0;
            std::this_thread::yield();
        }
    }
    FeedbackRecord& front = mFeedbackFront[slot];
    front.always.clear();
    front.displayOnly.clear();
    front.processorId = entry.processorId;
    if (const ParameterDescriptors* descriptors =
            InstrumentParamDescArray::GetInstance()->FindInstrument(context.instrumentId))
    {
        for (const auto& [index, descriptor] : descriptors->GetEngineListeners())
        {
            if (descriptor == nullptr || descriptor->mProcessorParamName.empty() || descriptor->mProcessorParamId <= 0)
            {
                continue;
            }
            FeedbackEntry item;
            item.paramIndex = static_cast<uint32_t>(index);
            item.engineId = static_cast<uint32_t>(descriptor->mProcessorParamId);
            item.value = CurrentValue(context, index, *descriptor);
            const auto& linked = entry.handler->GetLinkedParamIds();
            const auto counterpart = linked.find(item.engineId);
            item.counterpartId = counterpart != linked.end() ? counterpart->second : 0;
            if ((descriptor->mFlags & kFeedbackAlwaysMask) != 0)
            {
                front.always.push_back(std::move(item));
            }
            else
            {
                front.displayOnly.push_back(std::move(item));
            }
        }
    }
    FeedbackRecord& back = mFeedbackBack[slot];
    back.always = front.always;
    back.displayOnly = front.displayOnly;
    back.processorId = entry.processorId;
    for (size_t i = 0; i < words; ++i)
    {
        mFeedbackStates[i].exchange(0);
    }
}

bool ProcessorsManager::BindSlotProcessor(ProcessorSlot& entry, uint32_t transferSelector,
                                          const SlotBindingContext& context, const BindingNotification* notification)
{
    if (entry.handler == nullptr)
    {
        return true;
    }
    ProcessorHandler& handler = *entry.handler;
    const uint32_t slot = context.slotIndex;
    ParameterDescriptors* descriptors = InstrumentParamDescArray::GetInstance()->FindInstrument(context.instrumentId);
    const auto& names = handler.GetNameTable();

    // Preset-loading pulse: the engine learns that a whole set of values follows.
    std::optional<ParameterDescriptor> presetLoading;
    if (slot <= 2 && descriptors != nullptr)
    {
        if (const auto id = descriptors->FindName(kPresetLoadingName))
        {
            const ParameterDescriptor& original = descriptors->GetDescriptor(*id);
            const auto engine = names.find(original.mProcessorParamName);
            const std::optional<uint32_t> pre = handler.FindParamIdByName(original.mProcessorParamName);
            if (engine != names.end() || pre)
            {
                presetLoading.emplace(original);
                if (engine != names.end())
                {
                    presetLoading->mProcessorParamId = static_cast<int32_t>(engine->second);
                    presetLoading->mHasPreProcessorParamId = pre.has_value();
                    presetLoading->mPreProcessorParamId = pre ? static_cast<int32_t>(*pre) : -1;
                    presetLoading->mEngineTarget = pre ? eEngineShared : eEngineProcessor;
                }
                else
                {
                    presetLoading->mProcessorParamId = static_cast<int32_t>(*pre);
                    presetLoading->mEngineTarget = eEnginePreProcessor;
                }
                handler.SetParameterValue(*presetLoading, 1.0f);
            }
        }
    }

    // All-sounds-off pulse.
    bool result = true;
    if (descriptors != nullptr)
    {
        if (const auto id = descriptors->FindName(kAllSoundsOffName))
        {
            ParameterDescriptor* descriptor = descriptors->GetMutableDescriptor(*id);
            const auto engine = descriptor != nullptr ? names.find(descriptor->mProcessorParamName) : names.end();
            if (descriptor != nullptr && engine != names.end())
            {
                if (!(descriptor->mProcessorParamId >= 0 && descriptor->mHasPreProcessorParamId))
                {
                    const std::optional<uint32_t> pre = handler.FindParamIdByName(descriptor->mProcessorParamName);
                    result = descriptors->SetDescriptorProcessorBinding(
                                 *id, pre ? std::optional<int32_t>(static_cast<int32_t>(*pre)) : std::nullopt,
                                 static_cast<int32_t>(engine->second)) &&
                             result;
                }
                handler.SetParameterValue(*descriptor, 1.0f);
                handler.SetParameterValue(*descriptor, 0.0f);
            }
        }
    }

    result = BindSlotParameters(entry, context) && result;
    RebuildFeedbackLists(entry, context);
    if (notification != nullptr && *notification)
    {
        (*notification)();
    }

    // The values of the transfer lists, then sent in collection order (data first).
    struct SData
    {
        uint32_t id;
        const ParamValue* value;
    };
    std::vector<std::pair<const ParameterDescriptor*, float>> floats;
    std::vector<SData> datas;
    if (descriptors != nullptr)
    {
        auto lists = [&](ParameterDescriptors::EKind kind) -> const std::vector<ParameterDescriptors::IdDescriptor>&
        {
            const ParameterDescriptors::SKindLists& kindLists = descriptors->GetKindLists(kind);
            return transferSelector == 0 ? kindLists.mState : kindLists.mPreset;
        };
        auto wanted = [&](int32_t localId, const ParameterDescriptor& descriptor)
        {
            return descriptor.mProcessorInstanceId == entry.processorId && descriptor.mProcessorParamId >= 0 &&
                   descriptor.mEngineTarget != eEngineNone &&
                   (!descriptor.HasFlag(ParamFlags::eOptimizeLoad) || mTransitionKind != 0 ||
                    IsModified(context, localId, descriptor));
        };
        for (auto kind : {ParameterDescriptors::eKindInternalFloat, ParameterDescriptors::eKindHost})
        {
            for (const auto& [localId, descriptor] : lists(kind))
            {
                if (descriptor == nullptr || !wanted(localId, *descriptor))
                {
                    continue;
                }
                float value = CurrentValue(context, localId, *descriptor).GetFloat();
                ProcessorHandler::ScaleParamValueForEngine(handler, *descriptor, &value);
                floats.emplace_back(descriptor, value);
            }
        }
        for (const auto& [localId, descriptor] : lists(ParameterDescriptors::eKindInternalData))
        {
            if (descriptor != nullptr && wanted(localId, *descriptor))
            {
                datas.push_back({static_cast<uint32_t>(descriptor->mProcessorParamId),
                                 &CurrentValue(context, localId, *descriptor)});
            }
        }
    }
    // Last, the values the controller lists for the slot, by the descriptor of each id.
    if (mParametersModifier != nullptr)
    {
        const InstrumentParamDescProxy& view = mParametersModifier->GetDescriptorView();
        for (const auto& [id, normalized] : mParametersModifier->GetSlotBindingValues(slot))
        {
            const uint32_t owner = GetSlotOfParamId(id);
            if (owner >= static_cast<uint32_t>(view.GetSlotCount()))
            {
                QLOG_ERROR("internal", "out of range param id ", id, ". Deduced slot id :", owner);
            }
            const ParameterDescriptor& descriptor =
                owner >= static_cast<uint32_t>(view.GetSlotCount())
                    ? view.GetDefaultDescriptor()
                    : view.GetDescriptor(context.instrumentId, static_cast<int32_t>(id - owner * kSlotIdStride));
            // Not transmitted, or bound to no engine parameter: nothing to send.
            if (descriptor.mEngineTarget == eEngineNone || descriptor.mProcessorParamId < 0)
            {
                continue;
            }
            float value = normalized;
            ProcessorHandler::ScaleParamValueForEngine(handler, descriptor, &value);
            floats.emplace_back(&descriptor, value);
        }
    }
    for (const SData& data : datas)
    {
        auto size = static_cast<uint32_t>(data.value->GetSize());
        handler.SetParameterData(data.id, data.value->GetBytes(), &size);
    }
    for (const auto& [descriptor, value] : floats)
    {
        handler.SetParameterValue(*descriptor, value);
    }
    if (notification != nullptr && *notification)
    {
        (*notification)();
    }
    if (presetLoading)
    {
        handler.SetParameterValue(*presetLoading, 0.0f);
    }
    handler.Reset();
    if (result)
    {
        QLOG_NOTICE("parameters", "[XML] Binding between vst3 and engine parameters OK");
    }
    else
    {
        QLOG_ERROR("parameters", "[XML] Binding between vst3 and engine parameters FAILED for slot ", slot);
    }
    if (handler.IsInitialized())
    {
        RunWarmUpBlock(handler);
    }
    if (Processor::IProcessor* processor = handler.GetProcessor(); processor != nullptr)
    {
        if (auto* provider = dynamic_cast<Processor::ISoundEditParameterProvider*>(processor))
        {
            if (Processor::ISoundEditParameter* edit = provider->GetSoundEditParameters())
            {
                edit->OnBindingsReady();
            }
        }
    }
    return result;
}

void ProcessorsManager::RunWarmUpBlock(ProcessorHandler& handler)
{
    const Processor::Info_V6& info = *handler.GetInfo();
    const uint32_t frames = std::max<uint32_t>(info.mBlockSize, 1);
    const uint32_t counts[3] = {info.mInputNumber, info.mOutputNumber, info.mSideChainNumber};
    for (int k = 0; k < 3; ++k)
    {
        mWarmUpBuffers[k].assign(counts[k], std::vector<float>(frames, 0.0f));
        mWarmUpPointers[k].resize(counts[k]);
        for (uint32_t c = 0; c < counts[k]; ++c)
        {
            mWarmUpPointers[k][c] = mWarmUpBuffers[k][c].data();
        }
    }
    Processor::EngineProcessData data;
    data.mInputs = counts[0] > 0 ? mWarmUpPointers[0].data() : nullptr;
    data.mNumInputs = counts[0];
    data.mOutputs = counts[1] > 0 ? mWarmUpPointers[1].data() : nullptr;
    data.mNumOutputs = counts[1];
    data.mSideChain = counts[2] > 0 ? mWarmUpPointers[2].data() : nullptr;
    data.mSideChainCount = counts[2];
    data.mNumFrames = frames;
    data.mSampleRate = data.mSampleRateV3 = mSampleRate;
    data.mTempo = data.mTempoV3 = 120.0f;
    if (Processor::IProcessor* processor = handler.GetProcessor(); processor != nullptr)
    {
        processor->Process(&data);
    }
}

} // namespace Quorvel::WrapperLib
