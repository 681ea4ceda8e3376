#pragma once

#include "jucequorvellib/src/DeclarativeUI/UIBuilder.h"
#include "basictools/params/BaseParameter.h"
#include "basictools/params/ParameterDescriptors.h"
#include "wrapperlib/src/Params/Preferences.h"
#include "wrapperlib/src/Params/VstParam.h"
#include "wrapperlib/src/actions/Actions.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Steinberg::Vst
{
class ParameterContainer;
} // namespace Steinberg::Vst

namespace juce
{
class Component;
} // namespace juce

namespace Quorvel::WrapperLib
{

class BaseController;
using InstrumentId = uint32_t;

// Number of instrument names (indexes 0 to 110); ids from 111 up have an empty name.
constexpr uint32_t kInstrumentNameCount = 111;
// The display name of an instrument id (this product's table knows its own instrument only).
std::string GetInstrumentName(InstrumentId id);

// One instrument part of the controller: the instrument it plays, its internal parameters, its host parameters, its
// preferences, its parameter actions and its editor builder. Message thread only.
class ISlot
{
public:
    using FloatPreferences = std::vector<Preferences::SFloatEntry>;
    using DataPreferences = std::vector<Preferences::SDataEntry>;

    virtual ~ISlot() = default;

    virtual bool SetInstrument(InstrumentId id) = 0;
    virtual void Clear() = 0;
    virtual void OnInstrumentHook() = 0;
    virtual void OnParamsHook() = 0;
    virtual void TransferSoundEditDefinition() = 0;
    virtual InstrumentId GetInstrumentId() const = 0;
    virtual void LoadPreferences() = 0;
    virtual bool ApplyPreferences() = 0;
    virtual void SavePreferences() = 0;
    virtual FloatPreferences GetFloatPreferences() const = 0;
    virtual DataPreferences GetDataPreferences() const = 0;
    virtual void SetFloatPreference(const std::string& name, float value) = 0;
    virtual void SetDataPreference(const std::string& name, const void* data, size_t size) = 0;
    virtual bool GetGuiPreference(const std::string& name, float& value) const = 0;
    virtual void SetGuiPreference(const std::string& name, float value) = 0;
    virtual bool GetGuiStringPreference(const std::string& name, std::string& value) const = 0;
    virtual void SetGuiStringPreference(const std::string& name, const std::string& value) = 0;
    virtual size_t GetInternalParamCount() const = 0;
    virtual InternalParam* GetInternalParam(uint32_t id) = 0;
    virtual const InternalParam* GetInternalParam(uint32_t id) const = 0;
    virtual int32_t GetVstParamCount() const = 0;
    virtual VstParam* GetVstParam(int32_t index) = 0;
    virtual const VstParam* GetVstParam(int32_t index) const = 0;
    virtual std::pair<size_t, InternalParam*> GetInternalParams() = 0;
    virtual SamplesManager* GetSamplesManager() = 0;
    virtual const SamplesManager* GetSamplesManager() const = 0;
    virtual bool ApplyForcedValues() = 0;
    virtual void RefreshActionValues() = 0;
    virtual intptr_t BuildGui(juce::Component* view, int32_t skip, unsigned char caseCheck, double x, double y) = 0;
    virtual void ReleaseUIBuilder() = 0;
    virtual bool TakeUIBuilder(ISlot& other) = 0;
    virtual std::string GetUIBuilderText() const = 0;
    virtual void SetResolution(double first, double second) = 0;
    virtual void OnEditorHook() {}
    virtual void OnEditorClosedHook() {}
    virtual void* GetUIBuilderContext() const = 0;
    virtual std::pair<void*, void*> GetFirstPair() const { return {}; }
    virtual std::pair<void*, void*> GetSecondPair() const { return {}; }
    virtual std::pair<void*, void*> GetThirdPair() const { return {}; }
    virtual void CreateVstParams() = 0;
    virtual void ForwardParamValue(uint32_t id, const ParameterDescriptor& descriptor, float value) = 0;
    virtual void ForwardParamData(uint32_t id, uint32_t size, const void* data,
                                  const ParameterDescriptor& descriptor) = 0;
    virtual void SetEngineCache(std::unique_ptr<EngineCache> cache) = 0;
    virtual void SetPolyLimiter(uint32_t processorSlotId, std::unique_ptr<PolyLimiter> limiter) = 0;
    virtual void RegisterSampleFolders() = 0;
    virtual BaseController* GetController() const = 0;

