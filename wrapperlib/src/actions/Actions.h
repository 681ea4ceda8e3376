#pragma once

// The parameter actions of an instrument slot. This header holds the part of the actions service that the controller
// and its slots use; the action types, their XML builders and the samples manager are filled in by the actions
// library.

#include "processorsdk/tools/ISoundEditParameter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quorvel::WrapperLib
{

class BaseController;
class ISlot;

// One action built from the actions file.
class IParamAction
{
public:
    virtual ~IParamAction() = default;
    // Actions of the forcing list: forces the listed values that differ while the trigger is on; true when any changed.
    virtual bool ApplyForcedValues() { return false; }
    // Actions of the refresh list: re-reads the current values of the listed parameters.
    virtual void RefreshValues() {}
};

// The samples of a slot's instrument (sample folders, sample references). Filled in by the actions library.
class SamplesManager
{
public:
    virtual ~SamplesManager() = default;
};

// Engine cache settings read from the actions file ("engine_cache").
class EngineCache : public IParamAction
{
public:
    std::unordered_map<std::string, std::pair<uint32_t, uint32_t>> mInstrumentCounts; // name -> (min, max)
    uint32_t mCapacity = UINT32_MAX;
    int32_t mTransitionKind = 0;
    bool mWaitForAsyncLoad = false;
};

// A polyphony limiter: the engine value to send instead of a managed parameter's own.
class PolyLimiter : public IParamAction
{
public:
    virtual std::optional<float> GetOverriddenValue(uint32_t /*id*/) const { return std::nullopt; }
    virtual void SetPolyphony(uint32_t /*instrumentId*/, uint32_t /*group*/) {}
};

// The actions a slot owns: three lists, the samples manager and the sound-edit definition.
struct Actions
{
    std::vector<std::unique_ptr<IParamAction>> mLists[3];
    std::unique_ptr<SamplesManager> mSamplesManager;
    std::unique_ptr<Processor::ISoundEditParameter> mSoundEditDefinition;

    Actions() = default;
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;
    ~Actions() { Clear(); }

    // Deletes the lists (last list first, each from its last action), the samples manager and the definition.
    void Clear()
    {
        for (int list = 2; list >= 0; --list)
        {
            while (!mLists[list].empty())
            {
                mLists[list].pop_back();
            }
        }
        mSamplesManager.reset();
        mSoundEditDefinition.reset();
    }
};

// What the action builder calls back on the slot that receives the actions.
class ActionFileParsingHelper
{
public:
    virtual ~ActionFileParsingHelper() = default;
    virtual void SetEngineCache(std::unique_ptr<EngineCache> cache) = 0;
    virtual void SetPolyLimiter(uint32_t processorSlotId, std::unique_ptr<PolyLimiter> limiter) = 0;
    virtual void RegisterSampleFolders() = 0;
    virtual uint32_t GetInstrumentId() const = 0;
    virtual BaseController* GetController() const = 0;
    virtual void* GetControllerHook() = 0;
};

// Parses an actions file into the slot's actions. The builder of the actions library replaces this entry; until it
// exists no action is built and the answer is false.
bool BuildActionsNode(ActionFileParsingHelper& helper, const std::string& actionsPath, Actions& actions);

} // namespace Quorvel::WrapperLib
