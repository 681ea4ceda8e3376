#include "wrapperlib/src/VST3/InstrumentSlot.h"

#include "basictools/Log.h"
#include "basictools/Resources.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorsManager.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <chrono>

namespace Quorvel::WrapperLib
{

namespace
{
// Reports the elapsed milliseconds of a named measure to the controller's performance manager when it ends.
class ScopedTimer
{
public:
    ScopedTimer(std::string name, Performance::IPerformanceManager* manager)
        : mName(std::move(name)), mManager(manager), mStart(std::chrono::steady_clock::now())
    {
    }
    ~ScopedTimer()
    {
        if (mManager != nullptr)
        {
            const std::chrono::duration<float, std::milli> elapsed = std::chrono::steady_clock::now() - mStart;
            mManager->RecordValue(mName.c_str(), "ms", elapsed.count());
        }
    }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
    std::string mName;
    Performance::IPerformanceManager* mManager;
    std::chrono::steady_clock::time_point mStart;
};
} // namespace

std::string GetInstrumentName(InstrumentId id)
{
    return id == kProductInstrumentId ? "Tessaro" : std::string();
}

// --- InternalSlot ---------------------------------------------------------------------------------------------------

InternalSlot::InternalSlot(BaseController* controller, ParamListenerRegistry* registry)
    : mController(controller), mRegistry(registry)
{
}

InternalSlot::~InternalSlot()
{
    mActions.Clear();
    mUIBuilder.reset();
    DestroyInternalParams();
}

void InternalSlot::DestroyInternalParams()
{
    while (!mInternalParams.empty())
    {
        mInternalParams.pop_back();
    }
}

void InternalSlot::Clear()
{
    mActions.Clear();
    DestroyInternalParams();
}

void InternalSlot::TransferSoundEditDefinition()
{
    // The definition goes to the slot's engine processor once the processor host holds one; until then it stays.
    ProcessorsManager* host = mController != nullptr ? mController->GetProcessorsManager() : nullptr;
    if (!mActions.mSoundEditDefinition || host == nullptr)
    {
        return;
    }
    if (mSlotNumber >= host->GetSlotCount())
    {
        QLOG_ERROR("process", "invalid processor slot id");
        return;
    }
    ProcessorSlot& entry = host->GetCurrentSlots()[mSlotNumber];
    if (entry.handler != nullptr)
    {
        entry.handler->SetSoundEditDefinition(std::move(mActions.mSoundEditDefinition));
    }
}

void InternalSlot::LoadPreferences()
{
    mPreferences.Load();
}

void InternalSlot::SavePreferences()
{
    mPreferences.Save();
}

InternalParam* InternalSlot::GetInternalParam(uint32_t id)
{
    const uint32_t index = id & ~kInternalParamBit;
    return index < mInternalParams.size() ? &mInternalParams[index] : nullptr;
}

const InternalParam* InternalSlot::GetInternalParam(uint32_t id) const
{
    const uint32_t index = id & ~kInternalParamBit;
    return index < mInternalParams.size() ? &mInternalParams[index] : nullptr;
}

bool InternalSlot::ApplyForcedValues()
{
    bool changed = false;
    for (const auto& action : mActions.mLists[1])
    {
        changed = action->ApplyForcedValues() || changed;
    }
    return changed;
}

void InternalSlot::RefreshActionValues()
{
    for (const auto& action : mActions.mLists[2])
    {
        action->RefreshValues();
    }
}

bool InternalSlot::TakeUIBuilder(ISlot& other)
{
    mUIBuilder.reset();
    if (UI::UIBuilder* builder = other.GetUIBuilder(); builder != nullptr)
    {
        auto* otherSlot = dynamic_cast<InternalSlot*>(&other);
        if (otherSlot != nullptr)
        {
            mUIBuilder = std::move(otherSlot->mUIBuilder);
        }
    }
    return true;
}

std::string InternalSlot::GetUIBuilderText() const
{
    return mUIBuilder ? mUIBuilder->GetText() : std::string();
}

void InternalSlot::SetResolution(double first, double second)
{
    if (mUIBuilder)
    {
        mUIBuilder->SetResolution(first, second);
    }
}

void* InternalSlot::GetUIBuilderContext() const
{
    return mUIBuilder ? mUIBuilder->GetContext() : nullptr;
}

void InternalSlot::RegisterSampleFolders()
{
    if (mController != nullptr)
    {
        mController->RegisterSampleFolders(GetSamplesManager());
    }
}

void InternalSlot::CreateAndAddAllParams()
{
    const ScopedTimer timer("Reload params " + GetInstrumentName(mInstrumentId),
                            mController != nullptr ? mController->GetPerformanceManager() : nullptr);
    DestroyInternalParams();
    if (mInstrumentId != 0)
    {
        const ParameterDescriptors& descriptors = InstrumentParamDescArray::GetInstance()->AddInstrument(mInstrumentId);
        const auto& internals = descriptors.GetInternalDescriptors();
        mInternalParams.reserve(internals.size());
        uint32_t k = 0;
        for (const ParameterDescriptor& descriptor : internals)
        {
            const auto id = static_cast<int32_t>(kInternalParamBit + mSlotNumber * kSlotIdStride + k);
            InternalParam& param =
                mInternalParams.emplace_back(id, descriptor.mName, descriptor.mIsList, descriptor.mItemList,
                                             descriptor.mUnit, descriptor.GetDefaultFloat(), mRegistry);
            ParamValue value = descriptor.mDefaultValue;
            param.SetValue(std::move(value), 2, eNotifyNone);
            ++k;
        }
    }
    CreateVstParams();
}

void InternalSlot::CreateAndAddAllParamActions()
{
    std::error_code error;
    if (mActionsPath.empty() || !std::filesystem::exists(mActionsPath, error))
    {
        return;
    }
    BuildActionsNode(*this, mActionsPath.string(), mActions);
}

bool InternalSlot::ApplyPreferences()
{
    const ParameterDescriptors* descriptors = InstrumentParamDescArray::GetInstance()->FindInstrument(mInstrumentId);
    const uint32_t slotOffset = mSlotNumber * kSlotIdStride;

    // Finds the flagged parameter of a preference entry: skip (no name, not flagged), stop (missing) or apply.
    enum class EFound
    {
        eSkip,
        eMissing,
        eFound
    };
    auto find =
        [&](const std::string& name, uint32_t& id, const ParameterDescriptor*& descriptor, BaseParameter*& parameter)
    {
        const std::optional<int32_t> local =
            descriptors != nullptr ? descriptors->FindName(name) : std::optional<int32_t>();
        if (!local)
        {
            return EFound::eSkip;
        }
        id = static_cast<uint32_t>(*local) + slotOffset;
        descriptor = &descriptors->GetDescriptor(*local);
        if (!descriptor->HasFlag(ParamFlags::eSavedInPrefFile))
        {
            return EFound::eSkip;
        }
        if (*local < 0)
        {
            parameter = GetInternalParam(static_cast<uint32_t>(*local));
        }
        else
        {
            VstParam* vstParam = GetVstParam(*local);
            parameter = vstParam != nullptr ? static_cast<BaseParameter*>(vstParam) : nullptr;
        }
        return parameter != nullptr ? EFound::eFound : EFound::eMissing;
    };

    for (const Preferences::SFloatEntry& entry : mPreferences.GetFloatEntries())
    {
        uint32_t id = 0;
        const ParameterDescriptor* descriptor = nullptr;
        BaseParameter* parameter = nullptr;
        const EFound found = find(entry.mName, id, descriptor, parameter);
        if (found == EFound::eSkip)
        {
            continue;
        }
        if (found == EFound::eMissing)
        {
            return false;
        }
        parameter->SetValue(ParamValue(entry.mValue), 4, eNotifyNone);
        ForwardParamValue(id, *descriptor, entry.mValue);
    }
    for (const Preferences::SDataEntry& entry : mPreferences.GetDataEntries())
    {
        uint32_t id = 0;
        const ParameterDescriptor* descriptor = nullptr;
        BaseParameter* parameter = nullptr;
        const EFound found = find(entry.mName, id, descriptor, parameter);
        if (found == EFound::eSkip)
        {
            continue;
        }
        if (found == EFound::eMissing)
        {
            return false;
        }
        parameter->SetValue(ParamValue(entry.mBytes.data(), entry.mBytes.size()), 4, eNotifyNone);
        ForwardParamData(id, static_cast<uint32_t>(entry.mBytes.size()), entry.mBytes.data(), *descriptor);
    }
    return true;
}

// --- MainSlot -------------------------------------------------------------------------------------------------------

MainSlot::MainSlot(BaseController* controller, ParamListenerRegistry* registry,
                   Steinberg::Vst::ParameterContainer* container, bool secondary)
    : InternalSlot(controller, registry), mContainer(container), mSecondary(secondary)
{
    mPolyLimiters.resize(1);
}

MainSlot::~MainSlot()
{
    mEngineCache.reset();
    while (!mPolyLimiters.empty())
    {
        mPolyLimiters.pop_back();
    }
}

bool MainSlot::SetInstrument(InstrumentId id)
{
    if (id != mInstrumentId || mInternalParams.empty())
    {
        mInstrumentId = id;
        CreateAndAddAllParams();
    }
    if (mSecondary)
    {
        LoadPreferences();
        ApplyPreferences();
    }
    else
    {
        CreateAndAddAllParamActions();
    }
    return true;
}

int32_t MainSlot::GetVstParamCount() const
{
    return mContainer != nullptr ? mContainer->getParameterCount() : 0;
}

VstParam* MainSlot::GetVstParam(int32_t index)
{
    if (mContainer == nullptr || index < 0 || index >= mContainer->getParameterCount())
    {
        return nullptr;
    }
    Steinberg::Vst::Parameter* parameter = mContainer->getParameterByIndex(index);
    if (parameter == nullptr)
    {
        return nullptr;
    }
    parameter->addRef();
    auto* vstParam = dynamic_cast<VstParam*>(parameter);
    parameter->release();
    return vstParam;
}

const VstParam* MainSlot::GetVstParam(int32_t index) const
{
    return const_cast<MainSlot*>(this)->GetVstParam(index);
}

void MainSlot::CreateVstParams()
{
    if (mContainer == nullptr)
    {
        return;
    }
    mContainer->removeAll();
    if (mInstrumentId == 0)
    {
        return;
    }
    const ParameterDescriptors& descriptors = InstrumentParamDescArray::GetInstance()->AddInstrument(mInstrumentId);
    int32_t k = 0;
    for (const ParameterDescriptor& descriptor : descriptors.GetVstDescriptors())
    {
        // Hosts show the display name (the name where a descriptor has none); the name stays the key of the name table.
        const std::string& title = descriptor.mDisplayName.empty() ? descriptor.mName : descriptor.mDisplayName;
        auto* parameter = new VstParam(k, descriptor.mIsList, title, descriptor.mUnit,
                                       descriptor.mVstFlags, descriptor.GetDefaultFloat(), descriptor.mItemList,
                                       Steinberg::Vst::kRootUnitId, descriptor.mValueMapping, mRegistry);
        mContainer->addParameter(parameter);
        ++k;
    }
}

intptr_t MainSlot::BuildGui(juce::Component* view, int32_t skip, unsigned char caseCheck, double x, double y)
{
    if (skip != 0 || mController == nullptr)
    {
        return 0;
    }
    mUIBuilder = mController->CreateUIBuilder(0, mInstrumentId, view, x, y);
    if (!mUIBuilder)
    {
        return 0;
    }
    const bool standalone = mController->GetWrapperName() == "Standalone Quorvel";
    mUIBuilder->SetPerformanceManager(mController->GetPerformanceManager());
    mUIBuilder->SetHostInfo(standalone, mController->GetHostType(),
                            mController->GetNKSHostNotifier().IsNKSHostDetected());
    mUIBuilder->SetOptions(static_cast<uint32_t>(caseCheck) * 4u + 2u);
    mUIBuilder->SetSamplesManager(GetSamplesManager());
    return mUIBuilder->BuildUI(mGuiFile, std::string(), std::string(), true, 0);
}

void MainSlot::SetResolution(double first, double second)
{
    if (mUIBuilder)
    {
        const intptr_t answer = mUIBuilder->SetResolution(first, second);
        if (mController != nullptr)
        {
            mController->OnResolutionChanged(first, answer);
        }
    }
}

void MainSlot::ForwardParamValue(uint32_t id, const ParameterDescriptor& descriptor, float value)
{
    if (mController != nullptr)
    {
        mController->ForwardParamValue(id, descriptor, value);
    }
}

void MainSlot::ForwardParamData(uint32_t id, uint32_t size, const void* data, const ParameterDescriptor& descriptor)
{
    if (mController != nullptr)
    {
        mController->ForwardParamData(id, size, data, descriptor);
    }
}

void MainSlot::SetPolyLimiter(uint32_t processorSlotId, std::unique_ptr<PolyLimiter> limiter)
{
    if (processorSlotId < mPolyLimiters.size())
    {
        mPolyLimiters[processorSlotId] = std::move(limiter);
    }
}

void* MainSlot::GetControllerHook()
{
    return mController != nullptr ? mController->GetControllerHook() : nullptr;
}

} // namespace Quorvel::WrapperLib