    // The UI builder (null without one).
    virtual UI::UIBuilder* GetUIBuilder() const = 0;
    // The owner of `uiBuilder` becomes this slot (the controller's factory creates it).
    virtual void SetUIBuilder(std::unique_ptr<UI::UIBuilder> uiBuilder) = 0;
    virtual Preferences& GetPreferences() = 0;
    virtual uint32_t GetSlotNumber() const = 0;
};

// Everything of a slot but its host parameters and its editor.
class InternalSlot : public ISlot, public ActionFileParsingHelper
{
public:
    InternalSlot(BaseController* controller, ParamListenerRegistry* registry);
    ~InternalSlot() override;
    InternalSlot(const InternalSlot&) = delete;
    InternalSlot& operator=(const InternalSlot&) = delete;

    void Clear() override;
    void TransferSoundEditDefinition() override;
    InstrumentId GetInstrumentId() const override { return mInstrumentId; }
    void LoadPreferences() override;
    bool ApplyPreferences() override;
    void SavePreferences() override;
    FloatPreferences GetFloatPreferences() const override { return mPreferences.GetFloatEntries(); }
    DataPreferences GetDataPreferences() const override { return mPreferences.GetDataEntries(); }
    void SetFloatPreference(const std::string& name, float value) override { mPreferences.SetFloat(name, value); }
    void SetDataPreference(const std::string& name, const void* data, size_t size) override
    {
        mPreferences.SetData(name, data, size);
    }
    bool GetGuiPreference(const std::string& name, float& value) const override
    {
        return mPreferences.GetGuiValue(name, value);
    }
    void SetGuiPreference(const std::string& name, float value) override { mPreferences.SetGuiValue(name, value); }
    bool GetGuiStringPreference(const std::string& name, std::string& value) const override
    {
        return mPreferences.GetGuiString(name, value);
    }
    void SetGuiStringPreference(const std::string& name, const std::string& value) override
    {
        mPreferences.SetGuiString(name, value);
    }
    size_t GetInternalParamCount() const override { return mInternalParams.size(); }
    InternalParam* GetInternalParam(uint32_t id) override;
    const InternalParam* GetInternalParam(uint32_t id) const override;
    std::pair<size_t, InternalParam*> GetInternalParams() override
    {
        return {mInternalParams.size(), mInternalParams.empty() ? nullptr : mInternalParams.data()};
    }
    SamplesManager* GetSamplesManager() override { return mActions.mSamplesManager.get(); }
    const SamplesManager* GetSamplesManager() const override { return mActions.mSamplesManager.get(); }
    bool ApplyForcedValues() override;
    void RefreshActionValues() override;
    void ReleaseUIBuilder() override { mUIBuilder.reset(); }
    bool TakeUIBuilder(ISlot& other) override;
    std::string GetUIBuilderText() const override;
    void SetResolution(double first, double second) override;
    void* GetUIBuilderContext() const override;
    void ForwardParamValue(uint32_t, const ParameterDescriptor&, float) override {}
    void ForwardParamData(uint32_t, uint32_t, const void*, const ParameterDescriptor&) override {}
    void SetEngineCache(std::unique_ptr<EngineCache>) override {}
    void SetPolyLimiter(uint32_t, std::unique_ptr<PolyLimiter>) override {}
    void RegisterSampleFolders() override;
    BaseController* GetController() const override { return mController; }
    UI::UIBuilder* GetUIBuilder() const override { return mUIBuilder.get(); }
    void SetUIBuilder(std::unique_ptr<UI::UIBuilder> uiBuilder) override { mUIBuilder = std::move(uiBuilder); }
    Preferences& GetPreferences() override { return mPreferences; }
    uint32_t GetSlotNumber() const override { return mSlotNumber; }

    // Rebuilds every parameter of the slot (internal ones, then the host ones).
    void CreateAndAddAllParams();
    // Builds the parameter actions from the slot's actions file.
    void CreateAndAddAllParamActions();

    void SetActionsPath(const std::filesystem::path& path) { mActionsPath = path; }
    const std::filesystem::path& GetActionsPath() const { return mActionsPath; }
    // Copies another slot's internal parameters (values included) into this slot.
    void CopyInternalParamsFrom(const InternalSlot& other) { mInternalParams = other.mInternalParams; }
    // Exchanges the internal parameters (values included) and the instrument they belong to with another slot.
    void ExchangeInternalParams(InternalSlot& other)
    {
        mInternalParams.swap(other.mInternalParams);
        std::swap(mInstrumentId, other.mInstrumentId);
    }
    Actions& GetActions() { return mActions; }

protected:
    void DestroyInternalParams();

    InstrumentId mInstrumentId = 0;
    uint32_t mSlotNumber = 0;
    std::vector<InternalParam> mInternalParams;
    Preferences mPreferences;
    std::unique_ptr<UI::UIBuilder> mUIBuilder;
    Actions mActions;
    std::filesystem::path mActionsPath;
    BaseController* mController = nullptr;
    ParamListenerRegistry* mRegistry = nullptr;
};

// The controller's slot: adds the host parameters, the editor and the forwarding of applied values to the engine.
class MainSlot : public InternalSlot
{
public:
    MainSlot(BaseController* controller, ParamListenerRegistry* registry, Steinberg::Vst::ParameterContainer* container,
             bool secondary);
    ~MainSlot() override;

    bool SetInstrument(InstrumentId id) override;
    void OnInstrumentHook() override {}
    void OnParamsHook() override {}
    int32_t GetVstParamCount() const override;
    VstParam* GetVstParam(int32_t index) override;
    const VstParam* GetVstParam(int32_t index) const override;
    intptr_t BuildGui(juce::Component* view, int32_t skip, unsigned char caseCheck, double x, double y) override;
    void SetResolution(double first, double second) override;
    void CreateVstParams() override;
    void ForwardParamValue(uint32_t id, const ParameterDescriptor& descriptor, float value) override;
    void ForwardParamData(uint32_t id, uint32_t size, const void* data, const ParameterDescriptor& descriptor) override;
    void SetEngineCache(std::unique_ptr<EngineCache> cache) override { mEngineCache = std::move(cache); }
    void SetPolyLimiter(uint32_t processorSlotId, std::unique_ptr<PolyLimiter> limiter) override;
    void* GetControllerHook() override;

    bool IsSecondary() const { return mSecondary; }
    EngineCache* GetEngineCache() const { return mEngineCache.get(); }
    PolyLimiter* GetPolyLimiter(uint32_t processorSlotId) const
    {
        return processorSlotId < mPolyLimiters.size() ? mPolyLimiters[processorSlotId].get() : nullptr;
    }
    const std::string& GetGuiFile() const { return mGuiFile; }
    void SetGuiFile(const std::string& path) { mGuiFile = path; }

private:
    Steinberg::Vst::ParameterContainer* mContainer = nullptr;
    bool mSecondary = false;
    std::vector<std::unique_ptr<PolyLimiter>> mPolyLimiters;
    std::unique_ptr<EngineCache> mEngineCache;
    std::string mGuiFile;
};

} // namespace Quorvel::WrapperLib
